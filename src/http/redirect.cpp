/*
 * Builds redirect answers and the escaping they need. Redirect escapes location only for the HTML
 * body; the header takes it as given, so a caller encodes the pieces first, with EscapePath for a
 * decoded path and HeaderSafeQuery for a raw query.
 */
#include "http/redirect.hpp"

#include "text/hex.hpp"

namespace http {
namespace {

// "%" and "?" are not in the set, so a literal percent sign in a decoded path is encoded and a "?"
// cannot begin a query.
bool IsPathChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '$':
    case '&':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapePath(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (unsigned char c : path) {
    if (IsPathChar(c)) {
      escaped += static_cast<char>(c);
    } else {
      text::AppendPercentEscape(escaped, c);
    }
  }
  return escaped;
}

std::string HeaderSafeQuery(std::string_view query) {
  std::string safe;
  for (unsigned char c : query) {
    // "%" passes through, so escapes already in the query are not encoded twice: a%20b stays as it
    // is, while a raw space is escaped.
    if (c <= 0x20 || c >= 0x7f) {
      text::AppendPercentEscape(safe, c);
    } else {
      safe += static_cast<char>(c);
    }
  }
  return safe;
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void Redirect(Response& res, const Request& req, std::string_view location, unsigned status) {
  res.headers.Set("Location", location);
  res.status = status;
  // HEAD gets GET's body too: the layer sends its length alone, which must be GET's.
  if (req.method == "GET" || req.method == "HEAD") {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.body =
        "<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(status)) + "</a>.\n\n";
  }
}

}  // namespace http
