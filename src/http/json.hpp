#pragma once
// The little JSON the service writes: objects of texts, nested objects and numbers, compact, with
// members in ascending byte order of their keys.
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace http {

// Appends s as a JSON string: quoted, with `"` `\` and control bytes escaped, "<" ">" "&" and
// U+2028, U+2029 as \u escapes (safe inside HTML), and each byte that is not part of valid UTF-8
// as \ufffd.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonString(std::string_view s);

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

// Writes one object straight into out, member by member. The caller gives the members in
// ascending byte order of their keys; Close writes the closing brace.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void String(JsonKey key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
  }
  // value is JSON already (a number's digits, say).
  void Raw(JsonKey key, std::string_view value) {
    Key(key);
    out_ += value;
  }
  // A nested object as the member's value, to be closed before the next member.
  JsonObjectWriter Object(JsonKey key) {
    Key(key);
    return JsonObjectWriter(out_);
  }
  void Close() { out_ += '}'; }

 private:
  void Key(JsonKey key);

  std::string& out_;
  bool first_ = true;
};

// Member values are JSON already (from JsonString, JsonObject or a number's digits). std::string
// orders its keys bytewise.
using JsonMembers = std::map<std::string, std::string, std::less<>>;
std::string JsonObject(const JsonMembers& members);

}  // namespace http
