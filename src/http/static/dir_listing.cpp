#include "http/static/dir_listing.hpp"

#include <algorithm>

#include "http/redirect.hpp"

namespace http {

std::string RelativeReference(std::string_view name) {
  std::string escaped = EscapePath(name);
  size_t colon = escaped.find(':');
  if (colon != std::string::npos && escaped.find('/') > colon) escaped.insert(0, "./");
  return escaped;
}

std::string DirectoryListing(std::vector<platform::DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
              return a.name < b.name;  // std::string compares as unsigned bytes
            });
  std::string html = "<pre>\n";
  for (const auto& entry : entries) {
    std::string name = entry.name;
    if (entry.is_directory) name += '/';
    // The reference is HTML-escaped too: "&" is a path character but starts a character
    // reference in an attribute.
    html +=
        "<a href=\"" + HtmlEscape(RelativeReference(name)) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  html += "</pre>\n";
  return html;
}

}  // namespace http
