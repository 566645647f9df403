#pragma once
#include <optional>
#include <string>

#include "http/response.hpp"
#include "template/page_template.hpp"

// Renders t with no data into res: the whole page in one write, or nothing at all. Returns the
// error text when it cannot.
std::optional<std::string> WriteTemplateToHttpResponse(http::Response* res,
                                                       const http::PageTemplate* t);
