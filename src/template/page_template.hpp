#pragma once
// HTML page templates with contextual escaping.
//
// A page is HTML text with actions between "{{" and "}}": a comment {{/* ... */}}, a quoted
// string literal {{"..."}} or {{`...`}}, or {{.}}, the data, which is empty. Rendering escapes
// each action's value for the place in the page where it lands (text, attribute, URL, script,
// style, ...) and normalises the page text itself: comments go, and a "<" that opens nothing is
// written as "&lt;".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct PageTemplatePiece {
  enum class Kind { Text, Value };
  Kind kind = Kind::Text;
  std::string text;  // the page text, or the action's value
  int line = 1;      // where it starts in the file
};

struct PageTemplate {
  std::string name;  // the file name, for error messages
  std::vector<PageTemplatePiece> pieces;
};

// Parses a page; on failure returns nothing and sets error ("template: NAME:LINE: ...").
std::optional<PageTemplate> ParsePageTemplate(std::string_view name, std::string_view text,
                                              std::string& error);

// Renders a page with no data into out. False with error set (naming the file) when the page
// cannot be escaped, for instance when it ends inside a tag, comment or script; out is then
// left as it was.
bool RenderPageTemplate(const PageTemplate& page, std::string& out, std::string& error);

// Parses and renders a page, keeping the outcome of the last name and text it was given: both
// steps depend on nothing else, so the same bytes give the same page or error without either
// step being run again. Not shared between threads.
class RenderedPageMemo {
 public:
  // The page rendered with no data, or nullptr with error set to the parse or render error.
  // The page stays valid until the next call.
  const std::string* Render(std::string_view name, std::string_view text, std::string& error);

 private:
  bool filled_ = false;
  std::string name_;
  std::string text_;
  bool rendered_ = false;
  std::string outcome_;  // the rendered page, or the error text
};

}  // namespace http
