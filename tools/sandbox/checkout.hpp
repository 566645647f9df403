#pragma once
// The checkout page at its own address, and the buyer's decision posted back from it.
#include "http/request.hpp"
#include "http/response.hpp"

namespace sandbox {

struct State;

// GET: the checkout page of the order the query's token names, or, once it was decided, a page
// saying what became of it. POST: carries out the outcome chosen for the order the form's token
// names, then sends the buyer to the merchant's returnurl. An unknown or used token, or a field
// the page did not offer, gets a 4xx page with a way back and sends nothing.
void Checkout(http::Response& res, const http::Request& req, State& state);

}  // namespace sandbox
