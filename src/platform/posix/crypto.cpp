#include "platform/crypto.hpp"

// MD5() is deprecated in OpenSSL 3 in favour of the EVP interface, which costs an allocation per
// digest; it stays available unless the library is built without deprecated functions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace platform {
namespace {

#ifdef OPENSSL_NO_DEPRECATED_3_0
// Fetched once: an implicit fetch on every digest takes the library's shared locks, which
// serialise the threads.
const EVP_MD* Md5Algorithm() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return fetched != nullptr ? fetched : EVP_md5();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
#endif

}  // namespace

Md5Digest Md5(std::string_view data) {
  Md5Digest digest{};
#ifndef OPENSSL_NO_DEPRECATED_3_0
  // The direct digest: the EVP interface creates and frees the algorithm's context on every
  // digest, an allocation and a provider call more than the digest itself needs. (MD5() would
  // wipe the context afterwards as well; MD5_Final has wiped the input it held, and what is left
  // is the digest itself.)
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, data.data(), data.size());
  MD5_Final(digest.data(), &context);
#else
  // One context per thread, reused: no shared state per digest.
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  unsigned int length = 0;
  if (context == nullptr || EVP_DigestInit_ex2(context.get(), Md5Algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  }
#endif
  return digest;
}

namespace {

bool Generate(std::span<std::uint8_t> out) {
  // This thread's own generator, taken once: RAND_bytes looks it up through the library's shared
  // locks on every call, which serialise the threads.
  thread_local EVP_RAND_CTX* const generator = RAND_get0_public(nullptr);
  if (generator != nullptr &&
      EVP_RAND_generate(generator, out.data(), out.size(), 0, 0, nullptr, 0) == 1)
    return true;
  if (out.size() > INT_MAX) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace

bool SecureRandomBytes(std::span<std::uint8_t> out) {
  // Drawn from the generator a block at a time: a call into it costs about as much as a few
  // kilobytes of its output, and callers mostly ask for a few dozen bytes.
  struct Block {
    std::array<std::uint8_t, 4096> bytes;
    size_t used = bytes.size();
  };
  thread_local Block block;
  if (out.empty()) return true;
  if (out.size() > block.bytes.size()) return Generate(out);
  if (block.bytes.size() - block.used < out.size()) {
    if (!Generate(block.bytes)) return false;
    block.used = 0;
  }
  std::memcpy(out.data(), block.bytes.data() + block.used, out.size());
  block.used += out.size();
  return true;
}

}  // namespace platform
