#pragma once
// Shared by the fuzzers: a fixture tree to run in, standard output and error caught in memory,
// and a splitter that turns leading input bytes into chunk boundaries.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace fuzz {

// Where the replay driver reports, when it runs the fuzzer instead of libFuzzer; -1 otherwise.
inline int& ReportFd() {
  static int fd = -1;
  return fd;
}

// Stops the run with a message; libFuzzer saves the input that got here. Standard error may be
// captured, so the message goes where the sanitizers report.
[[noreturn]] inline void Fail(const std::string& what) {
  std::string message = "fuzz check failed: " + what + "\n";
  if (ReportFd() >= 0) {
    [[maybe_unused]] auto ignored = ::write(ReportFd(), message.data(), message.size());
  } else if (__sanitizer_report_error_summary != nullptr) {
    __sanitizer_report_error_summary(message.c_str());
  } else {
    std::fputs(message.c_str(), stderr);
  }
  std::abort();
}

// what is the message, or a function that makes it: a message built from the input is made only
// when the check fails, not on every input that passes.
template <class What>
inline void Check(bool condition, What&& what) {
  if (condition) return;
  if constexpr (std::is_invocable_v<What>)
    Fail(what());
  else
    Fail(what);
}

// Points descriptors 1 and 2 at memory files for the life of the process. libFuzzer is told to
// keep its own output (and the sanitizers') on a copy of the real standard error.
class CapturedStreams {
 public:
  struct Output {
    std::string out;
    std::string err;
  };

  CapturedStreams()
      : out_{Capture(STDOUT_FILENO, "stdout")}, err_{Capture(STDERR_FILENO, "stderr")} {}

  // What each stream got since the last Take (or since the start). The files are emptied only
  // once they grow past a size, not on every input: that costs four system calls per input.
  Output Take() { return {TakeNew(out_), TakeNew(err_)}; }

 private:
  struct Stream {
    int fd;
    off_t start = 0;  // where what has not been taken yet begins
  };
  static constexpr off_t kEmptyPast = 1 << 20;

  static Stream Capture(int target, const char* name) {
    int fd = ::memfd_create(name, 0);
    if (fd < 0 || ::dup2(fd, target) < 0) std::abort();
    ::close(fd);
    return {target};
  }
  static std::string TakeNew(Stream& stream) {
    std::string text;
    struct stat status;
    if (::fstat(stream.fd, &status) != 0) std::abort();
    if (status.st_size > stream.start) {
      text.resize(static_cast<size_t>(status.st_size - stream.start));
      for (size_t at = 0; at < text.size();) {
        ssize_t got = ::pread(stream.fd, text.data() + at, text.size() - at,
                              stream.start + static_cast<off_t>(at));
        if (got <= 0) std::abort();
        at += static_cast<size_t>(got);
      }
    }
    stream.start = status.st_size;
    if (stream.start > kEmptyPast) {
      if (::ftruncate(stream.fd, 0) != 0 || ::lseek(stream.fd, 0, SEEK_SET) != 0) std::abort();
      stream.start = 0;
    }
    return text;
  }
  Stream out_;
  Stream err_;
};

// libFuzzer must not write to the descriptors the fuzzer captures: ask it for -close_fd_mask=3,
// which moves its output and the sanitizers' reports to a copy of standard error.
inline void KeepFuzzerOutputApart(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char flag[] = "-close_fd_mask=3";
  args.push_back(flag);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

// For a fuzzer that works in a directory of its own: libFuzzer's paths (corpus directories,
// dictionary, where crash inputs go) made absolute first, so they keep naming the same places.
inline void AbsolutePathArguments(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  const std::string here = std::filesystem::current_path().string() + "/";
  bool has_artifact_prefix = false;
  texts.push_back((*argv)[0]);
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (!arg.starts_with("-")) {
      arg = std::filesystem::absolute(arg).string();
    } else {
      for (const char* flag : {"-dict=", "-artifact_prefix=", "-exact_artifact_path=",
                               "-merge_control_file=", "-features_dir=", "-seed_inputs="}) {
        if (arg.starts_with(flag) && arg.size() > std::strlen(flag) &&
            arg[std::strlen(flag)] != '/')
          arg = flag + here + arg.substr(std::strlen(flag));
      }
      has_artifact_prefix = has_artifact_prefix || arg.starts_with("-artifact_prefix=");
    }
    texts.push_back(arg);
  }
  if (!has_artifact_prefix) texts.push_back("-artifact_prefix=" + here);
  for (std::string& text : texts) args.push_back(text.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = args.data();
}

// Files (relative path -> content; a name ending in "/" is a directory) under a fresh temporary
// directory, removed with the object.
class TempTree {
 public:
  explicit TempTree(const std::map<std::string, std::string>& files) {
    std::string pattern = (std::filesystem::temp_directory_path() / "paydesk-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const auto& [name, content] : files) {
      std::filesystem::path path = root_ / name;
      if (name.back() == '/') {
        std::filesystem::create_directories(path);
        continue;
      }
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << content;
    }
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Reads a count of cut points from the front of the input and cuts the rest there.
inline std::vector<std::string_view> SplitByLeadingBytes(std::string_view input) {
  std::vector<std::string_view> chunks;
  if (input.empty()) return chunks;
  std::size_t cuts = static_cast<unsigned char>(input[0]) % 8;
  input.remove_prefix(1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < cuts && input.size() >= 2; ++i) {
    sizes.push_back(static_cast<unsigned char>(input[0]) * 256u +
                    static_cast<unsigned char>(input[1]));
    input.remove_prefix(2);
  }
  for (std::size_t size : sizes) {
    std::size_t take = input.empty() ? 0 : size % (input.size() + 1);
    chunks.push_back(input.substr(0, take));
    input.remove_prefix(take);
  }
  chunks.push_back(input);
  return chunks;
}

}  // namespace fuzz
