#pragma once
// The listing of an open directory, with the query for its batches of entries given, so that a
// test can have a file system refuse one kind of batch.
#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/file.hpp"

namespace platform {

using DirectoryQuery = decltype(&::GetFileInformationByHandleEx);

// Asks for FileIdBothDirectoryInfo batches, and for FileFullDirectoryInfo ones where the file
// system refuses those, as some network file systems do.
text::SystemResult<std::vector<DirectoryEntry>> ReadDirectoryWith(HANDLE directory,
                                                                  DirectoryQuery query);

}  // namespace platform
