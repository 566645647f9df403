/*
 * Does nothing on Windows, so callers need no platform check.
 */
#include "platform/memory.hpp"

namespace platform {

void ReturnFreedMemoryPromptly() {}

}  // namespace platform
