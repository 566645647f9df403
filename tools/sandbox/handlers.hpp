#pragma once
// The sandbox's routes: the gateway that takes signed payment requests, the checkout page's
// decision, the event log, and a help page.
#include <chrono>
#include <cstddef>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "sandbox/accepted_hosts.hpp"

namespace sandbox {

inline constexpr char kGatewayPath[] = "/gateway";
// The most bytes a payment request's field may hold, as a field of the explainer may; the whole
// request is capped too (request_checks.hpp).
inline constexpr std::size_t kMaxGatewayValue = 4096;

struct Settings {
  std::string appid;
  std::string appkey;
  bool tamper_signature = false;
  std::string omit_field;
  bool retry = false;
  std::chrono::seconds notify_timeout{10};
  AcceptedHosts hosts;  // its port set once the sandbox listens
};

struct State;

// Checks a signed payment request. A browser gets the checkout page; any other client is paid
// at once: the merchant is notified and the buyer sent back.
void Gateway(http::Response& res, const http::Request& req, State& state);

// What the sandbox does, for a person who opens it in a browser.
void Help(http::Response& res, const http::Request& req);

void RegisterRoutes(http::Router& router, State& state);

// text with bytes that could break a console line (control bytes, "\") written as \xNN.
std::string Printable(std::string_view text);

// Answers a request that is not carried out: a refusal page for a browser (buyer in Chinese,
// reason in English), {"error":reason} for a request to a .json address, the reason as plain
// text for any other client. The console line is the caller's.
void RefuseRequest(http::Response& res, const http::Request& req, unsigned status,
                   std::string_view reason, std::string_view buyer);

// Whether the client asked for a page: its Accept header names text/html before any JSON type.
bool WantsPage(const http::Request& req);

}  // namespace sandbox
