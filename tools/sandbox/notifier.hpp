#pragma once
// The sandbox's HTTP client: posts a notification to the merchant and reports the answer.
#include <chrono>
#include <string>
#include <string_view>

#include "sandbox/http_url.hpp"

namespace sandbox {

struct Delivery {
  bool answered = false;  // the merchant sent a status line
  unsigned status = 0;
  std::string reason;   // the status line's reason phrase
  std::string failure;  // why there was no answer, when there was none
};

// POSTs body as a URL-encoded form to url, trying each loopback address its host stands for.
// Blocks until the merchant has sent the head of its answer, failed, or timeout has passed.
Delivery PostForm(const HttpUrl& url, std::string_view body, std::chrono::seconds timeout);

}  // namespace sandbox
