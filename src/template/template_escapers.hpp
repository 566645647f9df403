#pragma once
// Escaping of a value for the place in a page where it lands, so that no value can leave it.
#include <string>
#include <string_view>

#include "template/template_context.hpp"

namespace page_template::page_escape {

// What a filter puts in place of a value that is unsafe where it lands.
inline constexpr std::string_view kFailsafe = "ZgotmplZ";

// Escapes value for an action in context c and moves c past the action. Leaves c in the error
// state when no escaping is safe there.
std::string EscapeAction(page_context::Context& c, std::string_view value);

// The single escapers, for the cases where one is wanted alone.
std::string EscapeHtml(std::string_view s);          // text, RCDATA, quoted attribute values
std::string EscapeHtmlUnquoted(std::string_view s);  // unquoted attribute values
std::string FilterHtmlAttrName(std::string_view s);  // attribute names
std::string FilterUrl(std::string_view s);           // the scheme of a URL
std::string NormalizeUrl(std::string_view s);        // a URL, keeping its structure
std::string EscapeUrlPart(std::string_view s);       // a query or fragment part
std::string EscapeSrcset(std::string_view s);        // srcset lists
std::string EscapeJsValue(std::string_view s);       // script code: a string literal
std::string EscapeJsString(std::string_view s);      // inside script strings and templates
std::string EscapeJsRegexp(std::string_view s);      // inside regexp literals
std::string EscapeCssString(std::string_view s);     // inside style strings
std::string FilterCssValue(std::string_view s);      // style code

}  // namespace page_template::page_escape
