/*
 * Computes console input modes by bit arithmetic: WithoutSelectionModes turns 0x0060 into 0x0080,
 * RestoringMode into 0x00e0.
 */
#include "platform/console_window.hpp"

namespace platform {

std::uint32_t WithoutSelectionModes(std::uint32_t mode) {
  return (mode & ~(kInsertMode | kQuickEditMode)) | kExtendedFlags;
}

std::uint32_t RestoringMode(std::uint32_t mode) { return mode | kExtendedFlags; }

}  // namespace platform
