// Length-prefixed texts in record images and the text routines the key
// builders share. All texts are byte strings in code page 874.
//
// A text field of capacity C occupies C + 1 bytes: one length byte N, then N
// characters; the bytes after them are not significant and are left alone
// when the field is written.
#ifndef CHGMST_DATAFILES_TEXT_H_
#define CHGMST_DATAFILES_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace datafiles {

// The characters of the text field at `offset`. A length byte above the
// capacity (a damaged or foreign record) is taken as the capacity, and a
// field that runs past the end of the image yields only what lies inside it.
std::string GetText(const std::string& image, std::size_t offset, std::size_t capacity);

// Writes `text` cut to the capacity; the rest of the field stays as it was.
// Nothing is written when the field does not fit in the image.
void SetText(std::string& image, std::size_t offset, std::size_t capacity, std::string_view text);

// The text cut to `width` characters, or filled with blanks (code 32) to
// exactly `width`.
std::string PadText(std::string_view text, std::size_t width);

// Moves the Thai leading vowels (0xE0, 0xE1, 0xE3, 0xE4) of the first two
// words behind the consonant they precede, so names sort by consonant. The
// text is cut to 80 characters, split at its first blank (without a blank the
// first word is empty), each word with at least two characters and a leading
// vowel has its first two characters swapped, and the words are joined
// without the blank, cut to 80 characters.
std::string ThaiSortText(std::string_view text);

// Keys hold at most 100 characters and then at most the key's length.
constexpr std::size_t kMaxKeyText = 100;
std::string CutKey(std::string text, std::size_t key_length);

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_TEXT_H_
