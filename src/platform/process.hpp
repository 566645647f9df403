#pragma once

namespace platform {

// A reader that went away (a closed console pipe, a vanished client) makes writes fail instead
// of ending the process.
void IgnoreBrokenPipes();

}  // namespace platform
