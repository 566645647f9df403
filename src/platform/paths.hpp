#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.hpp"

namespace platform {

enum class PathStyle { Posix, Windows };

// The style of the platform this program was built for.
PathStyle NativePathStyle();

// The first element of this process's command line, as the system recorded it.
std::string FirstCommandLineArgument();

// The arguments after the program's name, in UTF-8: main's argv on POSIX; on Windows the wide
// command line, as argv there holds the ANSI code page's bytes, without what that page lacks.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The current working directory, or why it cannot be found ("getwd: ...").
text::Result<std::string> WorkingDirectory();

// Lexical path cleaning: no "." elements, ".." resolved, no doubled separators, no trailing
// separator unless the path is a root; "." for an empty result. Drive and share prefixes are kept
// for the Windows style, where both separators count and the result uses backslashes.
std::string CleanPath(std::string_view path, PathStyle style);

// The directory part of path (up to the last separator), cleaned.
std::string DirectoryOf(std::string_view path, PathStyle style);

bool IsAbsolutePath(std::string_view path, PathStyle style);

// path made absolute against working_directory, cleaned.
std::string AbsolutePath(std::string_view path, std::string_view working_directory,
                         PathStyle style);

}  // namespace platform
