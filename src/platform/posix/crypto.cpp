#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <memory>

#ifdef __linux__
#include <sys/random.h>
#endif

namespace platform {
namespace {

// Fetched once: an implicit fetch on every digest takes the library's shared locks, which
// serialise the threads.
const EVP_MD* Md5Algorithm() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return fetched != nullptr ? fetched : EVP_md5();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

Md5Digest Md5(std::string_view data) {
  // One context per thread, reused: no allocation and no shared state per digest.
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  Md5Digest digest{};
  unsigned int length = 0;
  if (context == nullptr || EVP_DigestInit_ex2(context.get(), Md5Algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  }
  return digest;
}

bool SecureRandomBytes(std::span<std::uint8_t> out) {
#ifdef __linux__
  // The kernel's generator directly: the library's generator takes shared locks on every call.
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS && filled == 0) break;  // an old kernel: use the library below
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled == out.size()) return true;
#endif
  if (out.size() > INT_MAX) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace platform
