/*
 * Computes message digests by driving libcrypto's EVP functions through a library bound at run
 * time. Create turns an algorithm identifier into an initialised context, Update feeds it data in
 * pieces, and Final closes it and keeps the bytes, so that repeated reads answer from the stored
 * value.
 */
#include "platform/hash.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "platform/bound_library.h"

// libcrypto is bound on the first digest: mapping it (and relocating its
// thousands of addresses) cost every program's start-up, though few ever
// take a digest.
namespace kqcrypto {

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library's file name follows its major version");
KQ_BOUND_LIBRARY(Crypto, "libcrypto.so.3")

KQ_BOUND_FUNCTION(Crypto, EVP_md5);
KQ_BOUND_FUNCTION(Crypto, EVP_sha1);
KQ_BOUND_FUNCTION(Crypto, EVP_sha256);
KQ_BOUND_FUNCTION(Crypto, EVP_sha384);
KQ_BOUND_FUNCTION(Crypto, EVP_sha512);
KQ_BOUND_FUNCTION(Crypto, EVP_MD_CTX_new);
KQ_BOUND_FUNCTION(Crypto, EVP_DigestInit_ex);
KQ_BOUND_FUNCTION(Crypto, EVP_DigestUpdate);
KQ_BOUND_FUNCTION(Crypto, EVP_DigestFinal_ex);
KQ_BOUND_FUNCTION(Crypto, EVP_MD_get_size);
KQ_BOUND_RELEASE(Crypto, EVP_MD_CTX_free);

}  // namespace kqcrypto

TKQBoundLibrary& KQDigestLibrary() {
  return kqcrypto::Crypto();
}

struct TKQDigest::TImpl {
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md = nullptr;
  bool finished = false;
  std::vector<uint8_t> value;
  // Runs for a failed Create too, where ctx may still be null; EVP_MD_CTX_free accepts null.
  ~TImpl() { kqcrypto::EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<TKQDigest> TKQDigest::Create(uint32_t AlgId) {
  // Without the library no algorithm is offered.
  if (!kqcrypto::Crypto().Available()) return nullptr;
  const EVP_MD* md = nullptr;
  switch (AlgId) {
    case KQ_CALG_MD5:
      md = kqcrypto::EVP_md5();
      break;
    case KQ_CALG_SHA1:
      md = kqcrypto::EVP_sha1();
      break;
    case KQ_CALG_SHA_256:
      md = kqcrypto::EVP_sha256();
      break;
    case KQ_CALG_SHA_384:
      md = kqcrypto::EVP_sha384();
      break;
    case KQ_CALG_SHA_512:
      md = kqcrypto::EVP_sha512();
      break;
    default:
      return nullptr;
  }
  auto impl = std::make_unique<TImpl>();
  impl->md = md;
  impl->ctx = kqcrypto::EVP_MD_CTX_new();
  // On failure the local impl is destroyed on return and frees the context with it.
  if (impl->ctx == nullptr || kqcrypto::EVP_DigestInit_ex(impl->ctx, md, nullptr) != 1)
    return nullptr;
  return std::unique_ptr<TKQDigest>(new TKQDigest(std::move(impl)));
}

TKQDigest::TKQDigest(std::unique_ptr<TImpl> Impl) : fImpl(std::move(Impl)) {}
// Defined here, where TImpl is complete, because unique_ptr must see the whole type to delete it.
TKQDigest::~TKQDigest() = default;

bool TKQDigest::Update(const void* Data, size_t Count) {
  if (fImpl->finished) return false;
  // Empty input succeeds without reaching the library, so Data may be null then.
  if (Count == 0) return true;
  return kqcrypto::EVP_DigestUpdate(fImpl->ctx, Data, Count) == 1;
}

size_t TKQDigest::Size() const {
  return static_cast<size_t>(kqcrypto::EVP_MD_get_size(fImpl->md));
}

bool TKQDigest::Final(std::vector<uint8_t>& Value) {
  if (!fImpl->finished) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A context can be finalised once per initialisation, so the result is kept; a failure leaves
    // finished false and Value untouched.
    if (kqcrypto::EVP_DigestFinal_ex(fImpl->ctx, buf, &len) != 1) return false;
    // len is what the algorithm wrote, such as 32 bytes for SHA-256.
    fImpl->value.assign(buf, buf + len);
    fImpl->finished = true;
  }
  Value = fImpl->value;
  return true;
}
