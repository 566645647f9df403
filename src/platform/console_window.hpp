#pragma once
// A console window's selection: with QuickEdit on (Windows' default), a click in the window starts
// a selection, and every write to the console waits until it ends. A server's console turns it
// off; text is still copied with the window menu's Mark (docs/windows.md).
#include <cstdint>

namespace platform {

// Console input mode bits, as Windows defines them.
inline constexpr std::uint32_t kInsertMode = 0x0020;
inline constexpr std::uint32_t kQuickEditMode = 0x0040;
inline constexpr std::uint32_t kExtendedFlags = 0x0080;  // without it the two above are ignored

// The input mode with QuickEdit and insert mode off, all else kept.
std::uint32_t WithoutSelectionModes(std::uint32_t mode);
// The mode that sets mode back, its selection modes included.
std::uint32_t RestoringMode(std::uint32_t mode);

// While one lives, where standard output is a console window, its QuickEdit and insert mode are
// off; they are set back as it goes. Elsewhere it does nothing.
class SelectionModesOff {
 public:
  SelectionModesOff();
  ~SelectionModesOff();
  SelectionModesOff(const SelectionModesOff&) = delete;
  SelectionModesOff& operator=(const SelectionModesOff&) = delete;

 private:
  void* input_ = nullptr;   // the console's input, where its mode was changed
  std::uint32_t mode_ = 0;  // the mode it had
};

}  // namespace platform
