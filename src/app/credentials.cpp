#include "app/credentials.hpp"

std::string appid;
std::string appkey;

std::string SampleAppkeyWarning(std::string_view config_path) {
  std::string line = "warning: ";
  line += config_path;
  line +=
      " holds the sample's demo appkey, which anyone can read: put the appid and appkey that the "
      "payment platform gave you into it";
  return line;
}
