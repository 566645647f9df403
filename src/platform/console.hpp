#pragma once
// Console output: the program's own lines on standard output, the HTTP layer's on standard error.
// Each line goes out whole in one write, so that lines of concurrent handlers never interleave;
// under load, several whole lines may share a write.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Writes the items joined by one space, then a line feed, to standard output in one write,
// before any line handed over later.
void ConsoleLine(std::initializer_list<std::string_view> items);
inline void ConsoleLine(std::string_view text) { ConsoleLine({text}); }

// The items joined by one space, then a line feed: the text of one console line.
std::string JoinConsoleItems(std::initializer_list<std::string_view> items);
// The same text written at out, which has room for ConsoleLineSize(items) bytes; returns its end.
char* JoinConsoleItems(std::initializer_list<std::string_view> items, char* out);
std::size_t ConsoleLineSize(std::initializer_list<std::string_view> items);

// The text with each control byte (below 0x20, and 0x7f) written as a visible escape ("\n", "\r",
// "\t", else "\x1b" and the like), all else unchanged: text from a request printed this way
// cannot end a line early or write a line of its own.
std::string VisibleControlBytes(std::string_view text);

// Writes text to standard error unchanged, in one write.
void WriteStderr(std::string_view text);

}  // namespace platform
