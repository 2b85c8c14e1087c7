// libFuzzer target of the GIF frame editors: any bytes as a file into which
// a small frame is inserted (at the index the first byte gives), from which
// a frame is deleted and whose loop count is set; never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "core/bitmap.h"
#include "io/params.h"

namespace {

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = "/tmp/kq_gif_edit_fuzz_" + std::to_string(getpid()) + ".gif";
  const int index = size ? data[0] % 4 : 0;

  WriteFile(name, data, size);
  TKQBitmap frame(5, 4, kq24RGB);
  for (int y = 0; y < 4; ++y) {
    auto* row = static_cast<TRGB*>(frame.GetScanline(y));
    for (int x = 0; x < 5; ++x) row[x] = TRGB{uint8_t(x * 50), uint8_t(y * 60), 7};
  }
  TIOParamsVals params(nullptr);
  params.SetGIF_LZWCompFunc(KQGIFLZWCompress);
  params.SetGIF_ImageIndex(index);
  params.SetBitsPerSample(index == 3 ? 1 : 4);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  KQInsertGIFFrameFile(name, &frame, params, progress);

  WriteFile(name, data, size);
  KQDeleteGIFFrame(name, index - 1, true);
  KQWriteGIFLoopCount(name, uint16_t(index), 10, 10);
  KQWriteGIFLoopCount(name, 0, 0, 0);
  std::remove(name.c_str());
  return 0;
}
