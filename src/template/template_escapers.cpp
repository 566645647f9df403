/*
 * Makes a value fit the spot in a page where it is inserted. EscapeAction is the path through the
 * rest: it settles the context, picks a function by the state and, for URLs, by the part of the
 * URL, and then adds HTML escaping according to the delimiter around the value. That order
 * matters, since a browser undoes the HTML layer first and reads script, style or URL text from
 * the result. Some functions rewrite single characters, others refuse a value and put kFailsafe in
 * its place. Nothing is kept between calls but the Context that the caller hands in.
 */
#include "template/template_escapers.hpp"

#include <cstdio>

#include "text/ascii.hpp"

namespace page_template::page_escape {
namespace {

using page_context::Context;
using page_context::DecodeRune;
using page_context::Delim;
using page_context::State;
using page_context::UrlPart;

constexpr char kLowerHex[] = "0123456789abcdef";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool IsAsciiAlphaNum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string HexEscape(std::string_view prefix, unsigned value, int digits) {
  std::string out(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHex[(value >> shift) & 15];
  return out;
}

// HTML escaping through a table of the ASCII characters to replace. Unquoted values also get
// the Unicode non-characters written as references.
std::string HtmlReplace(std::string_view s, bool unquoted) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    page_context::Rune r = DecodeRune(s.substr(i));
    // Stays empty for a character that needs no replacement; the test after the switch relies on
    // that.
    std::string_view repl;
    switch (r.value) {
      case 0:
        repl = unquoted ? "&#xfffd;" : "\xEF\xBF\xBD";
        break;
      case '"':
        repl = "&#34;";
        break;
      case '&':
        repl = "&amp;";
        break;
      case '\'':
        repl = "&#39;";
        break;
      case '+':
        repl = "&#43;";
        break;
      case '<':
        repl = "&lt;";
        break;
      case '>':
        repl = "&gt;";
        break;
      default:
        // An unquoted value ends at a space or ">", so whitespace, "=" and the backquote become
        // references here too: "a b" turns into "a&#32;b". In quoted values and text they stay as
        // they are.
        if (unquoted) {
          switch (r.value) {
            case '\t':
              repl = "&#9;";
              break;
            case '\n':
              repl = "&#10;";
              break;
            case '\v':
              repl = "&#11;";
              break;
            case '\f':
              repl = "&#12;";
              break;
            case '\r':
              repl = "&#13;";
              break;
            case ' ':
              repl = "&#32;";
              break;
            case '=':
              repl = "&#61;";
              break;
            case '`':
              repl = "&#96;";
              break;
            default:
              break;
          }
        }
        break;
    }
    if (!repl.empty()) {
      out += repl;
    } else if (unquoted && ((r.value >= 0xFDD0 && r.value <= 0xFDEF) ||
                            (r.value >= 0xFFF0 && r.value <= 0xFFFF))) {
      // The longest reference written here is eight characters, such as "&#xfdd0;", so it fits
      // with its terminating zero.
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%x;", static_cast<unsigned>(r.value));
      out += ref;
    } else {
      out += s.substr(i, r.width);
    }
    // Steps by the whole decoded character, so the bytes of a multi-byte sequence are copied
    // together and not looked at one by one.
    i += r.width;
  }
  return out;
}

// Escaping inside script strings and regular expressions: control characters, the HTML
// specials (so that the result also stands in an attribute), quotes, "/" (so that "</script"
// cannot appear) and the line separators.
std::string ScriptReplace(std::string_view s, bool regexp) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    page_context::Rune r = DecodeRune(s.substr(i));
    std::string repl;
    char32_t v = r.value;
    if (v < 0x20) {
      // Controls without a short form, NUL among them, get exactly four digits, so a digit that
      // follows in the value cannot become part of the escape.
      if (v == '\t')
        repl = "\\t";
      else if (v == '\n')
        repl = "\\n";
      else if (v == '\f')
        repl = "\\f";
      else if (v == '\r')
        repl = "\\r";
      else
        repl = HexEscape("\\u", v, 4);
    } else if (v == '"' || v == '&' || v == '\'' || v == '+' || v == '<' || v == '>' || v == '`') {
      repl = HexEscape("\\u", v, 4);
    } else if (v == 0x2028 || v == 0x2029) {
      repl = HexEscape("\\u", v, 4);
    } else if (v == '\\') {
      // Doubled, so that a backslash in the value cannot join with the character after it or
      // escape the closing quote.
      repl = "\\\\";
    } else if (v == '/') {
      repl = "\\/";
    } else if (!regexp && v == '$') {
      repl = "\\u0024";  // so that "${" cannot open an expression in a template literal
    } else if (regexp && std::string_view("$()*-.?[]^{|}").find(static_cast<char>(v)) !=
                             std::string_view::npos) {
      repl = "\\";
      repl += static_cast<char>(v);
    }
    if (!repl.empty())
      out += repl;
    else
      out += s.substr(i, r.width);
    i += r.width;
  }
  return out;
}

// A value passes if it has no colon or has a slash before the first one, as it then names no
// scheme: "/a:b" passes. Otherwise the text before the colon must be one of the three schemes
// below, in either case, so "tel:1" fails.
bool IsSafeUrl(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.substr(0, colon).find('/') != std::string_view::npos)
    return true;
  std::string lowered;
  std::string_view scheme = page_context::LowerNameView(s.substr(0, colon), lowered);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Percent-encodes what may not stand in a URL (normalize) or in a URL part (!normalize).
std::string ProcessUrl(std::string_view s, bool normalize) {
  // Works byte by byte, so each byte of a multi-byte character gets its own escape. The extra 16
  // bytes leave room for a few escapes before the string has to grow.
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool keep = false;
    switch (c) {
      // Reserved characters keep their meaning in a whole URL. The quote and the brackets are
      // sub-delimiters, but escaping them lets the URL stand in quoted attributes and url(...).
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        // "a&b" stays as it is in a whole URL but becomes "a%26b" as a part, where a bare "&"
        // would start another parameter.
        keep = normalize;
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        keep = true;
        break;
      case '%':
        // A whole URL keeps its valid escapes.
        keep = normalize && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]);
        break;
      default:
        keep = IsAsciiAlphaNum(c);
        break;
    }
    if (keep) {
      out += c;
    } else {
      out += HexEscape("%", static_cast<unsigned char>(c), 2);
    }
  }
  return out;
}

// Handles one srcset candidate, s[left, right): optional space, a URL up to the next space, then
// metadata such as a width. It appends either the whole candidate with its URL normalized or, if
// the URL or the metadata fails, "#" and kFailsafe. An empty candidate passes and adds nothing.
void FilterSrcsetElement(std::string_view s, size_t left, size_t right, std::string& out) {
  size_t start = left;
  while (start < right && IsHtmlSpace(s[start])) ++start;
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (IsHtmlSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (IsSafeUrl(url)) {
    // Metadata of spaces and letters and digits only ("2x", "100w") needs no escaping.
    bool metadata_ok = true;
    for (size_t i = end; i < right; ++i)
      if (!IsHtmlSpace(s[i]) && !IsAsciiAlphaNum(s[i])) metadata_ok = false;
    if (metadata_ok) {
      // The spaces around the URL are copied as they stand, since they separate it from its
      // metadata.
      out += s.substr(left, start - left);
      out += ProcessUrl(url, true);
      out += s.substr(end, right - end);
      return;
    }
  }
  out += '#';
  out += kFailsafe;
}

bool IsCssSpace(char c) { return IsHtmlSpace(c); }

}  // namespace

// Does not look for references already in the text, so "&amp;" comes out as "&amp;amp;" and is
// displayed just as the value was written.
std::string EscapeHtml(std::string_view s) { return HtmlReplace(s, false); }

std::string EscapeHtmlUnquoted(std::string_view s) {
  // An empty unquoted value would make the next attribute its value.
  if (s.empty()) return std::string(kFailsafe);
  return HtmlReplace(s, true);
}

std::string FilterHtmlAttrName(std::string_view s) {
  // An empty name would let a following value attach to the attribute before it.
  if (s.empty()) return std::string(kFailsafe);
  // The lower-case name is what gets classified, checked and returned, so the case of the input
  // cannot change the outcome.
  std::string name = page_context::LowerName(s);
  // Only names of plain attributes pass. For the other kinds the value would need escaping of its
  // own, which a name chosen at run time cannot arrange.
  if (page_context::AttrType(name) != page_context::AttrContent::Plain)
    return std::string(kFailsafe);
  // Letters and digits only, so a name with a hyphen such as "data-x" is replaced too.
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::string(kFailsafe);
  return name;
}

// Judges the scheme alone and returns a passing value unescaped; EscapeAction runs another escaper
// after it. The "#" turns a refused value into a fragment of the current page, so it loads
// nothing.
std::string FilterUrl(std::string_view s) {
  if (!IsSafeUrl(s)) return std::string("#").append(kFailsafe);
  return std::string(s);
}

std::string NormalizeUrl(std::string_view s) { return ProcessUrl(s, true); }

std::string EscapeUrlPart(std::string_view s) { return ProcessUrl(s, false); }

std::string EscapeSrcset(std::string_view s) {
  std::string out;
  size_t written = 0;
  // Each comma ends a candidate, and written is where the current one starts. "a.png
  // 2x,javascript:x 1x" gives "a.png 2x,#ZgotmplZ": one refused candidate leaves the others in
  // place.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      FilterSrcsetElement(s, written, i, out);
      out += ',';
      written = i + 1;
    }
  }
  // The last candidate has no comma after it, and a list without commas is handled here alone.
  FilterSrcsetElement(s, written, s.size(), out);
  return out;
}

std::string EscapeJsValue(std::string_view s) {
  // A JSON string literal in the HTML-safe form, which is also a script string literal.
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    page_context::Rune r = DecodeRune(s.substr(i));
    char32_t v = r.value;
    // A width of one marks a byte that did not decode; a real U+FFFD takes three bytes in UTF-8
    // and is copied as it is further down.
    if (v == 0xFFFD && r.width == 1) {
      out += "\\ufffd";
    } else if (v == '"') {
      out += "\\\"";
    } else if (v == '\\') {
      out += "\\\\";
    } else if (v == '\n') {
      out += "\\n";
    } else if (v == '\r') {
      out += "\\r";
    } else if (v == '\t') {
      out += "\\t";
    } else if (v < 0x20 || v == '<' || v == '>' || v == '&' || v == 0x2028 || v == 0x2029) {
      // Escaping "<" and ">" keeps "</script" and "<!--" from appearing in the literal.
      out += HexEscape("\\u", v, 4);
    } else {
      out += s.substr(i, r.width);
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::string EscapeJsString(std::string_view s) { return ScriptReplace(s, false); }

std::string EscapeJsRegexp(std::string_view s) {
  std::string out = ScriptReplace(s, true);
  // "//" would start a line comment.
  if (out.empty()) return "(?:)";
  return out;
}

std::string EscapeCssString(std::string_view s) {
  std::string out;
  // Everything before written is already in out. Unchanged characters only move i, and the run
  // between the two is copied when a replacement comes or at the end.
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    page_context::Rune r = DecodeRune(s.substr(i));
    std::string_view repl;
    switch (r.value) {
      case 0:
        repl = "\\0";
        break;
      case '\t':
        repl = "\\9";
        break;
      case '\n':
        repl = "\\a";
        break;
      case '\f':
        repl = "\\c";
        break;
      case '\r':
        repl = "\\d";
        break;
      case '"':
        repl = "\\22";
        break;
      case '&':
        repl = "\\26";
        break;
      case '\'':
        repl = "\\27";
        break;
      case '(':
        repl = "\\28";
        break;
      case ')':
        repl = "\\29";
        break;
      case '+':
        repl = "\\2b";
        break;
      case '/':
        repl = "\\2f";
        break;
      case ':':
        repl = "\\3a";
        break;
      case ';':
        repl = "\\3b";
        break;
      case '<':
        repl = "\\3c";
        break;
      case '>':
        repl = "\\3e";
        break;
      case '\\':
        repl = "\\\\";
        break;
      case '{':
        repl = "\\7b";
        break;
      case '}':
        repl = "\\7d";
        break;
      default:
        break;
    }
    if (repl.empty()) {
      i += r.width;
      continue;
    }
    out += s.substr(written, i - written);
    out += repl;
    written = i + r.width;
    // A hex escape swallows a following hex digit or space: end it with a space.
    if (repl != "\\\\" && (written == s.size() || IsHex(s[written]) || IsCssSpace(s[written])))
      out += ' ';
    i = written;
  }
  out += s.substr(written);
  return out;
}

std::string FilterCssValue(std::string_view s) {
  // The checks run on the decoded text, so a character written as a CSS escape is caught as well.
  // The decoded text is also what is returned, so what was checked is what gets written.
  std::string decoded = page_context::DecodeCss(s);
  // Collects the ASCII name characters in lower case, passing over what lies between them. Hyphens
  // are handled by their own case and never get here, so "-moz-binding" is collected as
  // "mozbinding" and found by the search below.
  std::string id;
  for (size_t i = 0; i < decoded.size(); ++i) {
    char c = decoded[i];
    switch (c) {
      case 0:
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        return std::string(kFailsafe);
      case '-':
        // No "<!--" or "-->"; "--" starts no valid identifier.
        if (i != 0 && decoded[i - 1] == '-') return std::string(kFailsafe);
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x80 && page_context::IsCssNameChar(c))
          id += text::AsciiLower(c);
        break;
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos)
    return std::string(kFailsafe);
  return decoded;
}

std::string EscapeAction(Context& c, std::string_view value) {
  // Stored back into c, so that the switch and the caller both see the settled context.
  c = page_context::Nudge(std::move(c));
  std::string out(value);
  switch (c.state) {
    case State::Url:
    case State::CssDqStr:
    case State::CssSqStr:
    case State::CssDqUrl:
    case State::CssSqUrl:
    case State::CssUrl: {
      bool css_string = c.state == State::CssDqStr || c.state == State::CssSqStr;
      switch (c.url_part) {
        // Only a value at the very start of a URL can bring its own scheme, so only there is the
        // scheme checked; the result is then escaped like any other text before the query.
        case UrlPart::None:
          out = FilterUrl(out);
          [[fallthrough]];
        case UrlPart::PreQuery:
          // Inside a style string the text need not be a URL, so it gets CSS escapes instead of
          // percent escapes.
          out = css_string ? EscapeCssString(out) : NormalizeUrl(out);
          break;
        case UrlPart::QueryOrFrag:
          out = EscapeUrlPart(out);
          break;
        case UrlPart::Unknown:
          // Without knowing the part, neither keeping nor encoding "&" or "?" would be surely
          // right, so the context becomes an error and nothing is written.
          c = page_context::ErrorContext("an action appears in an ambiguous context within a URL");
          return {};
      }
      break;
    }
    case State::Js:
      // The value becomes a quoted literal whatever it holds, so 7 is inserted as the string "7".
      out = EscapeJsValue(out);
      // A "/" after a value divides.
      c.js_ctx = page_context::JsCtx::DivOp;
      break;
    case State::JsDqStr:
    case State::JsSqStr:
    case State::JsTemplate:
      out = EscapeJsString(out);
      break;
    case State::JsRegexp:
      out = EscapeJsRegexp(out);
      break;
    case State::Css:
      out = FilterCssValue(out);
      break;
    case State::Text:
    case State::Rcdata:
      out = EscapeHtml(out);
      break;
    case State::Attr:
      break;  // the attribute escaping below is all
    case State::AttrName:
    case State::Tag:
      // Set for Tag as well: what is written here is an attribute name, so the template text after
      // it has to be read as following one.
      c.state = State::AttrName;
      out = FilterHtmlAttrName(out);
      break;
    case State::Srcset:
      out = EscapeSrcset(out);
      break;
    case State::Error:
      return {};
    default:
      // Comments are dropped, and so is what lands in them.
      out.clear();
      break;
  }
  // The outer layer, applied to what the switch produced. The quotes of a script literal in a
  // quoted attribute become "&#34;", which the browser turns back into quotes before the script is
  // read.
  switch (c.delim) {
    case Delim::None:
      break;
    case Delim::SpaceOrTagEnd:
      // A value that is empty by now, even one emptied above, becomes kFailsafe here.
      out = EscapeHtmlUnquoted(out);
      break;
    default:
      out = EscapeHtml(out);
      break;
  }
  return out;
}

}  // namespace page_template::page_escape
