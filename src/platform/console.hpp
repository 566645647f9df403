#pragma once
// Console output: the program's own lines on standard output, the HTTP layer's on standard error.
// Each stream has a writer thread of its own (platform/console_stream.hpp): a line goes out
// whole, and the lines of one request in one write.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console_stream.hpp"

namespace platform {

// How many bytes of lines wait in each stream's buffer at most (console_stream.hpp).
inline constexpr std::size_t kConsoleBufferBytes = 4 * 1024 * 1024;

// The two streams; their writers start with the first line.
ConsoleStream& StandardOutput();
ConsoleStream& StandardError();

// Writes the items joined by one space, then a line feed, to standard output, after every line
// handed over before: kept with the request where the thread holds one (HoldLines), else
// returning once it is written.
void ConsoleLine(std::initializer_list<std::string_view> items);
inline void ConsoleLine(std::string_view text) { ConsoleLine({text}); }

// Writes text to standard error unchanged, as ConsoleLine does to standard output.
void WriteStderr(std::string_view text);

// Returns once every line handed to either stream is written.
void FlushConsole();

// A request's console lines: kept while it runs, then where they end on each stream.
struct HeldLines {
  std::string out;  // for standard output, not yet handed over
  std::string err;  // for standard error
  std::uint64_t out_end = 0;
  std::uint64_t err_end = 0;

  bool Written() const {
    return StandardOutput().IsWritten(out_end) && StandardError().IsWritten(err_end);
  }
};

// While one lives on a thread, the lines printed there are kept in held; as it goes they are
// handed over, so that they are written, and in order, whatever then becomes of the request, or,
// with kKeep, left in held for the caller to hand over. The thread never waits for the console
// meanwhile.
class HoldLines {
 public:
  enum Handover { kAtEnd, kKeep };
  explicit HoldLines(HeldLines& held, Handover handover = kAtEnd);
  ~HoldLines();
  HoldLines(const HoldLines&) = delete;
  HoldLines& operator=(const HoldLines&) = delete;

 private:
  HeldLines& held_;
  HeldLines* outer_;
  Handover handover_;
};

// The items joined by one space, then a line feed: the text of one console line.
std::string JoinConsoleItems(std::initializer_list<std::string_view> items);
// The same text written at out, which has room for ConsoleLineSize(items) bytes; returns its end.
char* JoinConsoleItems(std::initializer_list<std::string_view> items, char* out);
std::size_t ConsoleLineSize(std::initializer_list<std::string_view> items);

// The text with each control byte (below 0x20, and 0x7f) written as a visible escape ("\n", "\r",
// "\t", else "\x1b" and the like), all else unchanged: text from a request printed this way
// cannot end a line early or write a line of its own.
std::string VisibleControlBytes(std::string_view text);

}  // namespace platform
