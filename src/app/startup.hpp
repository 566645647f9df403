#pragma once
#include <string>
#include <string_view>

#include "platform/paths.hpp"

// The absolute directory of a program started as first_argument from working_directory, with
// forward slashes.
std::string ProgramDirectory(std::string_view first_argument, std::string_view working_directory,
                             platform::PathStyle style);

// The absolute directory of this program, with forward slashes. Ends the process when it cannot
// be found.
std::string getCurrentDirectory();
