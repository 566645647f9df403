#pragma once
// A response's body as it would go out: the text pieces and the file regions read back, the parts
// of a multipart body each after its head.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/response.hpp"

inline std::string BodyOf(const http::Response& res) {
  std::optional<std::string> body = res.SentBody();
  EXPECT_TRUE(body.has_value()) << "a file region past the end of its file";
  if (!body) return {};
  EXPECT_EQ(body->size(), res.BodySize());
  return *body;
}
