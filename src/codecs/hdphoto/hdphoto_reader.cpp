// HD Photo frames into bitmaps through the imaging component's reader,
// which checks the container before the decoder sees it.

#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/wic_reader.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/imaging_component.h"

namespace {

void ReportZero(TProgressRec& Progress) {
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 0);
}

// Opens the container, decodes the requested frame, then publishes the frame count and moves the
// stream on. An abort during the frame returns early, leaving the image count and the final seek
// undone.
void Decode(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& P, bool& Aborting) {
  TKQWICReader reader;
  if (!reader.Open(Stream, kKQImagingHDPhoto)) {
    Aborting = true;
    return;
  }
  // Taken after Open, since the seek below counts the container's end from this position.
  const int64_t start = Stream.Position();
  reader.GetFrame(P.ImageIndex(), Bitmap, &P, &Aborting);
  if (Aborting) return;
  P.SetImageCount(static_cast<int32_t>(reader.GetFrameCount()));
  // Another image may follow in the stream: leave it where this one ends.
  if (Bitmap && reader.ContainerEnd() > 0) Stream.Seek(start + reader.ContainerEnd(), soBeginning);
}

}  // namespace

bool KQHDPhotoAvailable() {
  return KQImagingComponentPresent();
}

void KQDecodeHDPhoto(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool /*Preview*/) {
  // Stands in when the caller supplied no abort flag, so that Decode can always report failure
  // through a reference.
  bool local = false;
  bool& aborting = Progress.Aborting ? *Progress.Aborting : local;
  ReportZero(Progress);
  try {
    Decode(Stream, Bitmap, IOParams, aborting);
  } catch (...) {
    aborting = true;
  }
  // Reached after success, abort and exception alike, which gives the caller its closing report in
  // each case.
  ReportZero(Progress);
}

int32_t KQHDPhotoPageCount(TStream& Stream) {
  try {
    TKQWICReader reader;
    if (!reader.Open(Stream, kKQImagingHDPhoto)) return 0;
    return static_cast<int32_t>(reader.GetFrameCount());
  } catch (...) {
    return 0;
  }
}

int32_t KQHDPhotoFrameCount(const std::string& FileName) {
  // Without the component the answer is 0 before the file is even opened.
  if (!KQHDPhotoAvailable()) return 0;
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return KQHDPhotoPageCount(file);
  } catch (...) {
    return 0;
  }
}
