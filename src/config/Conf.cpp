#include "config/Conf.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>

#include "platform/console.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"

namespace {

constexpr std::string_view kKeySeparator = "=========";
constexpr size_t kLineBufferSize = 4096;

// White space beyond ASCII, UTF-8 encoded: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. The byte-order mark U+FEFF is not white space.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first bytes that the wide spaces start with.
bool IsWideSpaceLead(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte == 0xC2 || byte == 0xE1 || byte == 0xE2 || byte == 0xE3;
}

// Length of the white-space character at the start of text, 0 if there is none.
size_t LeadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.front())) return 1;
  if (!IsWideSpaceLead(text.front())) return 0;
  for (std::string_view space : kWideSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

// Length of the white-space character at the end of text, 0 if there is none.
size_t TrailingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.back())) return 1;
  // Every wide space ends in a continuation byte, and starts where its length puts it.
  if ((static_cast<unsigned char>(text.back()) & 0xC0) != 0x80) return 0;
  const bool may_be_two =
      text.size() >= 2 && static_cast<unsigned char>(text[text.size() - 2]) == 0xC2;
  const bool may_be_three = text.size() >= 3 && IsWideSpaceLead(text[text.size() - 3]);
  if (!may_be_two && !may_be_three) return 0;
  for (std::string_view space : kWideSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

std::string_view Trim(std::string_view text) {
  while (size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

// Where a trailing comment starts: a tab or space followed by "#" or "//". The marks are looked
// for first, as they are rare in a value.
size_t TrailingCommentStart(std::string_view value) {
  size_t hash = value.find('#', 1);
  size_t slash = value.find('/', 1);
  while (hash != std::string_view::npos || slash != std::string_view::npos) {
    size_t at = std::min(hash, slash);
    bool mark = at == hash || (at + 1 < value.size() && value[at + 1] == '/');
    if (mark && (value[at - 1] == ' ' || value[at - 1] == '\t')) return at - 1;
    if (at == hash)
      hash = value.find('#', at + 1);
    else
      slash = value.find('/', at + 1);
  }
  return std::string_view::npos;
}

void HandleLine(Config& config, std::string_view raw_line) {
  std::string_view line = Trim(raw_line);
  if (line.starts_with('#')) return;

  if (size_t open = line.find('['); open != std::string_view::npos) {
    size_t close = line.rfind(']');
    if (close != std::string_view::npos && close >= open + 2) {
      config.strcet = Trim(line.substr(open + 1, close - open - 1));
      return;
    }
  }
  if (config.strcet.empty()) return;

  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view key = Trim(line.substr(0, equals));
  if (key.empty()) return;

  std::string_view value = Trim(line.substr(equals + 1));
  value = value.substr(0, TrailingCommentStart(value));
  if (value.empty()) return;  // an earlier value under this key stays
  value = Trim(value);

  std::string composite;
  composite.reserve(config.strcet.size() + kKeySeparator.size() + key.size());
  composite += config.strcet;
  composite += kKeySeparator;
  composite += key;
  config.Mymap.insert_or_assign(std::move(composite), value);
}

// Hands each line to handle_line without its line feed (and a carriage return just before it).
// read_at(offset, buffer) gives the bytes from offset on: a count, 0 at the end, negative on an
// error. A line longer than the buffer comes in buffer-sized pieces; a piece never ends in a
// carriage return, which is kept for the next piece so that a split CR LF still goes together.
template <class ReadAt, class LineHandler>
std::error_code ForEachLine(ReadAt&& read_at, LineHandler&& handle_line) {
  std::array<char, kLineBufferSize> buffer;
  size_t begin = 0;  // unread bytes are buffer[begin, end)
  size_t end = 0;
  std::uint64_t offset = 0;
  bool at_end_of_file = false;
  for (;;) {
    std::string_view pending(buffer.data() + begin, end - begin);
    if (size_t newline = pending.find('\n'); newline != std::string_view::npos) {
      std::string_view line = pending.substr(0, newline);
      if (line.ends_with('\r')) line.remove_suffix(1);
      handle_line(line);
      begin += newline + 1;
      continue;
    }
    if (at_end_of_file) {
      if (!pending.empty()) handle_line(pending);
      return {};
    }
    if (pending.size() == buffer.size()) {
      if (pending.ends_with('\r')) pending.remove_suffix(1);
      handle_line(pending);
      begin += pending.size();
      continue;
    }
    std::memmove(buffer.data(), pending.data(), pending.size());
    begin = 0;
    end = pending.size();
    std::int64_t count = read_at(offset, std::span(buffer).subspan(end));
    if (count < 0) return platform::LastSystemError();
    if (count == 0) at_end_of_file = true;
    offset += static_cast<std::uint64_t>(count);
    end += static_cast<size_t>(count);
  }
}

// "Config::InitConfig" from a compiler's full function signature.
std::string_view ShortFunctionName(std::string_view signature) {
  signature = signature.substr(0, signature.find('('));
  if (size_t space = signature.rfind(' '); space != std::string_view::npos)
    signature.remove_prefix(space + 1);
  return signature;
}

// The source path from the project's src/ directory on.
std::string_view ShortFileName(std::string_view file) {
  if (size_t src = file.rfind("src/"); src != std::string_view::npos) file.remove_prefix(src);
  return file;
}

std::string TraceLine(const std::source_location& where) {
  std::string line(ShortFunctionName(where.function_name()));
  line += " (";
  line += ShortFileName(where.file_name());
  line += ':';
  line += std::to_string(where.line());
  line += ")\n";
  return line;
}

// Ends the process as a failed start-up: the message, a blank line, where it stopped; status 2.
[[noreturn]] void Panic(std::string_view message, const std::source_location& where,
                        const std::source_location& caller) {
  std::string text = "panic: ";
  text += message;
  text += "\n\n";
  text += TraceLine(where);
  text += TraceLine(caller);
  platform::WriteStderr(text);
  std::exit(2);
}

}  // namespace

void Config::InitConfig(const std::string& path, std::source_location caller) {
  Mymap.clear();
  auto opened = platform::File::Open(path);
  if (!opened)
    Panic("open " + path + ": " + platform::ErrorText(opened.error()),
          std::source_location::current(), caller);
  std::unique_ptr<platform::File> file = std::move(*opened);
  std::error_code error =
      ForEachLine([&file](std::uint64_t offset,
                          std::span<char> buffer) { return file->ReadAt(offset, buffer); },
                  [this](std::string_view line) { HandleLine(*this, line); });
  file.reset();
  if (error)
    Panic("read " + path + ": " + platform::ErrorText(error), std::source_location::current(),
          caller);
}

void Config::InitConfigFromText(std::string_view text) {
  Mymap.clear();
  // Through the same buffer as a file, so that long lines come in the same pieces.
  ForEachLine(
      [text](std::uint64_t offset, std::span<char> buffer) -> std::int64_t {
        if (offset >= text.size()) return 0;
        std::string_view rest = text.substr(static_cast<size_t>(offset), buffer.size());
        std::memcpy(buffer.data(), rest.data(), rest.size());
        return static_cast<std::int64_t>(rest.size());
      },
      [this](std::string_view line) { HandleLine(*this, line); });
}

std::string Config::Read(std::string_view node, std::string_view key) const {
  std::string composite(node);
  composite += kKeySeparator;
  composite += key;
  auto it = Mymap.find(composite);
  return it == Mymap.end() ? std::string() : it->second;
}
