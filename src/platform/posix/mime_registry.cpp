/*
 * Collects extension and type pairs from the usual mime.types locations into one list. Files are
 * read in table order and nothing is merged, so an extension named twice appears twice.
 */
#include "platform/mime_registry.hpp"

#include <fstream>
#include <sstream>

namespace platform {
namespace {

constexpr const char* kMimeTypeFiles[] = {
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types",
};

// A mime.types file: lines of a type followed by its extensions; "#" starts a comment.
void ReadMimeTypesFile(const char* path, std::vector<ContentTypeRegistration>& out) {
  // A file that is absent leaves the stream failed, so the loop never runs and adds nothing.
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type) || type[0] == '#') continue;
    std::string extension;
    while (fields >> extension) {
      if (extension[0] == '#') break;
      // "text/html html htm" adds ".html" and ".htm"; a type without extensions adds nothing.
      out.push_back({"." + extension, type});
    }
  }
}

}  // namespace

std::vector<ContentTypeRegistration> RegisteredContentTypes() {
  std::vector<ContentTypeRegistration> registrations;
  for (const char* path : kMimeTypeFiles) ReadMimeTypesFile(path, registrations);
  return registrations;
}

}  // namespace platform
