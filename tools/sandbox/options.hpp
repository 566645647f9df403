#pragma once
// The sandbox's command line.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "text/result.hpp"

namespace sandbox {

struct Options {
  boost::asio::ip::tcp::endpoint listen{boost::asio::ip::make_address_v4("127.0.0.1"), 8999};
  std::string config_path = "./config.ini";
  std::vector<std::string> allowed_hosts;  // more names to answer to than localhost and loopback
  bool tamper_signature = false;
  std::string omit_field;     // a notification field to leave out; empty for none
  bool retry = false;         // post a failed notification again, on a compressed schedule
  bool check_config = false;  // print what the config file gives, then stop
  bool help = false;
};

std::string_view UsageText();

// The options given by args (the command line without the program name); a failure when they
// are not understood.
text::Result<Options> ParseOptions(std::span<const std::string_view> args);

// "HOST:PORT" where HOST is a loopback address ("127.0.0.1", "[::1]", "localhost").
text::Result<boost::asio::ip::tcp::endpoint> ParseLoopbackEndpoint(std::string_view text);

}  // namespace sandbox
