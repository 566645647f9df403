#pragma once
#include <optional>
#include <string>

#include "http/response.hpp"
#include "template/page_template.hpp"
#include "text/result.hpp"

// Renders t with no data into res: the whole page in one write, or nothing at all. Returns the
// error text when it cannot.
std::optional<text::Failure> WriteTemplateToHttpResponse(http::Response* res,
                                                         const page_template::PageTemplate* t);
