#pragma once
// Names that a file system takes as something other than the file of that very name.
#include <string>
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

// path in the "\\?\" form that Win32 passes to the file system as it is, without its length
// limit: a relative path joined to working_directory, "C:\x" as "\\?\C:\x", "\\server\share\x"
// as "\\?\UNC\server\share\x", either separator, repeated ones as one. A path already in that
// form, and one that the usual normalisation would change ("." or ".." elements, trailing dots
// or spaces, a rooted path without a drive, "C:x"), comes back as it is, for the usual rules.
std::string LongWindowsPath(std::string_view working_directory, std::string_view path);

}  // namespace platform
