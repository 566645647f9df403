/*
 * Computes MD5 digests and draws random bytes through the Windows CNG functions. Each digest opens
 * a provider and a hash object of its own, held by two owning wrappers, so calls share no state
 * here. A step that fails leaves a null handle or ends the call early, and the result shows it: an
 * all-zero digest, or false for random bytes.
 */
#include "platform/crypto.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

namespace platform {
namespace {

// Error statuses have the top bit set and so are negative; success and informational ones are not.
bool Succeeded(NTSTATUS status) { return status >= 0; }

class AlgorithmProvider {
 public:
  explicit AlgorithmProvider(const wchar_t* algorithm) {
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0)))
      handle_ = nullptr;
  }
  ~AlgorithmProvider() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Hash {
 public:
  explicit Hash(BCRYPT_ALG_HANDLE algorithm) {
    // A provider that failed to open arrives as null and gives a null hash, so the caller has one
    // handle to check.
    if (algorithm == nullptr ||
        !Succeeded(::BCryptCreateHash(algorithm, &handle_, nullptr, 0, nullptr, 0, 0)))
      handle_ = nullptr;
  }
  ~Hash() {
    if (handle_ != nullptr) ::BCryptDestroyHash(handle_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

Md5Digest Md5(std::string_view data) {
  Md5Digest digest{};
  AlgorithmProvider provider(BCRYPT_MD5_ALGORITHM);
  // Declared after the provider, so it is destroyed first, while the algorithm handle is still
  // open.
  Hash hash(provider.get());
  if (hash.get() == nullptr) return digest;
  // BCryptHashData takes a non-const pointer but does not write through it.
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  while (!data.empty()) {
    // The length parameter is a 32-bit ULONG, so longer input is hashed in several pieces, which
    // gives the same digest as one.
    ULONG chunk = data.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(data.size());
    if (!Succeeded(::BCryptHashData(hash.get(), bytes, chunk, 0))) return Md5Digest{};
    bytes += chunk;
    data.remove_prefix(chunk);
  }
  if (!Succeeded(::BCryptFinishHash(hash.get(), digest.data(), digest.size(), 0)))
    return Md5Digest{};
  return digest;
}

bool SecureRandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ULONG chunk = out.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(out.size());
    // The null algorithm handle is valid only together with this flag. After a failure, out may
    // already be partly filled.
    if (!Succeeded(::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    out = out.subspan(chunk);
  }
  return true;
}

}  // namespace platform
