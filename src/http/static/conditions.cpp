#include "http/static/conditions.hpp"

#include <optional>
#include <string_view>

#include "http/fields.hpp"
#include "http/http_date.hpp"

namespace http {
namespace {

// Whether an If-Match or If-None-Match list matches the current representation. With no entity
// tag on it, only "*" (the representation exists) matches.
bool ListMatchesCurrent(std::string_view list) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (TrimSpace(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A list header, all its values taken as one list: present when one of them is not empty.
struct ListHeader {
  bool present = false;
  bool matches = false;

  void Add(std::string_view value) {
    value = TrimSpace(value);
    if (value.empty()) return;
    present = true;
    matches = matches || ListMatchesCurrent(value);
  }
};

// The headers the conditions read, found in one pass over the request's: first values of the
// single ones, every value of the lists.
struct ConditionHeaders {
  ListHeader if_match;
  ListHeader if_none_match;
  std::optional<std::string_view> if_unmodified_since;
  std::optional<std::string_view> if_modified_since;
  std::optional<std::string_view> range;
  std::optional<std::string_view> if_range;

  explicit ConditionHeaders(const Fields& headers) {
    for (const auto& [name, value] : headers.entries()) {
      switch (name.size()) {
        case 5:
          First(range, "Range", name, value);
          break;
        case 8:
          if (EqualsIgnoreCase(name, "If-Match")) {
            if_match.Add(value);
          } else {
            First(if_range, "If-Range", name, value);
          }
          break;
        case 13:
          if (EqualsIgnoreCase(name, "If-None-Match")) if_none_match.Add(value);
          break;
        case 17:
          First(if_modified_since, "If-Modified-Since", name, value);
          break;
        case 19:
          First(if_unmodified_since, "If-Unmodified-Since", name, value);
          break;
      }
    }
  }

  static void First(std::optional<std::string_view>& slot, std::string_view wanted,
                    std::string_view name, std::string_view value) {
    if (!slot && EqualsIgnoreCase(name, wanted)) slot = value;
  }
};

// A date header's value, when present and a valid HTTP date.
std::optional<std::int64_t> DateOf(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return ParseHttpDate(TrimSpace(*value));
}

}  // namespace

ConditionResult EvaluateConditions(const Request& req, std::int64_t modified) {
  ConditionResult result;
  const ConditionHeaders headers(req.headers);
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  if (headers.if_match.present) {
    if (!headers.if_match.matches) {
      result.outcome = ConditionOutcome::PreconditionFailed;
      return result;
    }
  } else if (auto since = DateOf(headers.if_unmodified_since)) {
    if (modified > *since) {
      result.outcome = ConditionOutcome::PreconditionFailed;
      return result;
    }
  }

  if (headers.if_none_match.present) {
    if (headers.if_none_match.matches) {
      result.outcome =
          get_or_head ? ConditionOutcome::NotModified : ConditionOutcome::PreconditionFailed;
      return result;
    }
  } else if (get_or_head) {
    if (auto since = DateOf(headers.if_modified_since); since && modified <= *since) {
      result.outcome = ConditionOutcome::NotModified;
      return result;
    }
  }

  // Range applies to GET alone: HEAD describes the whole representation.
  if (req.method != "GET" || !headers.range) return result;
  if (headers.if_range) {
    // An entity tag never matches, there being none; a date must equal the modification time.
    auto date = DateOf(headers.if_range);
    result.use_range = date && *date == modified;
  } else {
    result.use_range = true;
  }
  if (result.use_range) result.range = *headers.range;
  return result;
}

}  // namespace http
