/*
 * Checks a host and optional port against the URI grammar without resolving or changing anything.
 * IsValidHost splits the text at the closing bracket or, without brackets, at the first colon,
 * hands the host part to the matching helper and checks the port itself. The helpers must match
 * their whole input, not just a prefix.
 */
#include "http/host.hpp"

#include <algorithm>
#include <cstddef>

#include "text/hex.hpp"

namespace http {
namespace {

bool IsUnreservedOrSubDelim(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name; an IPv4 address is one too.
bool IsRegName(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: "a%4" fails here before anything past its end is
      // read.
      if (i + 2 >= text.size() || !text::IsHexDigit(text[i + 1]) || !text::IsHexDigit(text[i + 2]))
        return false;
      i += 2;
    } else if (!IsUnreservedOrSubDelim(text[i])) {
      return false;
    }
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool IsIpv4Address(std::string_view text) {
  for (int octet = 0; octet < 4; ++octet) {
    if (octet != 0) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Up to four digits are taken, so that "1234" is seen as too long below, while value stays
    // small enough not to overflow.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
    // A lone "0" passes, but "01" does not.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
  }
  return text.empty();
}

// Groups of one to four hex digits separated by ":", at most one "::" standing for one or more
// zero groups, an IPv4 address allowed as the last two groups.
bool IsIpv6Address(std::string_view text) {
  std::size_t groups = 0;
  bool elided = false;
  if (text.starts_with("::")) {
    elided = true;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return false;
  }
  while (!text.empty()) {
    std::size_t end = text.find(':');
    std::string_view group = text.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!IsIpv4Address(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 ||
        !std::all_of(group.begin(), group.end(), text::IsHexDigit))
      return false;
    ++groups;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    // The colon that ended the group is already gone, so another one here makes a "::". In "1::"
    // it leaves the text empty, which ends the loop with one group counted.
    if (text.starts_with(":")) {
      if (elided) return false;
      elided = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return false;  // a single trailing ":"
    }
  }
  // The "::" stands for at least one group, so at most seven may be written beside it; without it
  // all eight must be.
  return elided ? groups <= 7 : groups == 8;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool IsIpvFuture(std::string_view text) {
  // The shortest form has four characters, as in "v1.a".
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  std::size_t dot = text.find('.', 1);
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
  std::string_view version = text.substr(1, dot - 1);
  std::string_view rest = text.substr(dot + 1);
  return std::all_of(version.begin(), version.end(), text::IsHexDigit) &&
         std::all_of(rest.begin(), rest.end(),
                     [](char c) { return c == ':' || IsUnreservedOrSubDelim(c); });
}

}  // namespace

bool IsValidHost(std::string_view text) {
  std::size_t port_start = 0;
  if (text.starts_with("[")) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = text.substr(1, close - 1);
    if (!IsIpv6Address(literal) && !IsIpvFuture(literal)) return false;
    port_start = close + 1;
  } else {
    // Without a colon, find gives npos, which min turns into the text's length, leaving the port
    // empty. An IPv6 address without brackets fails: "::1" splits into an empty name and a port
    // with a second colon.
    port_start = std::min(text.find(':'), text.size());
    if (!IsRegName(text.substr(0, port_start))) return false;
  }
  std::string_view port = text.substr(port_start);
  if (port.empty()) return true;
  // A colon with no digits after it passes, and the port's numeric range is not checked.
  return port[0] == ':' &&
         std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace http
