// A small JSON reader for the expectation files of the tests: objects,
// arrays, strings (with \u escapes, surrogate pairs to UTF-8), numbers,
// true, false, null. Throws std::runtime_error on malformed input.
#ifndef CHGMST_TESTS_APP_MINI_JSON_H_
#define CHGMST_TESTS_APP_MINI_JSON_H_

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace minijson {

// Only the field that matches type carries the value. object is a std::map, so keys come back
// sorted, and a key that appears twice keeps its last value because ParseValue assigns over it.
struct Value {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  std::map<std::string, Value> object;

  bool is_null() const { return type == kNull; }
  // A missing key, or a Value that is not an object, yields one shared static null Value, so
  // chained lookups such as v["a"]["b"] return null instead of throwing.
  const Value& operator[](const std::string& key) const {
    static const Value null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : it->second;
  }
  // Uses at(), so an index past the end throws std::out_of_range rather than the parser's
  // std::runtime_error.
  const Value& operator[](std::size_t i) const { return array.at(i); }
  bool has(const std::string& key) const { return object.count(key) != 0; }
  // The cast truncates toward zero: 2.9 gives 2, -2.9 gives -2.
  long long integer() const { return static_cast<long long>(number); }
};

class Parser {
 public:
  // s_ only refers to text, so text must outlive the Parser.
  explicit Parser(const std::string& text) : s_(text) {}
  // Parse reads one value and then allows only whitespace after it, so "1 2" fails with "trailing
  // text".
  Value Parse() {
    Value v = ParseValue();
    Skip();
    if (i_ != s_.size()) Fail("trailing text");
    return v;
  }

 private:
  // The message carries the offset i_ at which reading stopped.
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(i_));
  }
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // Eat skips whitespace first and moves past c only when c matches, so a miss leaves i_ after the
  // whitespace.
  bool Eat(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Eat(c)) Fail("unexpected character");
  }
  // Word neither skips whitespace nor checks the next character, so after "trueX" the caller meets
  // the "X".
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) == 0) {
      i_ += word.size();
      return true;
    }
    return false;
  }
  // Encodes one code point as 1 to 4 UTF-8 bytes, e.g. 0xE9 becomes 0xC3 0xA9.
  static void PutUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // Reads exactly four hex digits in either case, e.g. "00e9" gives 0xE9. The length is checked
  // first, so a cut-off escape fails as "short escape".
  std::uint32_t Hex4() {
    if (i_ + 4 > s_.size()) Fail("short escape");
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else Fail("bad escape");
    }
    return v;
  }
  // Every byte except a backslash or a quote is copied unchanged.
  std::string ParseString() {
    Expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) Fail("unterminated escape");
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) {
            const std::uint32_t low = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }
  Value ParseValue() {
    Skip();
    if (i_ >= s_.size()) Fail("unexpected end");
    Value v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.type = Value::kObject;
      // Handles "{}". Otherwise each comma must be followed by a key, so a trailing comma fails in
      // ParseString.
      if (Eat('}')) return v;
      do {
        Skip();
        std::string key = ParseString();
        Expect(':');
        v.object[key] = ParseValue();
      } while (Eat(','));
      Expect('}');
    } else if (c == '[') {
      ++i_;
      v.type = Value::kArray;
      // Handles "[]". In "[1,]" the ']' reaches the number branch and fails as "bad number".
      if (Eat(']')) return v;
      do {
        v.array.push_back(ParseValue());
      } while (Eat(','));
      Expect(']');
    } else if (c == '"') {
      v.type = Value::kString;
      v.string = ParseString();
    } else if (Word("true")) {
      v.type = Value::kBool;
      v.boolean = true;
    } else if (Word("false")) {
      v.type = Value::kBool;
    } else if (Word("null")) {
      v.type = Value::kNull;
    } else {
      // stod reads at most 40 characters, and i_ moves on by the count it consumed: "12.5,"
      // consumes 4. Any exception it throws becomes "bad number".
      std::size_t used = 0;
      v.type = Value::kNumber;
      try {
        v.number = std::stod(s_.substr(i_, 40), &used);
      } catch (...) {
        Fail("bad number");
      }
      i_ += used;
    }
    return v;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// The temporary Parser lives until the end of the full expression, so its reference to text stays
// valid.
inline Value Parse(const std::string& text) { return Parser(text).Parse(); }

}  // namespace minijson

#endif  // CHGMST_TESTS_APP_MINI_JSON_H_
