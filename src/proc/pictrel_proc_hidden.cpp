// The processing component's hidden data and pixel encryption.

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "platform/codepage.h"
#include "proc/hidden_data.h"
#include "proc/pictrel_proc.h"
#include "proc/pixel_encryption.h"
#include "proc/run_op.h"

int32_t TPictrelProc::WriteHiddenData(const char* data, int32_t count) {
  // What does not fit is left out; the answer is the count asked for.
  const bool done =
      KQRunWholeImageOp(*this, {kq24RGB}, "WriteHiddenData", nullptr, [&](TKQBitmap* b) {
        KQWriteHiddenBlock(b, data, count);
        Update();
        DoFinishWork();
      });
  return done ? count : 0;
}

int32_t TPictrelProc::WriteHiddenText(const std::string& text) {
  std::string bytes;
  KQUTF8ToCodePage(KQ_SYSTEM_CODEPAGE, text, bytes);
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return 0;
  return WriteHiddenData(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TPictrelProc::ClearHiddenText() {
  // Zeros over the whole room (nullptr data), then an empty block; the
  // writes' finish notifications wait until both are done. The first
  // write's undo entry holds the picture before the clearing; the second
  // makes none, so that once the first has written nothing is left to fail
  // for want of memory: the picture is cleared whole or not at all.
  TKQHeldFinish held(*this);
  WriteHiddenData(nullptr, GetHiddenDataSpace());
  {
    const TKQAutoUndoOff noEntry(*this);
    WriteHiddenData(nullptr, 0);
  }
  DoFinishWork();
  held.Release();
}

// The reads change nothing: a picture in another format is read through
// its kq24RGB copy, as a write would convert it.
int32_t TPictrelProc::GetHiddenDataSpace() {
  RewrapFrameworkBitmap();
  TKQBitmap* b = WorkingBitmap();
  TKQPixelFormat target = kqnull;
  if (!b || !b->CheckedFormat({kq24RGB}, AutoConvertFormat(), target)) return 0;
  return KQHiddenDataCapacity(b->Width(), b->Height());
}

int32_t TPictrelProc::ReadHiddenData(char* data, int32_t maxlen) {
  return KQRaiseOnOutOfMemory([&]() -> int32_t {
    RewrapFrameworkBitmap();
    TKQBitmap* b = WorkingBitmap();
    TKQPixelFormat target = kqnull;
    if (!b || !b->CheckedFormat({kq24RGB}, AutoConvertFormat(), target)) return 0;
    int32_t count = 0;
    if (b->PixelFormat() == kq24RGB) {
      count = KQReadHiddenBlock(b, data, maxlen);
    } else {
      TKQBitmap copy;
      KQMeasuredCopy24(b, "ReadHiddenData", copy);
      count = KQReadHiddenBlock(&copy, data, maxlen);
    }
    DoFinishWork();
    return count;
  });
}

std::string TPictrelProc::ReadHiddenText() {
  const int32_t count = ReadHiddenData(nullptr, 0);
  if (count <= 0) return {};
  // At most the image's capacity: the reader accepts no larger count.
  std::string bytes(static_cast<size_t>(count), '\0');
  ReadHiddenData(bytes.data(), count);
  std::string text;
  KQCodePageToUTF8(KQ_SYSTEM_CODEPAGE, bytes, text);
  return text;
}

void TPictrelProc::Encrypt(const std::string& Passkey, TKQEncryptionAlgorithm Algorithm) {
  const TKQEncryptionKey key = KQPasskeyToKey(Passkey);
  Encrypt(std::span<const uint8_t, 16>(key), Algorithm);
}

void TPictrelProc::Decrypt(const std::string& Passkey, TKQEncryptionAlgorithm Algorithm) {
  const TKQEncryptionKey key = KQPasskeyToKey(Passkey);
  Decrypt(std::span<const uint8_t, 16>(key), Algorithm);
}

void TPictrelProc::Encrypt(std::span<const uint8_t, 16> Key, TKQEncryptionAlgorithm Algorithm) {
  KQRunWholeImageOp(*this, {}, "Encrypt", nullptr, [&](TKQBitmap* b) {
    KQApplyEncryption(b, Key, Algorithm, false, this, OnProgress);
    Update();
    DoFinishWork();
  });
}

void TPictrelProc::Decrypt(std::span<const uint8_t, 16> Key, TKQEncryptionAlgorithm Algorithm) {
  KQRunWholeImageOp(*this, {}, "Decrypt", nullptr, [&](TKQBitmap* b) {
    KQApplyEncryption(b, Key, Algorithm, true, this, OnProgress);
    Update();
    DoFinishWork();
  });
}
