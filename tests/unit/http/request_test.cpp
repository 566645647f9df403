// Request and Response clear themselves for reuse: a cleared object is a new one again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace {

// Puts the long text into the target, the query, a header and the raw body, so clearing has both
// short and large buffers to deal with.
http::Request FilledRequest(std::size_t text_size) {
  const std::string text(text_size, 'x');
  http::Request req;
  req.method = "POST";
  req.target = "/pay?" + text;
  req.path = "/pay";
  req.raw_query = text;
  req.host = "shop.example:888";
  req.version = 10;
  req.headers.Add("Host", "shop.example:888");
  req.headers.Add("X-Long", text);
  req.remote_address = "127.0.0.1:5000";
  req.urlencoded_body_values = {{"money", "1"}};
  req.multipart_values = {{"paytype", "wx"}};
  req.raw_body = text;
  return req;
}

TEST(RequestClear, EqualsANewRequest) {
  // The sizes lie on both sides of the 4096 bytes used in the capacity check: 10 and 102400.
  for (std::size_t size : {std::size_t{10}, std::size_t{100 * 1024}}) {
    SCOPED_TRACE(size);
    http::Request req = FilledRequest(size);
    // Without this the equality after Clear could hold for a request that was never filled, or for
    // a comparison that sees no difference.
    ASSERT_NE(req, http::Request{});
    req.Clear();
    EXPECT_EQ(req, http::Request{});
    // Small texts keep their buffers for the next request; a large one is given back.
    EXPECT_EQ(req.raw_query.capacity() >= size, size <= 4096);
  }
}

TEST(ResponseClear, EqualsANewResponse) {
  for (std::size_t size : {std::size_t{10}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(size);
    http::Response res;
    res.status = 404;
    res.headers.Set("Content-Type", "text/plain");
    res.body.assign(size, 'x');
    // One piece of each kind, text and file region, so that Clear has to drop both.
    res.pieces.push_back(std::string("piece"));
    res.pieces.push_back(http::FileRegion{nullptr, 3, 4});
    res.on_write_error = [](const std::string&) {};
    res.Clear();
    const http::Response fresh;
    EXPECT_EQ(res.status, fresh.status);
    EXPECT_EQ(res.headers, fresh.headers);
    EXPECT_EQ(res.body, fresh.body);
    EXPECT_TRUE(res.pieces.empty());
    EXPECT_FALSE(res.on_write_error);
    EXPECT_EQ(res.BodySize(), 0u);
    // The 10 byte body may keep its buffer; the 1 MiB one is above 64 KiB, so its capacity must
    // shrink below the old size.
    EXPECT_EQ(res.body.capacity() >= size, size <= 64 * 1024);
  }
}

}  // namespace
