// The HTML side of the context tracking: tags, attributes, comments and the raw text and RCDATA
// elements, plus the small text helpers that the escapers share.
#include "template/template_context.hpp"

#include <array>
#include <cstdio>
#include <map>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace page_template::page_context {
namespace {

// Tracks where in an HTML page a piece of template text ends, so that the next insertion can be
// escaped for that spot. ContextAfterText is the stepping function: it cuts the text at an
// element's end tag or at the end of an attribute value and hands the piece to Transition, which
// picks a handler from the context's state. Each handler takes a context by value and returns the
// next one with the number of bytes consumed, so a caller repeats the call on the remainder. The
// rest is shared text work: classifying attribute names, decoding UTF-8 and character references,
// lowering names, and quoting text for errors.
constexpr std::string_view kHtmlSpace = " \t\n\f\r";

// The parameter is unsigned, so bytes of 0x80 and up fall outside both ranges whether or not plain
// char is signed.
bool IsAsciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiAlphaNum(unsigned char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }

size_t EatWhiteSpace(std::string_view s, size_t i) {
  size_t j = s.find_first_not_of(kHtmlSpace, i);
  return j == std::string_view::npos ? s.size() : j;
}

// The end of the tag name that starts at s[i], and the element it names; i when none starts.
std::pair<size_t, Element> EatTagName(std::string_view s, size_t i) {
  // The size test has to come first, because callers may pass an index equal to the length.
  // Returning i itself is how TextState learns that the "<" opened no tag.
  if (i == s.size() || !IsAsciiAlpha(s[i])) return {i, Element::None};
  size_t j = i + 1;
  while (j < s.size()) {
    unsigned char x = s[j];
    if (IsAsciiAlphaNum(x)) {
      ++j;
      continue;
    }
    // "x-y" and "x:y" but not "x-", "-y" or "x--y".
    if ((x == ':' || x == '-') && j + 1 < s.size() && IsAsciiAlphaNum(s[j + 1])) {
      // Both the separator and the character after it are taken, which is why a name cannot end in
      // a separator. For "x--y" the first "-" is followed by another "-", so the name stops at
      // "x".
      j += 2;
      continue;
    }
    break;
  }
  // The name is ASCII, so lowering it is ASCII lowering.
  std::string_view name = s.substr(i, j - i);
  Element element = Element::None;
  if (text::EqualsIgnoreCase(name, "script")) element = Element::Script;
  if (text::EqualsIgnoreCase(name, "style")) element = Element::Style;
  if (text::EqualsIgnoreCase(name, "textarea")) element = Element::Textarea;
  if (text::EqualsIgnoreCase(name, "title")) element = Element::Title;
  return {j, element};
}

// The end of the attribute name that starts at s[i]; an error for a quote or "<" in it.
std::pair<size_t, std::string> EatAttrName(std::string_view s, size_t i) {
  // Reaching a quote or "<" is an error rather than an end. The delimiter at j is left unconsumed
  // for the caller, and j equals i when the very first character is already a delimiter.
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return {j, {}};
      case '\'':
      case '"':
      case '<':
        return {j, Quote(s.substr(j, 1)) + " in attribute name: " + Quote(s, 32)};
      default:
        break;
    }
  }
  return {s.size(), {}};
}

// A fresh context: what a new tag, content or comment carries over is only its state and element.
Context Fresh(State state, Element element = Element::None, Attr attr = Attr::None) {
  // Everything not set here returns to its default, notably delim, so ContextAfterText treats the
  // result as being outside an attribute value.
  Context c;
  c.state = state;
  c.element = element;
  c.attr = attr;
  return c;
}

// Picks the state that follows the ">" of a start tag. An end tag carries Element::None and so
// leads back to ordinary text.
State ContentState(Element element) {
  switch (element) {
    case Element::Script:
      return State::Js;
    case Element::Style:
      return State::Css;
    case Element::Textarea:
    case Element::Title:
      return State::Rcdata;
    case Element::None:
      break;
  }
  return State::Text;
}

// ScriptType shares the plain Attr state with None. The distinction survives only in the context's
// attr field, which ContextAfterText checks when the value closes.
State AttrStartState(Attr attr) {
  switch (attr) {
    case Attr::Script:
      return State::Js;
    case Attr::Style:
      return State::Css;
    case Attr::Url:
      return State::Url;
    case Attr::Srcset:
      return State::Srcset;
    case Attr::None:
    case Attr::ScriptType:
      break;
  }
  return State::Attr;
}

// Stops right after the first tag name or comment opener, leaving attributes to TagState. In "a <
// b <b>" the "<" at 2 is followed by a space, so the search resumes at 3, finds the "<" at 6, and
// returns 8, just past the name "b".
Step TextState(Context c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find('<', k);
    // A "<" as the last byte is consumed as text. This test also guarantees that s[i] is readable
    // after the increment below.
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i, 4) == "<!--") return {Fresh(State::HtmlComment), i + 4};
    ++i;
    bool end_tag = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end_tag = true;
      ++i;
    }
    auto [j, element] = EatTagName(s, i);
    if (j != i) {
      // An end tag opens no content of its own, so "</script>" must not put the tokenizer back
      // into script code after its ">".
      if (end_tag) element = Element::None;
      return {Fresh(State::Tag, element), j};
    }
    k = j;
  }
}

Step TagState(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    // The element is kept together with the content state because ContextAfterText needs it to
    // recognize the matching end tag.
    return {Fresh(ContentState(c.element), c.element), i + 1};
  }
  auto [j, error] = EatAttrName(s, i);
  if (!error.empty()) return {ErrorContext(error), s.size()};
  // Spaces and ">" are handled above, so an empty name here means that the tag has "=" where a
  // name should start.
  if (i == j) {
    return {ErrorContext("expected space, attr name, or end of tag, but got " + Quote(s.substr(i))),
            s.size()};
  }
  // The name may be a view into this string, so it has to stay alive until the classification
  // below is finished.
  std::string lowered;
  std::string_view name = LowerNameView(s.substr(i, j - i), lowered);
  Attr attr = Attr::None;
  // This must precede the table lookup, where "type" is merely Unsafe. Only on a script element
  // does the value decide how the content is read.
  if (c.element == Element::Script && name == "type") {
    attr = Attr::ScriptType;
  } else {
    switch (AttrType(name)) {
      case AttrContent::Url:
        attr = Attr::Url;
        break;
      case AttrContent::Css:
        attr = Attr::Style;
        break;
      case AttrContent::Js:
        attr = Attr::Script;
        break;
      case AttrContent::Srcset:
        attr = Attr::Srcset;
        break;
      // Plain, Html and Unsafe values all keep Attr::None here and are therefore tracked as an
      // ordinary attribute value.
      default:
        break;
    }
  }
  // A name that touches the end of the text may continue in the next piece, so the state stays
  // AttrName. With a delimiter in view, the name is complete.
  State state = j == s.size() ? State::AttrName : State::AfterName;
  return {Fresh(state, c.element, attr), j};
}

// Continues a name split across pieces of text. The attribute kind already in the context is kept,
// and nothing is consumed when the text begins with a delimiter.
Step AttrNameState(Context c, std::string_view s) {
  auto [i, error] = EatAttrName(s, 0);
  if (!error.empty()) return {ErrorContext(error), s.size()};
  if (i != s.size()) c.state = State::AfterName;
  return {c, i};
}

Step AfterNameState(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] != '=') {
    // The tag ends or a valueless attribute is followed by another.
    c.state = State::Tag;
    // The character at i is not consumed, so TagState sees the ">" or the first letter of the next
    // name itself.
    return {c, i};
  }
  c.state = State::BeforeValue;
  return {c, i + 1};
}

// Running out of text after only white space keeps the state, so a quote at the start of the next
// piece can still open the value. An opening quote is consumed, while the first character of an
// unquoted value is left for the value's own state.
Step BeforeValueState(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Delim delim = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::SingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::DoubleQuote;
    ++i;
  }
  c.state = AttrStartState(c.attr);
  c.delim = delim;
  return {c, i};
}

Step HtmlCommentState(Context c, std::string_view s) {
  size_t i = s.find("-->");
  if (i != std::string_view::npos) return {Context{}, i + 3};
  return {c, s.size()};
}

std::string_view EndTagName(Element element) {
  switch (element) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Textarea:
      return "textarea";
    case Element::Title:
      return "title";
    case Element::None:
      break;
  }
  return {};
}

// Where "</" + tag + one of "> \t\n\f/" starts in s, the tag matched without regard to case.
size_t IndexTagEnd(std::string_view s, std::string_view tag) {
  // Matching needs one more byte after the name, so "</scripty>" does not end a script. For
  // "x</script>" the "</" is at 1, the name starts at 3, and the byte at 9 is ">", so 1 is
  // returned.
  size_t from = 0;
  while (from < s.size()) {
    size_t i = s.find("</", from);
    if (i == std::string_view::npos) return i;
    size_t name = i + 2;
    if (name + tag.size() < s.size() && text::EqualsIgnoreCase(s.substr(name, tag.size()), tag) &&
        std::string_view("> \t\n\f/").find(s[name + tag.size()]) != std::string_view::npos)
      return i;
    from = name;
  }
  return std::string_view::npos;
}

// The raw text of script and style and the RCDATA of title and textarea run to their end tag.
Step SpecialTagEnd(Context c, std::string_view s) {
  if (c.element != Element::None) {
    size_t i = IndexTagEnd(s, EndTagName(c.element));
    // The end tag itself is not consumed. The default context is in State::Text, so the next step
    // reads the "</" as a normal tag.
    if (i != std::string_view::npos) return {Context{}, i};
  }
  return {c, s.size()};
}

// Errors are sticky: the context passes through with its message and the remaining text is
// swallowed.
Step ErrorState(Context c, std::string_view s) { return {c, s.size()}; }

// Every State value has to reach a handler here, and a new one must be added to this switch, since
// whatever falls out of it is treated as an error state. Handlers may consume nothing when they
// change the state.
Step Transition(Context c, std::string_view s) {
  switch (c.state) {
    case State::Text:
      return TextState(std::move(c), s);
    case State::Tag:
      return TagState(std::move(c), s);
    case State::AttrName:
      return AttrNameState(std::move(c), s);
    case State::AfterName:
      return AfterNameState(std::move(c), s);
    case State::BeforeValue:
      return BeforeValueState(std::move(c), s);
    case State::HtmlComment:
      return HtmlCommentState(std::move(c), s);
    case State::Rcdata:
      return SpecialTagEnd(std::move(c), s);
    case State::Attr:
      return {std::move(c), s.size()};
    case State::Url:
    case State::Srcset:
      return UrlValue(std::move(c), s);
    case State::Js:
      return ScriptCode(std::move(c), s);
    case State::JsDqStr:
    case State::JsSqStr:
    case State::JsRegexp:
      return ScriptDelimited(std::move(c), s);
    case State::JsTemplate:
      return ScriptTemplateLiteral(std::move(c), s);
    case State::JsBlockComment:
    case State::CssBlockComment:
      return BlockComment(std::move(c), s);
    case State::JsLineComment:
    case State::JsHtmlOpenComment:
    case State::JsHtmlCloseComment:
    case State::CssLineComment:
      return LineComment(std::move(c), s);
    case State::Css:
      return StyleCode(std::move(c), s);
    case State::CssDqStr:
    case State::CssSqStr:
    case State::CssDqUrl:
    case State::CssSqUrl:
    case State::CssUrl:
      return StyleStringOrUrl(std::move(c), s);
    case State::Error:
      break;
  }
  return ErrorState(std::move(c), s);
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes from both ends so that multi-byte spaces such as U+3000 go as a unit. A malformed byte
// decodes to U+FFFD, which is no space, and stops the trimming.
std::string_view TrimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!IsUnicodeSpace(r.value)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    Rune r = DecodeLastRune(s);
    if (!IsUnicodeSpace(r.value)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

// Whether a script element's type attribute names a script or JSON type.
bool IsScriptType(std::string_view mime_type) {
  // An empty type is the default, script, as browsers run it.
  if (TrimUnicodeSpace(mime_type).empty()) return true;
  // Backs the view below, so it must outlive the comparison. "Text/JavaScript; charset=utf-8" is
  // cut at the ";" and lowered to "text/javascript", which is in the list.
  std::string lowered;
  std::string_view type =
      TrimUnicodeSpace(LowerNameView(mime_type.substr(0, mime_type.find(';')), lowered));
  static constexpr std::array<std::string_view, 19> kTypes = {"application/ecmascript",
                                                              "application/javascript",
                                                              "application/json",
                                                              "application/ld+json",
                                                              "application/x-ecmascript",
                                                              "application/x-javascript",
                                                              "module",
                                                              "text/ecmascript",
                                                              "text/javascript",
                                                              "text/javascript1.0",
                                                              "text/javascript1.1",
                                                              "text/javascript1.2",
                                                              "text/javascript1.3",
                                                              "text/javascript1.4",
                                                              "text/javascript1.5",
                                                              "text/jscript",
                                                              "text/livescript",
                                                              "text/x-ecmascript",
                                                              "text/x-javascript"};
  for (std::string_view known : kTypes)
    if (type == known) return true;
  return false;
}

std::string_view Name(State s) {
  // Indexed by the numeric value of State, so the order and number of entries must follow the enum
  // exactly.
  static constexpr std::array<std::string_view, 28> kNames = {
      "stateText",           "stateTag",         "stateAttrName",
      "stateAfterName",      "stateBeforeValue", "stateHTMLCmt",
      "stateRCDATA",         "stateAttr",        "stateURL",
      "stateSrcset",         "stateJS",          "stateJSDqStr",
      "stateJSSqStr",        "stateJSTmplLit",   "stateJSRegexp",
      "stateJSBlockCmt",     "stateJSLineCmt",   "stateJSHTMLOpenCmt",
      "stateJSHTMLCloseCmt", "stateCSS",         "stateCSSDqStr",
      "stateCSSSqStr",       "stateCSSDqURL",    "stateCSSSqURL",
      "stateCSSURL",         "stateCSSBlockCmt", "stateCSSLineCmt",
      "stateError"};
  return kNames[static_cast<size_t>(s)];
}

}  // namespace

Context ErrorContext(std::string message) {
  Context c;
  c.state = State::Error;
  c.error = std::move(message);
  return c;
}

bool IsComment(State state) {
  switch (state) {
    case State::HtmlComment:
    case State::JsBlockComment:
    case State::JsLineComment:
    case State::JsHtmlOpenComment:
    case State::JsHtmlCloseComment:
    case State::CssBlockComment:
    case State::CssLineComment:
      return true;
    default:
      return false;
  }
}

// With no delimiter, the text is cut before the current element's end tag and one transition runs
// on that part. Inside an attribute value, the value's end is looked for first and the decoded
// text is run through as many transitions as it takes. The consumed count can be zero, so callers
// must go by the changed context as well.
Step ContextAfterText(Context c, std::string_view s) {
  if (c.delim == Delim::None) {
    // As SpecialTagEnd, without copying the context.
    size_t end =
        c.element == Element::None ? std::string_view::npos : IndexTagEnd(s, EndTagName(c.element));
    // An end tag such as "</script>" is next: everything before it has been consumed.
    if (end == 0) return {Context{}, 0};
    if (end == std::string_view::npos) {
      if (s.empty()) return {std::move(c), 0};
      end = s.size();
    }
    // Cutting at the end tag makes it win over whatever the embedded language is in the middle of:
    // a "</script>" inside a script string still ends the element.
    return Transition(std::move(c), s.substr(0, end));
  }

  // Inside an attribute value.
  std::string_view ends = c.delim == Delim::DoubleQuote   ? "\""
                          : c.delim == Delim::SingleQuote ? "'"
                                                          : " \t\n\f\r>";
  // The search runs on the raw text, before character references are decoded, so an encoded quote
  // such as &quot; is part of the value and does not close it.
  size_t i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    // Browsers disagree on where such a value ends, so refuse it.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      return {ErrorContext(Quote(s.substr(j, 1)) + " in unquoted attr: " + Quote(s.substr(0, i))),
              s.size()};
    }
  }
  if (i == s.size()) {
    // The value goes on past this text: track what its decoded characters mean, so that
    // onclick="alert(&quot;x&quot;)" reads as script.
    std::string decoded = UnescapeHtml(s);
    std::string_view rest = decoded;
    // A step may stop early, for instance at the end of a comment or string, so the loop feeds it
    // the remainder. The count returned afterwards is the raw length, because the decoded text can
    // be shorter.
    while (!rest.empty()) {
      Step step = Transition(std::move(c), rest);
      c = std::move(step.context);
      rest.remove_prefix(step.consumed);
      if (c.state == State::Error) break;
    }
    return {std::move(c), s.size()};
  }
  // The value ends within this text, so its last part is not run through Transition: whatever
  // state it led to would be dropped below anyway.
  Element element = c.element;
  // A script whose type is neither script nor JSON holds plain page text.
  if (c.state == State::Attr && c.element == Element::Script && c.attr == Attr::ScriptType &&
      !IsScriptType(s.substr(0, i)))
    element = Element::None;
  // For an unquoted value, the space or ">" stays unread, because TagState needs to see the ">" to
  // leave the tag.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
  // Leaving a value drops everything but the element.
  return {Fresh(State::Tag, element), i};
}

Context Nudge(Context c) {
  switch (c.state) {
    case State::Tag:
      c.state = State::AttrName;
      break;
    case State::BeforeValue:
      c.state = AttrStartState(c.attr);
      // An insertion straight after "=" begins an unquoted value. Text after it is then held to
      // the unquoted rules, where a quote is an error.
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = Attr::None;
      break;
    case State::AfterName:
      c.state = State::AttrName;
      c.attr = Attr::None;
      break;
    default:
      break;
  }
  return c;
}

// The part only moves forward: "/search" turns None into PreQuery, a later "?q=" makes it
// QueryOrFrag, and further text without "#" or "?" leaves it there. White space alone does not
// count as the start of a URL.
Step UrlValue(Context c, std::string_view s) {
  if (s.find_first_of("#?") != std::string_view::npos) {
    c.url_part = UrlPart::QueryOrFrag;
  } else if (EatWhiteSpace(s, 0) != s.size() && c.url_part == UrlPart::None) {
    c.url_part = UrlPart::PreQuery;
  }
  return {std::move(c), s.size()};
}

Step BlockComment(Context c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return {std::move(c), s.size()};
  // Only state changes. The rest of the context, js_ctx included, carries across the comment, so a
  // "/" after it is read as it would have been before it.
  c.state = c.state == State::JsBlockComment ? State::Js : State::Css;
  return {std::move(c), i + 2};
}

Step LineComment(Context c, std::string_view s) {
  size_t i;
  const bool in_script = c.state != State::CssLineComment;
  if (in_script) {
    i = std::string_view::npos;
    // Script lines also end at U+2028 and U+2029, which take three bytes each, so the text is
    // walked by character. Style comments end at single-byte characters and can use a plain
    // search.
    for (size_t k = 0; k < s.size();) {
      Rune r = DecodeRune(s.substr(k));
      if (r.value == '\n' || r.value == '\r' || r.value == 0x2028 || r.value == 0x2029) {
        i = k;
        break;
      }
      k += r.width;
    }
  } else {
    i = s.find_first_of("\n\f\r");
  }
  if (i == std::string_view::npos) return {std::move(c), s.size()};
  // The line end is not part of the comment.
  c.state = in_script ? State::Js : State::Css;
  // The line end stays unread, so the script or style handler sees it as the first character of
  // its next step.
  return {std::move(c), i};
}

std::string Describe(const Context& c) {
  // These tables are indexed by enum value, so each must list its names in the order the enum
  // declares them.
  static constexpr std::array<std::string_view, 4> kDelims = {
      "delimNone", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
  static constexpr std::array<std::string_view, 4> kUrlParts = {
      "urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
  static constexpr std::array<std::string_view, 3> kJsCtxs = {"jsCtxRegexp", "jsCtxDivOp",
                                                              "jsCtxUnknown"};
  static constexpr std::array<std::string_view, 6> kAttrs = {
      "attrNone", "attrScript", "attrScriptType", "attrStyle", "attrURL", "attrSrcset"};
  static constexpr std::array<std::string_view, 5> kElements = {
      "elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};
  std::string text = "{";
  text += Name(c.state);
  text += ' ';
  text += kDelims[static_cast<size_t>(c.delim)];
  text += ' ';
  text += kUrlParts[static_cast<size_t>(c.url_part)];
  text += ' ';
  text += kJsCtxs[static_cast<size_t>(c.js_ctx)];
  text += ' ';
  text += kAttrs[static_cast<size_t>(c.attr)];
  text += ' ';
  text += kElements[static_cast<size_t>(c.element)];
  text += c.error.empty() ? " <nil>}" : " " + c.error + "}";
  return text;
}

// Expects a lower-case name. The exact table comes first, then the "on" prefix, then the substring
// guesses, and anything unrecognized is Plain.
AttrContent AttrType(std::string_view name) {
  using enum AttrContent;
  static const std::map<std::string_view, AttrContent> kTypes = {
      {"accept", Plain},       {"accept-charset", Unsafe},
      {"action", Url},         {"alt", Plain},
      {"archive", Url},        {"async", Unsafe},
      {"autocomplete", Plain}, {"autofocus", Plain},
      {"autoplay", Plain},     {"background", Url},
      {"border", Plain},       {"checked", Plain},
      {"cite", Url},           {"challenge", Unsafe},
      {"charset", Unsafe},     {"class", Plain},
      {"classid", Url},        {"codebase", Url},
      {"cols", Plain},         {"colspan", Plain},
      {"content", Unsafe},     {"contenteditable", Plain},
      {"contextmenu", Plain},  {"controls", Plain},
      {"coords", Plain},       {"crossorigin", Unsafe},
      {"data", Url},           {"datetime", Plain},
      {"default", Plain},      {"defer", Unsafe},
      {"dir", Plain},          {"dirname", Plain},
      {"disabled", Plain},     {"draggable", Plain},
      {"dropzone", Plain},     {"enctype", Unsafe},
      {"for", Plain},          {"form", Unsafe},
      {"formaction", Url},     {"formenctype", Unsafe},
      {"formmethod", Unsafe},  {"formnovalidate", Unsafe},
      {"formtarget", Plain},   {"headers", Plain},
      {"height", Plain},       {"hidden", Plain},
      {"high", Plain},         {"href", Url},
      {"hreflang", Plain},     {"http-equiv", Unsafe},
      {"icon", Url},           {"id", Plain},
      {"ismap", Plain},        {"keytype", Unsafe},
      {"kind", Plain},         {"label", Plain},
      {"lang", Plain},         {"language", Unsafe},
      {"list", Plain},         {"longdesc", Url},
      {"loop", Plain},         {"low", Plain},
      {"manifest", Url},       {"max", Plain},
      {"maxlength", Plain},    {"media", Plain},
      {"mediagroup", Plain},   {"method", Unsafe},
      {"min", Plain},          {"multiple", Plain},
      {"name", Plain},         {"novalidate", Unsafe},
      {"open", Plain},         {"optimum", Plain},
      {"pattern", Unsafe},     {"placeholder", Plain},
      {"poster", Url},         {"profile", Url},
      {"preload", Plain},      {"pubdate", Plain},
      {"radiogroup", Plain},   {"readonly", Plain},
      {"rel", Unsafe},         {"required", Plain},
      {"reversed", Plain},     {"rows", Plain},
      {"rowspan", Plain},      {"sandbox", Unsafe},
      {"spellcheck", Plain},   {"scope", Plain},
      {"scoped", Plain},       {"seamless", Plain},
      {"selected", Plain},     {"shape", Plain},
      {"size", Plain},         {"sizes", Plain},
      {"span", Plain},         {"src", Url},
      {"srcdoc", Html},        {"srclang", Plain},
      {"srcset", Srcset},      {"start", Plain},
      {"step", Plain},         {"style", Css},
      {"tabindex", Plain},     {"target", Plain},
      {"title", Plain},        {"type", Unsafe},
      {"usemap", Url},         {"value", Unsafe},
      {"width", Plain},        {"wrap", Plain},
      {"xmlns", Url},
  };
  if (name.starts_with("data-")) {
    // Custom data attributes get the same treatment as the names they end in.
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return Url;
    // svg:href and xlink:href are href.
    name.remove_prefix(colon + 1);
  }
  // The table has to win over the guesses below: "srcset" and "srclang" both contain "src" but are
  // not Url.
  if (auto found = kTypes.find(name); found != kTypes.end()) return found->second;
  // Tested before the substrings, so a handler name that happens to contain "url" still counts as
  // script.
  if (name.starts_with("on")) return Js;
  // Custom attributes that hold URLs tend to say so in their names.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos)
    return Url;
  return Plain;
}

std::string LowerName(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      lower += text::AsciiLower(text[i++]);
      continue;
    }
    Rune r = DecodeRune(text.substr(i));
    // These two characters lower to ASCII letters, so a name spelled with them can equal a plain
    // ASCII one. Other multi-byte characters are copied unchanged by the branch below.
    if (r.value == 0x130 && r.width == 2) {
      lower += 'i';  // capital I with dot above lowers to i
    } else if (r.value == 0x212A && r.width == 3) {
      lower += 'k';  // the Kelvin sign lowers to k
    } else {
      for (size_t k = 0; k < r.width; ++k) lower += text::AsciiLower(text[i + k]);
    }
    i += r.width;
  }
  return lower;
}

// The result points into either text or storage, so both must outlive it. A non-ASCII byte forces
// the copy even if lowering then changes nothing.
std::string_view LowerNameView(std::string_view text, std::string& storage) {
  // Only A-Z and some non-ASCII characters change.
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
      storage = LowerName(text);
      return storage;
    }
  }
  return text;
}

Rune DecodeRune(std::string_view s) {
  // A width of 1 keeps callers' loops moving past a malformed byte. Empty input gives the same
  // result, so callers must test for emptiness before removing that width.
  constexpr Rune kBad{0xFFFD, 1};
  if (s.empty()) return kBad;
  unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  size_t width;
  char32_t r;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (s.size() < width) return kBad;
  for (size_t k = 1; k < width; ++k) {
    unsigned char b = s[k];
    if ((b & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits. For E2 80 A8, r goes from 0x2 to 0x80 and then to
    // 0x2028.
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode. E0 80 80 decodes to 0, which is
  // below the three-byte minimum of 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
  return {r, width};
}

// Steps back over at most three continuation bytes, then decodes forward from there. The character
// must end exactly at the end of the text: in "a" followed by 0x80, decoding gives "a" with width
// 1, which leaves a byte over, so the last byte is reported as bad.
Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {0xFFFD, 1};
  size_t start = s.size() - 1;
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Rune r = DecodeRune(s.substr(start));
  if (start + r.width != s.size()) return {0xFFFD, 1};
  return r;
}

std::string Quote(std::string_view text, size_t max_runes) {
  std::string quoted = "\"";
  size_t runes = 0;
  for (size_t i = 0; i < text.size();) {
    // The limit counts characters, not bytes, so a multi-byte character is never split. The
    // closing quote is still added.
    if (max_runes != 0 && runes == max_runes) break;
    ++runes;
    Rune r = DecodeRune(text.substr(i));
    char hex[16];
    // The width tells a malformed byte from a genuine U+FFFD, which is three bytes long and is
    // copied as it is.
    if (r.value == 0xFFFD && r.width == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
      quoted += hex;
    } else if (r.value == '"' || r.value == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(r.value);
    } else if (r.value == '\n') {
      quoted += "\\n";
    } else if (r.value == '\r') {
      quoted += "\\r";
    } else if (r.value == '\t') {
      quoted += "\\t";
    } else if (r.value < 0x20 || r.value == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(r.value));
      quoted += hex;
    } else if ((r.value >= 0x80 && r.value <= 0xA0) || r.value == 0x2028 || r.value == 0x2029 ||
               r.value == 0xFEFF) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(r.value));
      quoted += hex;
    } else {
      quoted += text.substr(i, r.width);
    }
    i += r.width;
  }
  quoted += '"';
  return quoted;
}

// Makes a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". An
// "&" that starts no recognized reference is copied literally, and the ";" is optional.
std::string UnescapeHtml(std::string_view s) {
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      size_t digits = j;
      char32_t value = 0;
      while (j < s.size()) {
        char d = s[j];
        int v = (d >= '0' && d <= '9')          ? d - '0'
                : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
                : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                : -1;
        if (v < 0) break;
        // Stops accumulating once the value passes the Unicode maximum, so a long run of digits
        // cannot wrap around to a small character. The remaining digits are still consumed.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<char32_t>(v);
        ++j;
      }
      // Without digits, as in "&#;" or "&#x;", only the "&" is emitted, and scanning resumes at
      // the "#".
      if (j == digits) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      text::AppendUtf8(out, value == 0 ? 0xFFFD : value);
      i = j;
      continue;
    }
    size_t name_end = j;
    while (name_end < s.size() && IsAsciiAlphaNum(s[name_end])) ++name_end;
    // The whole alphanumeric run is the key, so "&lt=" decodes to "<=" while "&ltx" looks up
    // "ltx", finds nothing and stays as written.
    auto found = kNamed.find(s.substr(j, name_end - j));
    if (found != kNamed.end()) {
      out += found->second;
      i = name_end < s.size() && s[name_end] == ';' ? name_end + 1 : name_end;
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace page_template::page_context
