/*
 * Takes selection modes off console input while a SelectionModesOff lives, provided that standard
 * output is a console too.
 */
#include "platform/console_window.hpp"

#include <windows.h>

namespace platform {

SelectionModesOff::SelectionModesOff() {
  DWORD output_mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &output_mode)) return;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
  if (!::SetConsoleMode(input, WithoutSelectionModes(mode))) return;
  // Set only once the mode has changed, so that the destructor restores nothing otherwise.
  input_ = input;
  mode_ = mode;
}

SelectionModesOff::~SelectionModesOff() {
  if (input_ != nullptr) ::SetConsoleMode(input_, RestoringMode(mode_));
}

}  // namespace platform
