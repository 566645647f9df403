/*
 * Turns lists of text items into whole console lines and hands them to the stream writers. A line
 * printed while a HoldLines lives on the thread is appended to its HeldLines; with none, it goes
 * through WriteNow, which blocks until it is written. As a holder ends it reinstates the outer
 * one, then hands over both texts unless told to keep them. ConsoleLineSize and JoinConsoleItems
 * must agree byte for byte, as the first sizes the buffer the second fills.
 */
#include "platform/console.hpp"

#include <cstring>
#include <string>

#include "platform/console_sinks.hpp"
#include "text/hex.hpp"

namespace platform {
namespace {

thread_local HeldLines* held_here = nullptr;  // by the innermost HoldLines of the thread

// Hands a line over where no request holds the thread's lines, and waits for it.
void WriteNow(ConsoleStream& stream, std::string line) { stream.AwaitWritten(stream.Hand(line)); }

}  // namespace

// Made once and never destroyed: lines may be handed over until the process ends.
ConsoleStream& StandardOutput() {
  static ConsoleStream& stream =
      *new ConsoleStream(WriteStdoutBytes, kConsoleBufferBytes, TryWriteStdoutBytes);
  return stream;
}

ConsoleStream& StandardError() {
  static ConsoleStream& stream =
      *new ConsoleStream(WriteStderrBytes, kConsoleBufferBytes, TryWriteStderrBytes);
  return stream;
}

HoldLines::HoldLines(HeldLines& held, Handover handover)
    : held_(held), outer_(held_here), handover_(handover) {
  held_here = &held;
}

HoldLines::~HoldLines() {
  held_here = outer_;
  if (handover_ == kKeep) return;
  // An empty text leaves its end position alone; the initial 0 already counts as written.
  if (!held_.out.empty()) held_.out_end = StandardOutput().Hand(held_.out);
  if (!held_.err.empty()) held_.err_end = StandardError().Hand(held_.err);
}

void ConsoleLine(std::initializer_list<std::string_view> items) {
  const std::size_t size = ConsoleLineSize(items);
  if (held_here != nullptr) {
    std::string& out = held_here->out;
    const std::size_t start = out.size();
    out.resize(start + size);
    JoinConsoleItems(items, out.data() + start);
    return;
  }
  WriteNow(StandardOutput(), JoinConsoleItems(items));
}

void WriteStderr(std::string_view text) {
  if (held_here != nullptr) {
    held_here->err.append(text);
    return;
  }
  WriteNow(StandardError(), std::string(text));
}

void FlushConsole() {
  StandardOutput().Flush();
  StandardError().Flush();
}

std::size_t ConsoleLineSize(std::initializer_list<std::string_view> items) {
  // Items "ab" and "c" give 2 + 2 + 1 = 5, the length of "ab c" and its line feed; no items still
  // need 1.
  std::size_t size = items.size() == 0 ? 1 : items.size();  // the spaces and the line feed
  for (auto item : items) size += item.size();
  return size;
}

char* JoinConsoleItems(std::initializer_list<std::string_view> items, char* out) {
  bool first = true;
  for (auto item : items) {
    if (!first) *out++ = ' ';
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!item.empty()) std::memcpy(out, item.data(), item.size());
    out += item.size();
    first = false;
  }
  *out++ = '\n';
  return out;
}

std::string JoinConsoleItems(std::initializer_list<std::string_view> items) {
  std::string line(ConsoleLineSize(items), '\0');
  JoinConsoleItems(items, line.data());
  return line;
}

std::string VisibleControlBytes(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, pass unchanged where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      visible += c;
    } else if (c == '\n') {
      visible += "\\n";
    } else if (c == '\r') {
      visible += "\\r";
    } else if (c == '\t') {
      visible += "\\t";
    } else {
      visible += "\\x";
      text::AppendHex(visible, byte);
    }
  }
  return visible;
}

}  // namespace platform
