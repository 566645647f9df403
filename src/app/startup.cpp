#include "app/startup.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/logger.hpp"

std::string ProgramDirectory(std::string_view first_argument, std::string_view working_directory,
                             platform::PathStyle style) {
  std::string directory = platform::DirectoryOf(first_argument, style);
  std::string absolute = platform::AbsolutePath(directory, working_directory, style);
  std::replace(absolute.begin(), absolute.end(), '\\', '/');
  return absolute;
}

std::string getCurrentDirectory() {
  const platform::PathStyle style = platform::NativePathStyle();
  std::string first_argument = platform::FirstCommandLineArgument();
  std::string working_directory;
  if (!platform::IsAbsolutePath(platform::DirectoryOf(first_argument, style), style)) {
    auto found = platform::WorkingDirectory();
    if (!found) {
      platform::LogLine(found.error().message);
      std::exit(1);
    }
    working_directory = std::move(*found);
  }
  return ProgramDirectory(first_argument, working_directory, style);
}
