#pragma once
// The little JSON the service writes: objects of texts, nested objects and numbers, compact, with
// members in ascending byte order of their keys.
#include <cassert>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace text {

// Appends s as a JSON string: quoted, with `"` `\` and control bytes escaped, "<" ">" "&" and
// U+2028, U+2029 as \u escapes (safe inside HTML), and each byte that is not part of valid UTF-8
// as \ufffd.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonString(std::string_view s);
// Whether s is written as it stands: printable ASCII other than `"` `\` "<" ">" "&".
bool IsJsonPlain(std::string_view s);

namespace json_detail {

// Bytes written as they are: printable ASCII other than `"` `\` "<" ">" "&".
constexpr bool IsPlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Whether s is written as it stands: plain bytes and valid UTF-8 other than U+2028 and U+2029.
constexpr bool WrittenAsItStands(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (IsPlainByte(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80 ? 0 : Utf8SequenceLength(s.substr(i));
    if (length == 0 || s.substr(i, length) == "\xe2\x80\xa8" ||
        s.substr(i, length) == "\xe2\x80\xa9")
      return false;
    i += length;
  }
  return true;
}

}  // namespace json_detail

// A member name fixed in the program's source, checked when the program is built to need no
// escaping, so that it is written as it stands.
class JsonKey {
 public:
  consteval JsonKey(const char* text) : text_(text) {
    for (const char* c = text; *c != '\0'; ++c)
      if (*c < 0x20 || *c > 0x7e || *c == '"' || *c == '\\' || *c == '<' || *c == '>' || *c == '&')
        throw "a JSON key that would need escaping";
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A text value fixed in the program's source, checked when the program is built to need no
// escaping, so that it is written as it stands.
class JsonText {
 public:
  consteval explicit JsonText(const char* text) : text_(text) {
    if (!json_detail::WrittenAsItStands(text_)) throw "a JSON text that would need escaping";
  }
  constexpr std::string_view text() const { return text_; }
  constexpr operator std::string_view() const { return text_; }

 private:
  std::string_view text_;
};

// Writes one object straight into out, member by member. The caller gives the members in
// ascending byte order of their keys and closes each object before the next member of the one
// around it; Close writes the closing brace. The outermost writer makes room in out once (grown
// when a member needs more) and writes each piece through a cursor into it, so that a member costs
// a bounds check and a copy; closing it trims out to what was written. Until then out holds the
// room as well and must not be touched.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out, std::size_t expected_size = 256);
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;
  // An outermost writer left unclosed still trims out.
  ~JsonObjectWriter() {
    if (own_.text != nullptr) Trim();
  }

  void String(JsonKey key, std::string_view value) {
    if (!IsJsonPlain(value)) return EscapedString(key, value);
    char* put = WriteKey(Room(key.text().size() + 6 + value.size()), key);
    *put++ = '"';
    put = Copy(put, value);
    *put++ = '"';
    output_->put = put;
  }
  void String(JsonKey key, JsonText value) {
    char* put = WriteKey(Room(key.text().size() + 6 + value.text().size()), key);
    *put++ = '"';
    put = Copy(put, value.text());
    *put++ = '"';
    output_->put = put;
  }
  // value is JSON already (a number's digits, say).
  void Raw(JsonKey key, std::string_view value) {
    output_->put = Copy(WriteKey(Room(key.text().size() + 4 + value.size()), key), value);
  }
  // A nested object as the member's value, sharing this writer's room.
  JsonObjectWriter Object(JsonKey key) {
    char* put = WriteKey(Room(key.text().size() + 5), key);
    *put++ = '{';
    output_->put = put;
    return JsonObjectWriter(*output_);
  }
  void Close() {
    *Room(1) = '}';
    ++output_->put;
    if (own_.text != nullptr) Trim();
  }

 private:
  // The text written into and the cursor, shared by an object and the objects nested in it.
  struct Output {
    std::string* text = nullptr;
    char* put = nullptr;
    char* end = nullptr;
  };
  explicit JsonObjectWriter(Output& shared) : output_(&shared) {}
  // The cursor, with at least size bytes of room after it.
  char* Room(std::size_t size) {
    if (static_cast<std::size_t>(output_->end - output_->put) < size) Grow(size);
    return output_->put;
  }
  void Grow(std::size_t size);
  void Trim();
  void EscapedString(JsonKey key, std::string_view value);
  static char* Copy(char* put, std::string_view text) {
    if (!text.empty()) std::memcpy(put, text.data(), text.size());
    return put + text.size();
  }
  // put has room for `,"key":`.
  char* WriteKey(char* put, JsonKey key) {
#ifndef NDEBUG
    assert((first_ || last_key_ < key.text()) && "members go in ascending byte order of keys");
    last_key_ = key.text();
#endif
    *put = ',';
    put += first_ ? 0 : 1;
    first_ = false;
    *put++ = '"';
    put = Copy(put, key.text());
    *put++ = '"';
    *put++ = ':';
    return put;
  }

  Output own_;  // the outermost writer's; nested writers leave it empty
  Output* output_ = &own_;
  bool first_ = true;
#ifndef NDEBUG
  std::string_view last_key_;
#endif
};

// Member values are JSON already (from JsonString, JsonObject or a number's digits). std::string
// orders its keys bytewise.
using JsonMembers = std::map<std::string, std::string, std::less<>>;
std::string JsonObject(const JsonMembers& members);

}  // namespace text
