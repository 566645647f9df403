#pragma once
// The buyer's decision posted back from the checkout page.
#include "http/request.hpp"
#include "http/response.hpp"

namespace sandbox {

struct State;

// Carries out the outcome chosen for the order the form's token names, then sends the buyer to
// the merchant's returnurl. An unknown or used token, or a field the page did not offer, gets a
// 4xx page and sends nothing.
void Decide(http::Response& res, const http::Request& req, State& state);

}  // namespace sandbox
