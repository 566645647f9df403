#pragma once
// The signature explainer on the wire: /explain (a page with its form) and /explain.json.
#include <string>
#include <string_view>

#include "http/router.hpp"
#include "sandbox/accepted_hosts.hpp"
#include "sandbox/explain.hpp"

namespace sandbox {

inline constexpr char kExplainPath[] = "/explain";

// The explanation as one JSON object.
std::string ExplanationJson(const Explanation& explanation);

// The explanation's cards, every value escaped.
std::string ExplanationHtml(const Explanation& explanation);

// A link to /explain filled with fields for recipe.
std::string ExplainLink(Recipe recipe, const FieldList& fields);

// The explainer's routes; a request that a browser says came from another site is refused, so
// that no other site's page has the sandbox sign what it chooses.
void RegisterExplainRoutes(http::Router& router, std::string_view appkey,
                           const AcceptedHosts& hosts);

}  // namespace sandbox
