#pragma once

// The raw decoding library behind a plain interface: identification and
// development of camera raw files read from a TStream. The library is bound
// on first use (libkq_raw.so, a module of our own); without it no file is
// identified, and KQServiceError names the missing module.

#include <cstdint>

#include "base/export.h"
#include "platform/modules/raw_module.h"
#include "platform/stream.h"

class TKQBoundLibrary;

// The module, for tests that take it away.
KQ_INTERNAL TKQBoundLibrary& KQRawModule();

// One decoder state for one file. Nothing raises.
class TKQRawDecoder {
 public:
  TKQRawDecoder() = default;
  ~TKQRawDecoder();
  TKQRawDecoder(const TKQRawDecoder&) = delete;
  TKQRawDecoder& operator=(const TKQRawDecoder&) = delete;

  // Identifies the file that starts at the stream's position (positions
  // the decoder asks for count from there); Options nullptr keeps the
  // decoder's defaults. False when the decoder is missing, does not
  // identify the file or the stream fails.
  bool Open(TStream& Stream, const KQRawOptions* Options);
  const KQRawInfo& Info() const { return fInfo; }
  // Unpacks and develops the file (see KQModuleRawDevelop); false when the
  // decoder fails or the stream failed.
  bool Develop(double RedScale, double BlueScale);
  // The developed image, valid while the decoder lives.
  const KQRawImage& Image() const { return fImage; }

 private:
  static int64_t Read(void* Context, void* Buffer, int64_t Count);
  static void Seek(void* Context, int64_t Position);
  static int64_t Tell(void* Context);

  TStream* fStream = nullptr;
  int64_t fStart = 0;
  bool fStreamFailed = false;
  KQRawInput fInput{};
  void* fDecoder = nullptr;
  KQRawInfo fInfo{};
  KQRawImage fImage{};
};
