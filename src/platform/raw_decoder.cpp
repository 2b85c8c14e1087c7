/*
 * Binds the camera raw module and drives it for one file at a time: Open hands the decoder
 * callbacks over a TStream, and Develop then fills the image from that same decoder. The static
 * callbacks get their object back through the context pointer and turn stream exceptions into a
 * flag, which Open and Develop check once the module returns.
 */
#include "platform/raw_decoder.h"

#include <algorithm>
#include <string>

#include "platform/bound_library.h"

namespace {

KQ_OWN_MODULE(RawModule, "libkq_raw.so", "camera raw files", "KQModuleRawOpen",
              "KQModuleRawDevelop", "KQModuleRawClose")
KQ_BOUND_FUNCTION(RawModule, KQModuleRawOpen);
KQ_BOUND_FUNCTION(RawModule, KQModuleRawDevelop);
KQ_BOUND_RELEASE(RawModule, KQModuleRawClose);

// Calls of the module (inside this namespace its names are the bound ones).
void* OpenDecoder(const KQRawInput* Input, const KQRawOptions* Options, KQRawInfo* Info) {
  return KQModuleRawOpen(Input, Options, Info);
}
bool DevelopDecoder(void* Decoder, double RedScale, double BlueScale, KQRawImage* Image) {
  return KQModuleRawDevelop(Decoder, RedScale, BlueScale, Image) != 0;
}
void CloseDecoder(void* Decoder) {
  KQModuleRawClose(Decoder);
}

}  // namespace

TKQBoundLibrary& KQRawModule() {
  return RawModule();
}

TKQRawDecoder::~TKQRawDecoder() {
  CloseDecoder(fDecoder);
}

int64_t TKQRawDecoder::Read(void* Context, void* Buffer, int64_t Count) {
  auto* self = static_cast<TKQRawDecoder*>(Context);
  try {
    // A negative count becomes 0, as does a failed read; only the flag tells a failure from the
    // end of the data.
    return std::max<int64_t>(self->fStream->Read(Buffer, Count), 0);
  } catch (...) {
    self->fStreamFailed = true;
    return 0;
  }
}

void TKQRawDecoder::Seek(void* Context, int64_t Position) {
  auto* self = static_cast<TKQRawDecoder*>(Context);
  try {
    // With the file starting at 100, the decoder's position 20 is stream position 120.
    self->fStream->Seek(self->fStart + Position, soBeginning);
  } catch (...) {
    self->fStreamFailed = true;
  }
}

int64_t TKQRawDecoder::Tell(void* Context) {
  auto* self = static_cast<TKQRawDecoder*>(Context);
  try {
    return self->fStream->Position() - self->fStart;
  } catch (...) {
    self->fStreamFailed = true;
    return 0;
  }
}

bool TKQRawDecoder::Open(TStream& Stream, const KQRawOptions* Options) {
  CloseDecoder(fDecoder);
  fDecoder = nullptr;
  fInfo = KQRawInfo{};
  fImage = KQRawImage{};
  if (!RawModule().Available()) return false;
  try {
    fStream = &Stream;
    fStart = Stream.Position();
    fStreamFailed = false;
    fInput = KQRawInput{this, std::max<int64_t>(Stream.Size() - fStart, 0), &Read, &Seek, &Tell};
  } catch (...) {
    return false;
  }
  fDecoder = OpenDecoder(&fInput, Options, &fInfo);
  // A stream failure gives false even with a decoder in hand: it is held until the next Open or
  // the destructor, and the flag, cleared only by Open, makes Develop fail too.
  return fDecoder && !fStreamFailed;
}

bool TKQRawDecoder::Develop(double RedScale, double BlueScale) {
  if (!fDecoder) return false;
  return DevelopDecoder(fDecoder, RedScale, BlueScale, &fImage) && !fStreamFailed;
}
