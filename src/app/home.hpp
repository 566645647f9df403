#pragma once
#include <optional>
#include <string>

#include "template/page_template.hpp"
#include "http/response.hpp"

// Renders t with no data into res: the whole page in one write, or nothing at all. Returns the
// error text when it cannot.
std::optional<std::string> WriteTemplateToHttpResponse(http::Response* res,
                                                       const http::PageTemplate* t);
