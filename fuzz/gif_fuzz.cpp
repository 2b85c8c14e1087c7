// libFuzzer target of the GIF reader: any bytes, frames 0 and 1 read into a
// bitmap in the converted and the native pixel formats and as a preview,
// and the first frames played (composed on the screen) forwards and then
// backwards with keyframes; never a crash, a hang or an unbounded
// allocation.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "codecs/gif/gif_player.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 4; ++mode) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetGIF_LZWDecompFunc(KQGIFLZWDecompress);
    params.SetIsNativePixelFormat(mode == 1);
    params.SetGIF_ImageIndex(mode == 3 ? 1 : 0);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    KQDecodeGIF(stream, &bitmap, frames, params, progress, mode == 2, mask, false);
  }
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TIOParamsVals params(nullptr);
  params.SetGIF_LZWDecompFunc(KQGIFLZWDecompress);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKQGIFPlayer player;
  player.SetKeyframeBudget(int64_t(1) << 20);
  if (!player.Open(stream, progress)) return 0;
  const int32_t n = std::min(player.FrameCount(), 8);
  for (int32_t i = 0; i < 2 * n; ++i) {
    aborting = false;
    TKQBitmap frame;
    player.Compose(stream, i < n ? i : 2 * n - 1 - i, frame, params, progress, int64_t(size));
  }
  return 0;
}
