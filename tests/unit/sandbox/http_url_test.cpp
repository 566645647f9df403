/*
 * Runs the sandbox's URL, form and command-line helpers over tables of inputs and expected
 * results. ParseHttpUrl and ParseOptions give either a value or an error with a message, so the
 * table tests settle which one came back before reading it. LoopbackAddresses answers with a list
 * instead, where empty means that the host is refused. The same loopback rule returns in the
 * --listen cases, seen there through ParseOptions.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/http_url.hpp"
#include "sandbox/options.hpp"

namespace {

struct UrlCase {
  std::string url;
  std::optional<sandbox::HttpUrl> parsed;  // nothing: refused
};

TEST(SandboxUrl, ParsesHttpUrls) {
  using sandbox::HttpUrl;
  const std::vector<UrlCase> cases = {
      {"http://127.0.0.1:888/nodify", HttpUrl{"127.0.0.1", "127.0.0.1:888", 888, "/nodify"}},
      {"HTTP://localhost/nodify?a=1#frag", HttpUrl{"localhost", "localhost", 80, "/nodify?a=1"}},
      {"http://[::1]:888/nodify", HttpUrl{"::1", "[::1]:888", 888, "/nodify"}},
      {"http://h", HttpUrl{"h", "h", 80, "/"}},
      {"http://h?x", HttpUrl{"h", "h", 80, "/?x"}},
      {"https://127.0.0.1/nodify", std::nullopt},
      {"ftp://127.0.0.1/", std::nullopt},
      {"/nodify", std::nullopt},
      {"http:///nodify", std::nullopt},
      {"http://:888/nodify", std::nullopt},
      {"http://user@127.0.0.1/nodify", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:8x/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://127.0.0.1/a b", std::nullopt},
      {"http://127.0.0.1/a\r\nX: y", std::nullopt},
      {"http://127.0.0.1/\xe4\xb8\xad", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = sandbox::ParseHttpUrl(c.url);
    // Both sides must agree before going on, as the checks below dereference them.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << (parsed ? "" : parsed.error().message);
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.empty());
      continue;
    }
    EXPECT_EQ(parsed->host, c.parsed->host);
    EXPECT_EQ(parsed->authority, c.parsed->authority);
    EXPECT_EQ(parsed->port, c.parsed->port);
    EXPECT_EQ(parsed->target, c.parsed->target);
  }
}

TEST(SandboxUrl, OnlyLoopbackHostsNameThisMachine) {
  for (const char* host :
       {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "localhost", "LocalHost"}) {
    SCOPED_TRACE(host);
    auto addresses = sandbox::LoopbackAddresses(host);
    // Without this, an empty list would pass the loop below unchecked.
    ASSERT_FALSE(addresses.empty());
    for (const auto& address : addresses) EXPECT_TRUE(address.is_loopback());
  }
  for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "192.168.1.1", "8.8.8.8", "::ffff:8.8.8.8",
                           "example.com", "localhost.example.com", "127.0.0.1.nip.io", "2130706433",
                           "0x7f000001", "127.1", "fe80::1%lo", ""}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(sandbox::LoopbackAddresses(host).empty());
  }
}

TEST(SandboxUrl, EncodesFormsAndReturnAddresses) {
  EXPECT_EQ(sandbox::UrlEncode("aZ09-._~ &=+/?%中"), "aZ09-._~%20%26%3D%2B%2F%3F%25%E4%B8%AD");
  EXPECT_EQ(sandbox::FormEncode({{"a", "1"}, {"b c", "x&y"}, {"e", ""}}), "a=1&b%20c=x%26y&e=");
  // The separator depends on the URL: "?" when it has no query, "&" after an existing one, none
  // after a bare "?". The parameter goes before the fragment, which would otherwise swallow it.
  const std::vector<std::array<std::string, 3>> cases = {
      {"http://h/returnpage", "abc", "http://h/returnpage?orderid=abc"},
      {"http://h/returnpage?lang=zh", "a b", "http://h/returnpage?lang=zh&orderid=a%20b"},
      {"http://h/returnpage?", "a", "http://h/returnpage?orderid=a"},
      {"http://h/returnpage#top", "a&b", "http://h/returnpage?orderid=a%26b#top"},
  };
  for (const auto& [url, orderid, expected] : cases)
    EXPECT_EQ(sandbox::WithQueryParameter(url, "orderid", orderid), expected);
}

struct OptionsCase {
  std::vector<std::string_view> args;
  std::string listen;  // empty when refused
  std::string error;   // a part of the message when refused
};

TEST(SandboxOptions, Retry) {
  std::vector<std::string_view> none, retry = {"--retry"};
  EXPECT_FALSE(sandbox::ParseOptions(none)->retry);
  EXPECT_TRUE(sandbox::ParseOptions(retry)->retry);
}

TEST(SandboxOptions, ListensOnLoopbackOnly) {
  // Port 0 is accepted here, though ParseHttpUrl refuses it, because listening on it lets the
  // system pick a free port. A switch that takes no value is unknown when written with "=yes".
  const std::vector<OptionsCase> cases = {
      {{}, "127.0.0.1:8999", ""},
      {{"--listen", "127.0.0.1:9000"}, "127.0.0.1:9000", ""},
      {{"--listen=[::1]:9001"}, "::1:9001", ""},
      {{"--listen", "localhost:0"}, "127.0.0.1:0", ""},
      {{"--listen", "0.0.0.0:8999"}, "", "loopback"},
      {{"--listen", "[::]:8999"}, "", "loopback"},
      {{"--listen", "192.168.1.1:8999"}, "", "loopback"},
      {{"--listen", "example.com:8999"}, "", "loopback"},
      {{"--listen", "127.0.0.1"}, "", "HOST:PORT"},
      {{"--listen", "127.0.0.1:70000"}, "", "port"},
      {{"--listen"}, "", "needs a value"},
      {{"--omit-field", "amount"}, "", "not a notification field"},
      {{"--tamper"}, "", "unknown argument"},
      {{"--tamper-signature=yes"}, "", "unknown argument"},
      {{"--retry=yes"}, "", "unknown argument"},
  };
  for (const auto& c : cases) {
    auto options = sandbox::ParseOptions(c.args);
    const std::string error = options ? "" : options.error().message;
    SCOPED_TRACE(c.args.empty() ? "(none)" : std::string(c.args[0]));
    if (c.listen.empty()) {
      EXPECT_FALSE(options);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      ASSERT_TRUE(options) << error;
      EXPECT_EQ(
          options->listen.address().to_string() + ":" + std::to_string(options->listen.port()),
          c.listen);
    }
  }
  std::vector<std::string_view> args = {"--config", "/tmp/c.ini", "--tamper-signature",
                                        "--omit-field", "realmoney"};
  auto options = sandbox::ParseOptions(args);
  ASSERT_TRUE(options) << (options ? "" : options.error().message);
  EXPECT_EQ(options->config_path, "/tmp/c.ini");
  EXPECT_TRUE(options->tamper_signature);
  EXPECT_EQ(options->omit_field, "realmoney");
}

}  // namespace
