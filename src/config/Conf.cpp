#include "config/Conf.hpp"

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

// Length of the white-space character at the start of text, 0 if there is none.
size_t LeadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.front())) return 1;
  for (std::string_view space : kWideSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

// Length of the white-space character at the end of text, 0 if there is none.
size_t TrailingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.back())) return 1;
  for (std::string_view space : kWideSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

std::string_view Trim(std::string_view text) {
  while (size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

// Where a trailing comment starts: a tab or space followed by "#" or "//".
size_t TrailingCommentStart(std::string_view value) {
  for (size_t i = 0; i + 1 < value.size(); ++i) {
    if (value[i] != ' ' && value[i] != '\t') continue;
    std::string_view rest = value.substr(i + 1);
    if (rest.starts_with('#') || rest.starts_with("//")) return i;
  }
  return std::string_view::npos;
}

void HandleLine(Config& config, std::string_view raw_line) {
  std::string_view line = Trim(raw_line);
  if (line.starts_with('#')) return;

  size_t open = line.find('[');
  size_t close = line.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open + 2) {
    config.strcet = Trim(line.substr(open + 1, close - open - 1));
    return;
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

  std::string composite = config.strcet;
  composite += kKeySeparator;
  composite += key;
  config.Mymap[std::move(composite)] = std::string(value);
}

// Hands each line of file to handle_line without its line feed (and a carriage return just before
// it). A line longer than the buffer comes in buffer-sized pieces; a piece never ends in a
// carriage return, which is kept for the next piece so that a split CR LF still goes together.
template <class LineHandler>
std::error_code ForEachLine(const platform::File& file, LineHandler&& handle_line) {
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
    std::int64_t count = file.ReadAt(offset, std::span(buffer).subspan(end));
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
      ForEachLine(*file, [this](std::string_view line) { HandleLine(*this, line); });
  file.reset();
  if (error)
    Panic("read " + path + ": " + platform::ErrorText(error), std::source_location::current(),
          caller);
}

std::string Config::Read(std::string_view node, std::string_view key) const {
  std::string composite(node);
  composite += kKeySeparator;
  composite += key;
  auto it = Mymap.find(composite);
  return it == Mymap.end() ? std::string() : it->second;
}
