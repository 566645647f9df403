#pragma once
#include <string>
#include <string_view>

// The merchant's credentials: written once at start-up, before serving, and only read afterwards.
extern std::string appid;
extern std::string appkey;

// The appkey of the sample config.ini. It is published with the program, so a notification signed
// with it proves nothing: a start on it says so.
inline constexpr std::string_view kSampleAppkey = "demo-secret-key-change-me";

// The warning printed at each start while the configuration at config_path holds kSampleAppkey.
std::string SampleAppkeyWarning(std::string_view config_path);
