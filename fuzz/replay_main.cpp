// Runs a fuzzer's entry point once over each file given (directories: each file in them), so that
// builds without libFuzzer replay the corpus and the kept crash inputs as a test.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

int main(int argc, char** argv) {
  // Standard error may be captured by the fuzzer: report on a copy of it.
  fuzz::ReportFd() = ::dup(STDERR_FILENO);
  if (__sanitizer_set_report_fd != nullptr)
    __sanitizer_set_report_fd(
        reinterpret_cast<void*>(static_cast<std::intptr_t>(fuzz::ReportFd())));
  FILE* report = ::fdopen(fuzz::ReportFd(), "w");
  std::vector<std::string> names(argv + 1, argv + argc);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::filesystem::path> inputs;
  for (const std::string& name : names) {
    if (name.starts_with("-")) continue;
    // Absolute, as a fuzzer may change the working directory to its fixture tree.
    std::filesystem::path path = std::filesystem::absolute(name);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
      inputs.push_back(path);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(report, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::fprintf(report, "replaying %s\n", path.c_str());
    std::fflush(report);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::fprintf(report, "replayed %zu inputs\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
