#include "platform/hash.h"

#include <openssl/evp.h>

struct TKQDigest::TImpl {
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md = nullptr;
  bool finished = false;
  std::vector<uint8_t> value;
  ~TImpl() { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<TKQDigest> TKQDigest::Create(uint32_t AlgId) {
  const EVP_MD* md = nullptr;
  switch (AlgId) {
    case KQ_CALG_MD5:
      md = EVP_md5();
      break;
    case KQ_CALG_SHA1:
      md = EVP_sha1();
      break;
    case KQ_CALG_SHA_256:
      md = EVP_sha256();
      break;
    case KQ_CALG_SHA_384:
      md = EVP_sha384();
      break;
    case KQ_CALG_SHA_512:
      md = EVP_sha512();
      break;
    default:
      return nullptr;
  }
  auto impl = std::make_unique<TImpl>();
  impl->md = md;
  impl->ctx = EVP_MD_CTX_new();
  if (impl->ctx == nullptr || EVP_DigestInit_ex(impl->ctx, md, nullptr) != 1) return nullptr;
  return std::unique_ptr<TKQDigest>(new TKQDigest(std::move(impl)));
}

TKQDigest::TKQDigest(std::unique_ptr<TImpl> Impl) : fImpl(std::move(Impl)) {}
TKQDigest::~TKQDigest() = default;

bool TKQDigest::Update(const void* Data, size_t Count) {
  if (fImpl->finished) return false;
  if (Count == 0) return true;
  return EVP_DigestUpdate(fImpl->ctx, Data, Count) == 1;
}

size_t TKQDigest::Size() const {
  return static_cast<size_t>(EVP_MD_get_size(fImpl->md));
}

bool TKQDigest::Final(std::vector<uint8_t>& Value) {
  if (!fImpl->finished) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(fImpl->ctx, buf, &len) != 1) return false;
    fImpl->value.assign(buf, buf + len);
    fImpl->finished = true;
  }
  Value = fImpl->value;
  return true;
}
