#pragma once
// Whether a file was opened by its own names: the comparison of the names asked for with the
// path that the system resolved them to.
#include <optional>
#include <string_view>

namespace platform {

// The last element of final_path ('\'-separated, as GetFinalPathNameByHandleW gives it) when its
// last elements are those of opened_by ('/'-separated, empty elements aside), each equal to its
// counterpart but for case as the file system compares names; nothing when one differs more.
std::optional<std::wstring_view> OwnLastName(std::wstring_view final_path,
                                             std::wstring_view opened_by);

}  // namespace platform
