#include "http/conditions.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "http/fields.hpp"
#include "http/http_date.hpp"

namespace http {
namespace {


// All the values of a list header joined as one list; nothing when absent or empty.
std::optional<std::string> ListHeader(const Request& req, std::string_view name) {
  std::string joined;
  for (std::string_view value : req.headers.GetAll(name)) {
    value = TrimWhitespace(value);
    if (value.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// Whether an If-Match or If-None-Match list matches the current representation. With no entity
// tag on it, only "*" (the representation exists) matches.
bool ListMatchesCurrent(std::string_view list) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (TrimWhitespace(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A date header's value, when present and a valid HTTP date.
std::optional<std::int64_t> DateHeader(const Request& req, std::string_view name) {
  auto value = req.headers.Get(name);
  if (!value) return std::nullopt;
  return ParseHttpDate(TrimWhitespace(*value));
}

bool IsGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

}  // namespace

ConditionResult EvaluateConditions(const Request& req, std::int64_t modified) {
  ConditionResult result;
  if (auto if_match = ListHeader(req, "If-Match")) {
    if (!ListMatchesCurrent(*if_match)) {
      result.outcome = ConditionOutcome::PreconditionFailed;
      return result;
    }
  } else if (auto since = DateHeader(req, "If-Unmodified-Since")) {
    if (modified > *since) {
      result.outcome = ConditionOutcome::PreconditionFailed;
      return result;
    }
  }

  if (auto if_none_match = ListHeader(req, "If-None-Match")) {
    if (ListMatchesCurrent(*if_none_match)) {
      result.outcome =
          IsGetOrHead(req) ? ConditionOutcome::NotModified : ConditionOutcome::PreconditionFailed;
      return result;
    }
  } else if (IsGetOrHead(req)) {
    if (auto since = DateHeader(req, "If-Modified-Since"); since && modified <= *since) {
      result.outcome = ConditionOutcome::NotModified;
      return result;
    }
  }

  if (!IsGetOrHead(req) || !req.headers.Has("Range")) return result;
  if (auto if_range = req.headers.Get("If-Range")) {
    // An entity tag never matches, there being none; a date must equal the modification time.
    auto date = ParseHttpDate(TrimWhitespace(*if_range));
    result.use_range = date && *date == modified;
  } else {
    result.use_range = true;
  }
  return result;
}

}  // namespace http
