#pragma once
#include <string>

// The merchant's credentials: written once at start-up, before serving, and only read afterwards.
extern std::string appid;
extern std::string appkey;
