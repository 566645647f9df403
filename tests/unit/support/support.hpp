#pragma once
// What the unit tests share: standard output captured, credentials set for a test, requests built.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/credentials.hpp"
#include "http/request.hpp"

// Captures what the code under test writes to file descriptor 1 (console lines go there with
// write(2), bypassing std::cout), for the lifetime of the object or until Take().

class StdoutCapture {
 public:
  StdoutCapture() : path_(ScratchPath()), file_(std::fopen(path_.string().c_str(), "w+b")) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), STDOUT_FILENO) < 0)
      throw std::runtime_error("cannot redirect standard output");
  }
  ~StdoutCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // What was written so far, capturing on.
  std::string Peek() const {
    std::ifstream file(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Stops capturing and returns everything written meanwhile.
  std::string Take() {
    Restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  // A name of its own: the Windows C runtime's tmpfile() names collide between test processes.
  static std::filesystem::path ScratchPath() {
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           ("paydesk-stdout-" + std::to_string(random()) + std::to_string(random()));
  }

  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::filesystem::path path_;
  std::FILE* file_;
  int saved_ = -1;
};

// Sets the process-wide credentials for the lifetime of the object, then puts back what was there.
class ScopedCredentials {
 public:
  ScopedCredentials(std::string id, std::string key) : saved_id_(appid), saved_key_(appkey) {
    appid = std::move(id);
    appkey = std::move(key);
  }
  ~ScopedCredentials() {
    appid = std::move(saved_id_);
    appkey = std::move(saved_key_);
  }
  ScopedCredentials(const ScopedCredentials&) = delete;
  ScopedCredentials& operator=(const ScopedCredentials&) = delete;

 private:
  std::string saved_id_, saved_key_;
};

inline http::Request MakeRequest(std::string method, std::string target, int version = 11,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.version = version;
  for (const auto& [name, value] : headers) req.headers.Add(name, value);
  return req;
}
