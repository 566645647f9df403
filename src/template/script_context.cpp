// Context tracking inside script code: strings, template literals, regular expression literals
// and comments, and whether a "/" starts a regular expression or divides.
#include <array>

#include "template/template_context.hpp"

namespace page_template::page_context {
namespace {

bool IsScriptSpace(char32_t r) {
  return r == '\t' || r == '\n' || r == '\f' || r == '\r' || r == ' ' || r == 0x2028 || r == 0x2029;
}

std::string_view TrimScriptSpaceRight(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeLastRune(s);
    if (!IsScriptSpace(r.value)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

// Keywords after which a "/" starts a regular expression.
bool IsRegexpPrecederKeyword(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kKeywords = {
      "break", "case",       "continue", "delete", "do",  "else",   "finally",
      "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
  for (std::string_view keyword : kKeywords)
    if (word == keyword) return true;
  return false;
}

}  // namespace

bool IsJsIdentPart(unsigned char c) {
  return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// One token of look-behind decides: after an operator or an opening bracket a "/" starts a
// regular expression, after an operand it divides. Nonsense such as "x = ++/foo/i" is misread,
// useful code is not.
JsCtx NextJsCtx(std::string_view s, JsCtx preceding) {
  s = TrimScriptSpaceRight(s);
  if (s.empty()) return preceding;
  const size_t n = s.size();
  const char c = s[n - 1];
  switch (c) {
    case '+':
    case '-': {
      // "++" and "--" end operands, a lone "+" or "-" is an operator: count them.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      return ((n - start) & 1) == 1 ? JsCtx::Regexp : JsCtx::DivOp;
    }
    case '.':
      // "42." is a number.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    // A "}" usually closes a block, which a regular expression may follow.
    case '}':
      return JsCtx::Regexp;
    default: {
      size_t j = n;
      while (j > 0 && IsJsIdentPart(s[j - 1])) --j;
      if (IsRegexpPrecederKeyword(s.substr(j))) return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
  }
}

// Whether only white space stands between the last line end before i and i.
bool AtLineStart(std::string_view s, size_t i) {
  while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) --i;
  return i > 0 && (s[i - 1] == '\n' || s[i - 1] == '\r');
}

Step ScriptCode(Context c, std::string_view s) {
  size_t i = s.find_first_of("\"'`/{}<-");
  // A "<" or "-" that opens no comment is an operator like any other.
  while (i != std::string_view::npos &&
         ((s[i] == '<' && s.substr(i, 4) != "<!--") ||
          (s[i] == '-' && !(s.substr(i, 3) == "-->" && AtLineStart(s, i)))))
    i = s.find_first_of("\"'`/{}<-", i + 1);
  if (i == std::string_view::npos) {
    c.js_ctx = NextJsCtx(s, c.js_ctx);
    return {std::move(c), s.size()};
  }
  c.js_ctx = NextJsCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      c.state = State::JsDqStr;
      c.js_ctx = JsCtx::Regexp;
      break;
    case '\'':
      c.state = State::JsSqStr;
      c.js_ctx = JsCtx::Regexp;
      break;
    case '`':
      c.state = State::JsTemplate;
      c.js_ctx = JsCtx::Regexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::JsLineComment;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::JsBlockComment;
        ++i;
      } else if (c.js_ctx == JsCtx::Regexp) {
        c.state = State::JsRegexp;
      } else {
        // A division, after which an operand follows.
        c.js_ctx = JsCtx::Regexp;
      }
      break;
    // Scripts still accept the HTML-like comments of old pages: "<!--" anywhere and "-->" at the
    // start of a line each run to the line end.
    case '<':
      c.state = State::JsHtmlOpenComment;
      i += 3;
      break;
    case '-':
      c.state = State::JsHtmlCloseComment;
      i += 2;
      break;
    case '{':
      if (!c.js_brace_depth.empty()) ++c.js_brace_depth.back();
      c.js_ctx = JsCtx::Regexp;
      break;
    case '}':
      c.js_ctx = JsCtx::Regexp;
      if (!c.js_brace_depth.empty()) {
        // The "}" that closes a ${ goes back into the template literal.
        if (--c.js_brace_depth.back() < 0) {
          c.js_brace_depth.pop_back();
          c.state = State::JsTemplate;
        }
      }
      break;
  }
  return {std::move(c), i + 1};
}

Step ScriptDelimited(Context c, std::string_view s) {
  std::string_view specials = c.state == State::JsSqStr   ? "\\'"
                              : c.state == State::JsDqStr ? "\\\""
                                                          : "\\/[]";
  bool in_charset = false;
  for (size_t k = 0;;) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size())
          return {ErrorContext("unfinished escape sequence in JS string: " + Quote(s)), s.size()};
        break;
      case '[':
        in_charset = true;
        break;
      case ']':
        in_charset = false;
        break;
      default:
        // The closing delimiter; a "/" inside a regexp character class does not close it.
        if (!in_charset) {
          c.state = State::Js;
          c.js_ctx = JsCtx::DivOp;
          return {std::move(c), i + 1};
        }
    }
    k = i + 1;
  }
  if (in_charset) return {ErrorContext("unfinished JS regexp charset: " + Quote(s)), s.size()};
  return {std::move(c), s.size()};
}

Step ScriptTemplateLiteral(Context c, std::string_view s) {
  for (size_t k = 0;;) {
    size_t i = s.find_first_of("`\\$", k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size())
          return {ErrorContext("unfinished escape sequence in JS string: " + Quote(s)), s.size()};
        break;
      case '`':
        c.state = State::Js;
        c.js_ctx = JsCtx::DivOp;
        return {std::move(c), i + 1};
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          c.js_brace_depth.push_back(0);
          c.state = State::Js;
          c.js_ctx = JsCtx::Regexp;
          return {std::move(c), i + 2};
        }
        break;
    }
    k = i + 1;
  }
  return {std::move(c), s.size()};
}

}  // namespace page_template::page_context
