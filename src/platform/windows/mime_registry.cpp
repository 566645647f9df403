/*
 * Collects extension and type pairs from the registry by walking the keys directly under
 * HKEY_CLASSES_ROOT. Keys that start with a dot are looked up for a content type, and those
 * without one are left out.
 */
#include "platform/mime_registry.hpp"

#include <windows.h>

#include <iterator>

#include "platform/windows/unicode.hpp"

namespace platform {
namespace {

// The "Content Type" value of HKEY_CLASSES_ROOT\<extension>, or nothing.
std::wstring ContentTypeOf(const wchar_t* extension) {
  DWORD size = 0;
  // This call only asks for the size in bytes. If the value grows before the second call, that one
  // fails and the result is empty.
  if (::RegGetValueW(HKEY_CLASSES_ROOT, extension, L"Content Type", RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return {};
  std::wstring type(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CLASSES_ROOT, extension, L"Content Type", RRF_RT_REG_SZ, nullptr,
                     type.data(), &size) != ERROR_SUCCESS)
    return {};
  // "text/css" comes back as 18 bytes, 9 characters, and loses its terminator below to leave 8.
  type.resize(size / sizeof(wchar_t));
  while (!type.empty() && type.back() == L'\0') type.pop_back();
  return type;
}

}  // namespace

std::vector<ContentTypeRegistration> RegisteredContentTypes() {
  std::vector<ContentTypeRegistration> registrations;
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Holds the buffer's capacity going in and the name's length without terminator coming out, so
    // it is set again each round.
    DWORD length = static_cast<DWORD>(std::size(name));
    LONG status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &length, nullptr, nullptr,
                                  nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    // Passes over keys that are not extensions, and a lone ".".
    if (length < 2 || name[0] != L'.') continue;
    std::wstring type = ContentTypeOf(name);
    if (type.empty()) continue;
    registrations.push_back({Utf8FromWide({name, length}), Utf8FromWide(type)});
  }
  return registrations;
}

}  // namespace platform
