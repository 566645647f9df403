#pragma once
// The frame of the sandbox's HTML pages: Chinese, phone-sized, in the sample site's look, under a
// TEST bar that stays in view, so that nobody takes them for a real platform's.
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace sandbox {

// Answers with a whole page; title and body_html are HTML already (escape what comes from
// outside with http::HtmlEscape).
void WritePage(http::Response& res, unsigned status, std::string_view title,
               std::string_view body_html);

// The icon every page names (/favicon.svg), also served for browsers that ask for
// /favicon.ico on their own.
void Icon(http::Response& res);

// A "label: value" row of a definition list, the value escaped.
std::string Row(std::string_view label, std::string_view value);

}  // namespace sandbox
