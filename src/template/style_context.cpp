// Context tracking inside style code: strings, url(...) and comments.
#include "template/template_context.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace page_template::page_context {
namespace {

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether b ends in the identifier kw (lower case), compared without regard to ASCII case.
bool EndsWithCssKeyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  size_t i = b.size() - kw.size();
  if (i != 0 && IsCssNameChar(DecodeLastRune(b.substr(0, i)).value)) return false;
  for (size_t k = 0; k < kw.size(); ++k) {
    if (text::AsciiLower(b[i + k]) != kw[k]) return false;
  }
  return true;
}

}  // namespace

bool IsCssNameChar(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

std::string DecodeCss(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    out += s.substr(0, i);
    s.remove_prefix(i);
    if (s.size() < 2) break;
    if (text::IsHexDigit(s[1])) {
      // "\" and one to six hex digits, then one optional space so that a literal hex digit
      // can follow: "\A B" is a line feed and "B".
      size_t j = 2;
      while (j < s.size() && j < 7 && text::IsHexDigit(s[j])) ++j;
      char32_t r = 0;
      for (size_t k = 1; k < j; ++k) r = r * 16 + static_cast<char32_t>(text::HexValue(s[k]));
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      text::AppendUtf8(out, r);
      s.remove_prefix(j);
      if (!s.empty() && IsCssSpace(s[0])) {
        if (s.size() > 1 && s[0] == '\r' && s[1] == '\n')
          s.remove_prefix(2);
        else
          s.remove_prefix(1);
      }
    } else {
      // "\\" is "\", "\"" is """.
      Rune r = DecodeRune(s.substr(1));
      out += s.substr(1, r.width);
      s.remove_prefix(1 + r.width);
    }
  }
  return out;
}

Step StyleCode(Context c, std::string_view s) {
  for (size_t k = 0;;) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {std::move(c), s.size()};
    switch (s[i]) {
      case '(': {
        std::string_view before = s.substr(0, i);
        size_t last = before.find_last_not_of("\t\n\f\r ");
        before = last == std::string_view::npos ? std::string_view() : before.substr(0, last + 1);
        if (EndsWithCssKeyword(before, "url")) {
          size_t j = s.find_first_not_of("\t\n\f\r ", i + 1);
          if (j == std::string_view::npos) j = s.size();
          if (j != s.size() && s[j] == '"') {
            c.state = State::CssDqUrl;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = State::CssSqUrl;
            ++j;
          } else {
            c.state = State::CssUrl;
          }
          return {std::move(c), j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::CssLineComment;
            return {std::move(c), i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::CssBlockComment;
            return {std::move(c), i + 2};
          }
        }
        break;
      case '"':
        c.state = State::CssDqStr;
        return {std::move(c), i + 1};
      case '\'':
        c.state = State::CssSqStr;
        return {std::move(c), i + 1};
    }
    k = i + 1;
  }
}

Step StyleStringOrUrl(Context c, std::string_view s) {
  std::string_view end_and_escape;
  switch (c.state) {
    case State::CssDqStr:
    case State::CssDqUrl:
      end_and_escape = "\\\"";
      break;
    case State::CssSqStr:
    case State::CssSqUrl:
      end_and_escape = "\\'";
      break;
    default:
      // An unquoted URL ends at white space or ")".
      end_and_escape = "\\\t\n\f\r )";
      break;
  }
  for (size_t k = 0;;) {
    size_t i = s.find_first_of(end_and_escape, k);
    if (i == std::string_view::npos) {
      Step step = UrlValue(std::move(c), DecodeCss(s.substr(k)));
      return {std::move(step.context), s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size())
        return {ErrorContext("unfinished escape sequence in CSS string: " + Quote(s)), s.size()};
    } else {
      c.state = State::Css;
      return {std::move(c), i + 1};
    }
    c = UrlValue(std::move(c), DecodeCss(s.substr(0, i + 1))).context;
    k = i + 1;
  }
}

}  // namespace page_template::page_context
