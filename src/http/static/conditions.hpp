#pragma once
// Conditional requests for a representation that has a modification time and no entity tag.
#include <cstdint>
#include <string_view>

#include "http/request.hpp"

namespace http {

enum class ConditionOutcome {
  Proceed,             // answer the request as if unconditional
  NotModified,         // 304
  PreconditionFailed,  // 412
};

struct ConditionResult {
  ConditionOutcome outcome = ConditionOutcome::Proceed;
  bool use_range = false;  // a Range header is present, applies to the method and If-Range holds
  std::string_view range;  // that header's value, with use_range
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range in the
// order that HTTP gives them precedence, for a representation last modified at `modified`
// (seconds since 1970-01-01 UTC).
ConditionResult EvaluateConditions(const Request& req, std::int64_t modified);

}  // namespace http
