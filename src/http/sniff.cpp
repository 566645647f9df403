#include "http/sniff.hpp"

namespace http {
namespace {
bool IsBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}
}  // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  for (unsigned char b : data)
    if (IsBinaryByte(b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace http
