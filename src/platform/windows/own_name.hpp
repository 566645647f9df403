#pragma once
// Whether a file was opened by its own names: the names asked for compared with the path that
// the system resolved them to.
#include <string_view>

namespace platform {

struct NameComparison {
  // opened_by up to the end of the last element that differs; empty when none does.
  std::wstring_view differing;
  // The element of final_path that the last one of opened_by matched, if it did.
  std::wstring_view own;
};

// Compares the last elements of final_path ('\'-separated, as GetFinalPathNameByHandleW gives
// it) from the end with those of opened_by ('/'-separated, empty elements aside), each equal to
// its counterpart but for case as the file system compares names.
NameComparison CompareNames(std::wstring_view final_path, std::wstring_view opened_by);

}  // namespace platform
