#pragma once
// The sandbox's routes: the gateway that takes signed payment requests, and a help page.
#include <chrono>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace sandbox {

inline constexpr char kGatewayPath[] = "/gateway";

struct Settings {
  std::string appid;
  std::string appkey;
  bool tamper_signature = false;
  std::string omit_field;
  std::chrono::seconds notify_timeout{10};
};

// Checks a signed payment request, notifies the merchant and sends the buyer back.
void Gateway(http::Response& res, const http::Request& req, const Settings& settings);

// What the sandbox does, for a person who opens it in a browser.
void Help(http::Response& res, const http::Request& req);

void RegisterRoutes(http::Router& router, const Settings& settings);

// text with bytes that could break a console line (control bytes, "\") written as \xNN.
std::string Printable(std::string_view text);

}  // namespace sandbox
