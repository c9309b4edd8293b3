/*
 * Reads and writes length-prefixed text fields inside record images, and shapes texts for keys:
 * blank-padding to a width, reordering Thai leading vowels for sorting, and cutting keys to their
 * limit.
 */
#include "datafiles/text.h"

#include <algorithm>

namespace datafiles {

std::string GetText(const std::string& image, std::size_t offset, std::size_t capacity) {
  if (offset >= image.size()) return {};
  std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(image[offset]), capacity);
  // The length byte is capped first by the capacity, then by the bytes left after it: a length
  // byte of 9, capacity 20, offset 2 in a 5-byte image gives min(9, 5-2-1) = 2 characters.
  n = std::min(n, image.size() - offset - 1);
  return image.substr(offset + 1, n);
}

void SetText(std::string& image, std::size_t offset, std::size_t capacity, std::string_view text) {
  // A capacity above 255 cannot be stored in the one length byte, and a field is written only when
  // all of its C + 1 bytes lie inside the image.
  if (capacity > 255 || offset >= image.size() || image.size() - offset < capacity + 1) return;
  std::size_t n = std::min(text.size(), capacity);
  image[offset] = static_cast<char>(n);
  // Replacing n bytes with n characters keeps the image length and leaves the bytes past the text
  // as they were.
  image.replace(offset + 1, n, text.substr(0, n));
}

std::string PadText(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

namespace {

bool IsLeadingVowel(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == 0xE0 || u == 0xE1 || u == 0xE3 || u == 0xE4;
}

void SwapLeadingVowel(std::string& word) {
  if (word.size() > 1 && IsLeadingVowel(word[0])) std::swap(word[0], word[1]);
}

constexpr std::size_t kSortTextLength = 80;

}  // namespace

std::string ThaiSortText(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kSortTextLength));
  std::string first, second;
  std::size_t blank = text.find(' ');
  // Without a blank the whole text counts as the second word, so only its leading vowel is moved.
  if (blank == std::string_view::npos) {
    second = std::string(text);
  } else {
    first = std::string(text.substr(0, blank));
    second = std::string(text.substr(blank + 1));
  }
  SwapLeadingVowel(first);
  SwapLeadingVowel(second);
  std::string out = first + second;
  if (out.size() > kSortTextLength) out.resize(kSortTextLength);
  return out;
}

std::string CutKey(std::string text, std::size_t key_length) {
  std::size_t n = std::min(key_length, kMaxKeyText);
  if (text.size() > n) text.resize(n);
  return text;
}

}  // namespace datafiles
