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

// Writes one object straight into out, member by member. The caller gives the members in
// ascending byte order of their keys; Close writes the closing brace.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void String(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
  }
  // value is JSON already (a number's digits, say).
  void Raw(std::string_view key, std::string_view value) {
    Key(key);
    out_ += value;
  }
  // A nested object as the member's value, to be closed before the next member.
  JsonObjectWriter Object(std::string_view key) {
    Key(key);
    return JsonObjectWriter(out_);
  }
  void Close() { out_ += '}'; }

 private:
  void Key(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

// Member values are JSON already (from JsonString, JsonObject or a number's digits). std::string
// orders its keys bytewise.
using JsonMembers = std::map<std::string, std::string, std::less<>>;
std::string JsonObject(const JsonMembers& members);

}  // namespace http
