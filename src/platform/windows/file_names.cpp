/*
 * Hands the name to IsPlainWindowsFileName and returns its answer unchanged.
 */
#include "platform/file_names.hpp"

namespace platform {

bool IsPlainFileName(std::string_view element) { return IsPlainWindowsFileName(element); }

}  // namespace platform
