#pragma once
// Names that a file system takes as something other than the file of that very name.
#include <string_view>

namespace platform {

// True when this platform's file system opens element, one element of a path (no separators),
// as the file of exactly that name: not a stream of a file, a device, or a name the system first
// rewrites. Every name passes on POSIX.
bool IsPlainFileName(std::string_view element);

// The Windows rule, on any platform: false for an element holding ':' (a stream, "a.txt:x" or
// "a.txt::$DATA"), one ending in '.' or ' ' (Win32 drops those, so "a.html." opens a.html), and
// a device name, in any case, alone or before an extension: CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// COM and LPT with a superscript 1, 2 or 3, CONIN$ and CONOUT$. The empty element passes.
bool IsPlainWindowsFileName(std::string_view element);

}  // namespace platform
