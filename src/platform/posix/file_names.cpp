#include "platform/file_names.hpp"

namespace platform {

// ':', trailing dots and spaces, and device-like names are ordinary names here.
bool IsPlainFileName(std::string_view) { return true; }

}  // namespace platform
