#include "platform/console_window.hpp"

namespace platform {

// A terminal's selection does not hold up the program's writes.
SelectionModesOff::SelectionModesOff() = default;
SelectionModesOff::~SelectionModesOff() = default;

}  // namespace platform
