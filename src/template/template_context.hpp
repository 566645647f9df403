#pragma once
// Where a page template's output lands: the state of an HTML tokenizer, extended into the script
// and style languages and into URLs, tracked over the page text so that each action can be
// escaped for its surroundings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace page_template::page_context {

enum class State {
  Text,                // HTML text
  Tag,                 // inside a tag, before an attribute name
  AttrName,            // inside an attribute name
  AfterName,           // after an attribute name, before "=" or the next name
  BeforeValue,         // after "=", before the value
  HtmlComment,         // inside <!-- -->
  Rcdata,              // title or textarea content
  Attr,                // a plain attribute value
  Url,                 // a URL-valued attribute value
  Srcset,              // a srcset attribute value
  Js,                  // script code
  JsDqStr,             // a "..." script string
  JsSqStr,             // a '...' script string
  JsTemplate,          // a `...` script template literal, outside its ${ } parts
  JsRegexp,            // a /.../ script regular expression literal
  JsBlockComment,      // a /* */ script comment
  JsLineComment,       // a // script comment
  JsHtmlOpenComment,   // a <!-- script comment, which runs to the line end
  JsHtmlCloseComment,  // a --> script comment at the start of a line, likewise
  Css,                 // style code
  CssDqStr,            // a "..." style string
  CssSqStr,            // a '...' style string
  CssDqUrl,            // url("...")
  CssSqUrl,            // url('...')
  CssUrl,              // url(...) unquoted
  CssBlockComment,     // a /* */ style comment
  CssLineComment,      // a // style comment
  Error,               // the page cannot be escaped; Context::error says why
};

enum class Delim { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart { None, PreQuery, QueryOrFrag, Unknown };
// What a "/" in script code starts next: a regular expression or a division.
enum class JsCtx { Regexp, DivOp, Unknown };
enum class Attr { None, Script, ScriptType, Style, Url, Srcset };
enum class Element { None, Script, Style, Textarea, Title };

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;  // how the attribute value around us ends
  UrlPart url_part = UrlPart::None;
  JsCtx js_ctx = JsCtx::Regexp;
  // One counter of open braces per ${ of the template literals we are inside.
  std::vector<int> js_brace_depth;
  Attr attr = Attr::None;
  Element element = Element::None;  // the element whose content or tag we are in
  std::string error;                // set with State::Error

  bool operator==(const Context&) const = default;
};

struct Step {
  Context context;
  std::size_t consumed;
};

Context ErrorContext(std::string message);

bool IsComment(State state);

// Consumes a first run of tokens of text in context c: the context after them and how many
// bytes they took. May take nothing when only the context changes.
Step ContextAfterText(Context c, std::string_view text);

// Go-style debug form of a context, for error messages.
std::string Describe(const Context& c);

// The context that an action in c is escaped for: a tag position asks for an attribute name,
// a position right after "=" for an unquoted value.
Context Nudge(Context c);

// Transitions of the embedded languages (script_context.cpp, style_context.cpp, and the URL
// states in template_context.cpp). Each consumes a first part of text.
Step ScriptCode(Context c, std::string_view text);
Step ScriptDelimited(Context c, std::string_view text);  // strings and regexp literals
Step ScriptTemplateLiteral(Context c, std::string_view text);
Step StyleCode(Context c, std::string_view text);
Step StyleStringOrUrl(Context c, std::string_view text);
Step UrlValue(Context c, std::string_view text);
Step BlockComment(Context c, std::string_view text);
Step LineComment(Context c, std::string_view text);

// What a "/" after code that ends with text starts, given the context before text.
JsCtx NextJsCtx(std::string_view text, JsCtx preceding);
bool IsJsIdentPart(unsigned char c);

// CSS escapes decoded, for looking at the characters a style string stands for.
std::string DecodeCss(std::string_view text);
bool IsCssNameChar(char32_t r);

// What an attribute's value holds, judged from its lower-case name.
enum class AttrContent { Plain, Css, Html, Js, Url, Srcset, Unsafe };
AttrContent AttrType(std::string_view lower_name);

// HTML character references decoded, for looking at what an attribute value stands for.
std::string UnescapeHtml(std::string_view text);

// A quoted, escaped form of bytes for error messages, as Go's %q writes it; at most max_runes
// characters of text when max_runes is not zero.
std::string Quote(std::string_view text, std::size_t max_runes = 0);

// ASCII and Unicode simple lower casing of a name, as an HTML parser compares names.
std::string LowerName(std::string_view text);
// LowerName(text), viewing text itself when it is lower case already; storage holds the lowered
// copy otherwise.
std::string_view LowerNameView(std::string_view text, std::string& storage);

// The first character of text and its width in bytes; U+FFFD and width 1 for a bad byte.
struct Rune {
  char32_t value;
  std::size_t width;
};
Rune DecodeRune(std::string_view text);
Rune DecodeLastRune(std::string_view text);

}  // namespace page_template::page_context
