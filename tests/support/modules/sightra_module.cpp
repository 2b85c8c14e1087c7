// A small vision library for the tests: its root creates images over the
// caller's rows and counts its references, which the tests read through an
// export of their own.

#include <atomic>

#include "core/sightra.h"

namespace {

// One count for the whole module, outside the root, so that it can still be read after the last
// Release has deleted the root.
std::atomic<int32_t> gRootReferences{0};
std::atomic<bool> gFailNext{false};

// A view over the caller's rows: it copies and frees nothing, so the rows must outlive the image.
class Image final : public TKQSightraImage {
 public:
  Image(int32_t w, int32_t h, uint32_t type, int32_t ch, int64_t rowLen, const uint8_t* row0)
      : w_(w), h_(h), type_(type), ch_(ch), rowLen_(rowLen), row0_(row0) {}
  int32_t Width() const override { return w_; }
  int32_t Height() const override { return h_; }
  int32_t Channels() const override { return ch_; }
  uint32_t DataType() const override { return type_; }
  int64_t RowLength() const override { return rowLen_; }
  // The row length is signed and 64 bits wide, so a negative one steps backwards through memory
  // from row 0. The index is not checked.
  const uint8_t* Row(int32_t i) const override { return row0_ + rowLen_ * i; }
  TKQSightraImage* AlphaImage() const override { return nullptr; }

 private:
  int32_t w_, h_;
  uint32_t type_;
  int32_t ch_;
  int64_t rowLen_;
  const uint8_t* row0_;
};

class Root final : public TKQSightraBase {
 public:
  int32_t AddRef() override { return ++gRootReferences; }
  int32_t Release() override {
    // The decision to delete and the answer both come from this one decrement.
    const int32_t n = --gRootReferences;
    if (n == 0) delete this;
    return n;
  }
  int32_t CreateImage(int32_t Width, int32_t Height, uint32_t DataType, int32_t Channels,
                      int64_t RowLength, void* Row0, TKQSightraImage** Out) override {
    *Out = nullptr;
    // The exchange clears the flag as it reads it, so one request fails one call. It stands first
    // and is used up even when the arguments are bad too.
    if (gFailNext.exchange(false) || Width <= 0 || Height <= 0 || !Row0) return 1;
    *Out = new Image(Width, Height, DataType, Channels, RowLength, static_cast<uint8_t*>(Row0));
    return 0;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t sgt_Library_create(TKQSightraBase** Root_) {
  auto* r = new Root;
  // The count starts at 0, so this is the caller's reference, and the matching Release deletes the
  // root.
  r->AddRef();
  *Root_ = r;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t sgt_test_root_references() {
  return gRootReferences.load();
}

extern "C" __attribute__((visibility("default"))) void sgt_test_fail_next() {
  gFailNext = true;
}
