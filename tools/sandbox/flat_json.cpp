#include "sandbox/flat_json.hpp"

#include <cstdint>

#include "text/utf8.hpp"

namespace sandbox {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Why the last call gave nothing.
  std::string& error() { return error_; }

  std::optional<std::map<std::string, std::string>> Object() {
    std::map<std::string, std::string> members;
    SkipSpace();
    if (!Take('{')) return Fail("expected \"{\"");
    SkipSpace();
    if (!Take('}')) {
      // A comma leads back to the name check, so a trailing comma as in {"a":"b",} fails with
      // "expected a member name".
      while (true) {
        SkipSpace();
        if (Peek() != '"') return Fail("expected a member name");
        auto name = String();
        if (!name) return std::nullopt;
        SkipSpace();
        if (!Take(':')) return Fail("expected \":\"");
        SkipSpace();
        if (Peek() != '"') return Fail("the value of \"" + *name + "\" is not a string");
        auto value = String();
        if (!value) return std::nullopt;
        if (!members.emplace(*name, std::move(*value)).second)
          return Fail("\"" + *name + "\" occurs twice");
        SkipSpace();
        if (Take('}')) break;
        if (!Take(',')) return Fail("expected \",\" or \"}\"");
      }
    }
    SkipSpace();
    if (at_ != text_.size()) return Fail("text after the object");
    return members;
  }

 private:
  // At the end of the text this gives '\0', which no caller accepts as a valid character, so the
  // end needs no check of its own there.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Returns nullopt_t because that converts to the optional of Object, String and Hex4 alike.
  // Callers pass an inner failure on without calling Fail again, which keeps the first message and
  // its offset.
  std::nullopt_t Fail(std::string message) {
    error_ = "JSON at byte " + std::to_string(at_) + ": " + message;
    return std::nullopt;
  }

  // Reads four hex digits of either case, shifting each in from the right, and leaves at_ behind
  // them. The length is checked once up front, so the loop can index freely.
  std::optional<std::uint32_t> Hex4() {
    if (at_ + 4 > text_.size()) return Fail("short \\u escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        return Fail("bad \\u escape");
    }
    return value;
  }

  // At the opening quote.
  std::optional<std::string> String() {
    ++at_;
    std::string out;
    while (true) {
      if (at_ >= text_.size()) return Fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) return Fail("control byte in a string");
      if (c != '\\') {
        size_t length = text::Utf8SequenceLength(text_.substr(at_));
        if (length == 0) return Fail("invalid UTF-8");
        out.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      char escape = Peek();
      ++at_;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto unit = Hex4();
          if (!unit) return std::nullopt;
          std::uint32_t code_point = *unit;
          if (code_point >= 0xdc00 && code_point <= 0xdfff) return Fail("lone low surrogate");
          if (code_point >= 0xd800 && code_point <= 0xdbff) {
            if (!Take('\\') || !Take('u')) return Fail("lone high surrogate");
            auto low = Hex4();
            if (!low) return std::nullopt;
            if (*low < 0xdc00 || *low > 0xdfff) return Fail("lone high surrogate");
            code_point = 0x10000 + ((code_point - 0xd800) << 10) + (*low - 0xdc00);
          }
          text::AppendUtf8(out, code_point);
          break;
        }
        default:
          --at_;
          return Fail("bad escape");
      }
    }
  }

  std::string_view text_;
  std::string error_;
  size_t at_ = 0;
};

}  // namespace

text::Result<std::map<std::string, std::string>> ParseFlatJsonObject(std::string_view text) {
  Reader reader(text);
  auto members = reader.Object();
  if (!members) return text::Failure{std::move(reader.error())};
  return std::move(*members);
}

}  // namespace sandbox
