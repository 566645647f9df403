#pragma once
// HTML page templates with contextual escaping.
//
// A page is HTML text with actions between "{{" and "}}": a comment {{/* ... */}}, a quoted
// string literal {{"..."}} or {{`...`}}, or {{.}}, the data, which is empty. Rendering escapes
// each action's value for the place in the page where it lands (text, attribute, URL, script,
// style, ...) and normalises the page text itself: comments go, and a "<" that opens nothing is
// written as "&lt;".
#include <string>
#include <string_view>
#include <vector>

#include "text/result.hpp"

namespace page_template {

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

// Parses a page, or fails with "template: NAME:LINE: ...".
text::Result<PageTemplate> ParsePageTemplate(std::string_view name, std::string_view text);

// Renders a page with no data. Fails (naming the file) when the page cannot be escaped, for
// instance when it ends inside a tag, comment or script.
text::Result<std::string> RenderPageTemplate(const PageTemplate& page);

}  // namespace page_template
