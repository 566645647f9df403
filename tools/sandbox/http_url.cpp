#include "sandbox/http_url.hpp"

#include <charconv>

#include "text/ascii.hpp"
#include "text/hex.hpp"

namespace sandbox {

text::Result<HttpUrl> ParseHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) {
      return text::Failure{"the address holds a space, a control byte or a non-ASCII byte"};
    }
  }
  if (url.size() < kScheme.size() ||
      !text::EqualsIgnoreCase(url.substr(0, kScheme.size()), kScheme)) {
    return text::Failure{"the address does not start with http://"};
  }
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find('#'));
  size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  if (authority.find('@') != std::string_view::npos) {
    return text::Failure{"the address carries user information"};
  }
  std::string_view host = authority;
  std::string_view port_text;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return text::Failure{"the address has an unclosed \"[\""};
    }
    std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return text::Failure{"the address has text after \"]\""};
      }
      port_text = after.substr(1);
    }
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    port_text = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) {
    return text::Failure{"the address has no host"};
  }
  HttpUrl parsed;
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [end, parse_error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (parse_error != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
      return text::Failure{"the address has a bad port"};
    }
    parsed.port = static_cast<std::uint16_t>(port);
  }
  parsed.host = std::string(host);
  parsed.authority = std::string(authority);
  parsed.target = target.empty()          ? "/"
                  : target.front() == '?' ? "/" + std::string(target)
                                          : std::string(target);
  return parsed;
}

std::vector<boost::asio::ip::address> LoopbackAddresses(std::string_view host) {
  namespace ip = boost::asio::ip;
  if (text::EqualsIgnoreCase(host, "localhost"))
    return {ip::make_address_v4("127.0.0.1"), ip::make_address_v6("::1")};
  boost::system::error_code error;
  ip::address address = ip::make_address(std::string(host), error);
  if (error) return {};
  // Some systems' parsers also take forms such as "127.1" or "2130706433"; only the dotted quad
  // counts here, as it does for inet_pton on POSIX.
  if (address.is_v4() && address.to_string() != host) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  if (address.is_v6() && address.to_v6().scope_id() != 0) return {};
  if (!address.is_loopback()) return {};
  return {address};
}

std::string UrlEncode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      text::AppendPercentEscape(encoded, c);
    }
  }
  return encoded;
}

std::string FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string encoded;
  for (const auto& [name, value] : pairs) {
    if (!encoded.empty()) encoded += '&';
    encoded += UrlEncode(name);
    encoded += '=';
    encoded += UrlEncode(value);
  }
  return encoded;
}

std::string WithQueryParameter(std::string_view url, std::string_view name,
                               std::string_view value) {
  size_t fragment = url.find('#');
  std::string_view base = url.substr(0, fragment);
  std::string result(base);
  if (base.find('?') == std::string_view::npos) {
    result += '?';
  } else if (base.back() != '?' && base.back() != '&') {
    result += '&';
  }
  result += UrlEncode(name) + "=" + UrlEncode(value);
  if (fragment != std::string_view::npos) result += url.substr(fragment);
  return result;
}

}  // namespace sandbox
