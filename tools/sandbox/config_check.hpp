#pragma once
// The sandbox's look at its config.ini before it plays the platform: a file it cannot use is
// refused with what to fix, rather than rehearsing payments with empty credentials.
#include <optional>
#include <string>
#include <string_view>

#include "text/result.hpp"

namespace sandbox {

struct Credentials {
  std::string appid, appkey;
};

// Why bytes, the whole content of a configuration file, cannot be read as paydesk reads it (as
// UTF-8 text); nothing when they can.
std::optional<text::Failure> EncodingProblem(std::string_view bytes);

// The credentials in section [user] of the file at path, read as paydesk reads them; a failure
// saying what is wrong and how to fix it when the file is UTF-16 or either is empty. A file that
// cannot be opened stops the process as it stops paydesk.
text::Result<Credentials> LoadCredentials(const std::string& path);

// A short digest by which two copies of a key can be compared without showing it.
std::string KeyFingerprint(std::string_view appkey);

// The lines of --check-config: the file's absolute path, the appid and the key's fingerprint.
std::string ConfigReport(const std::string& path, const Credentials& credentials);

}  // namespace sandbox
