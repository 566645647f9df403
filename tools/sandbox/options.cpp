#include "sandbox/options.hpp"

#include <charconv>

#include "sandbox/accepted_hosts.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/payment.hpp"

namespace sandbox {
namespace {

// Matches exactly, including case.
bool IsNotificationField(std::string_view name) {
  for (std::string_view field : kNotificationFields)
    if (field == name) return true;
  return false;
}

}  // namespace

std::string_view UsageText() {
  return "usage: paydesk-sandbox [--listen HOST:PORT] [--config PATH] [--allow-host NAME]...\n"
         "                       [--tamper-signature] [--omit-field NAME] [--retry]\n"
         "                       [--check-config]\n"
         "       paydesk-sandbox explain ... (paydesk-sandbox explain --help)\n"
         "\n"
         "Plays the payment platform for a merchant's paydesk on this machine.\n"
         "  --listen HOST:PORT    loopback address to listen on (default 127.0.0.1:8999)\n"
         "  --config PATH         INI file with appid and appkey in [user] (default ./config.ini)\n"
         "  --allow-host NAME     answer to NAME (or NAME:PORT) as well as to localhost and\n"
         "                        loopback addresses; any other Host is refused\n"
         "  --tamper-signature    change one character of each notification's key\n"
         "  --omit-field NAME     leave NAME out of each notification\n"
         "  --retry               post a notification that got no 2xx answer again after 1, 2,\n"
         "                        4 and 8 s\n"
         "  --check-config        print the config file's path, appid and key fingerprint; stop\n"
         "A browser posting to /gateway gets a checkout page; scripts are paid at once.\n"
         "The notifications sent are listed at /events and /events.json; /explain shows a\n"
         "signature's text byte by byte.\n";
}

text::Result<boost::asio::ip::tcp::endpoint> ParseLoopbackEndpoint(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return text::Failure{"--listen wants HOST:PORT, got \"" + std::string(text) + "\""};
  }
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, parse_error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || parse_error != std::errc() ||
      end != port_text.data() + port_text.size() || port > 65535) {
    return text::Failure{"--listen: \"" + std::string(port_text) + "\" is not a port number"};
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  auto addresses = LoopbackAddresses(host);
  if (addresses.empty()) {
    return text::Failure{"--listen: refusing \"" + std::string(host) +
                         "\": the sandbox is a test tool and listens on a loopback address only"};
  }
  return boost::asio::ip::tcp::endpoint(addresses.front(), static_cast<unsigned short>(port));
}

text::Result<Options> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg.substr(0, arg.find('='));
    std::optional<std::string_view> inline_value;
    if (name.size() < arg.size()) inline_value = arg.substr(name.size() + 1);
    auto value = [&]() -> text::Result<std::string_view> {
      if (inline_value) return *inline_value;
      if (i + 1 < args.size()) return args[++i];
      return text::Failure{std::string(name) + " needs a value"};
    };
    if ((name == "--help" || name == "-h") && !inline_value) {
      options.help = true;
    } else if (name == "--retry" && !inline_value) {
      options.retry = true;
    } else if (name == "--check-config" && !inline_value) {
      options.check_config = true;
    } else if (name == "--tamper-signature" && !inline_value) {
      options.tamper_signature = true;
    } else if (name == "--listen") {
      auto text = value();
      if (!text) return text.error();
      auto endpoint = ParseLoopbackEndpoint(*text);
      if (!endpoint) return endpoint.error();
      options.listen = *endpoint;
    } else if (name == "--config") {
      auto text = value();
      if (!text) return text.error();
      if (text->empty()) {
        return text::Failure{"--config needs a path"};
      }
      options.config_path = std::string(*text);
    } else if (name == "--allow-host") {
      auto text = value();
      if (!text) return text.error();
      if (!IsHostName(*text))
        return text::Failure{"--allow-host: \"" + std::string(*text) +
                             "\" is not a host name (NAME or NAME:PORT)"};
      options.allowed_hosts.emplace_back(*text);
    } else if (name == "--omit-field") {
      auto text = value();
      if (!text) return text.error();
      if (!IsNotificationField(*text)) {
        std::string error =
            "--omit-field: \"" + std::string(*text) + "\" is not a notification field (";
        for (std::string_view field : kNotificationFields) {
          error += field;
          error += field == kNotificationFields.back() ? ")" : ", ";
        }
        return text::Failure{std::move(error)};
      }
      options.omit_field = std::string(*text);
    } else {
      return text::Failure{"unknown argument \"" + std::string(arg) + "\""};
    }
  }
  return options;
}

}  // namespace sandbox
