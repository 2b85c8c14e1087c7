#pragma once

// What the filter tests share: pictures made by ImageMagick, pixels to and
// from bitmaps as interleaved samples (top row first, the bitmap's own
// channel order), the settings that decide the number of bands, and
// numpy/scipy as the reference for convolutions and Gaussian blurs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace kqtest {

// Interleaved samples of a kq8g or kq24RGB bitmap.
struct TSamples {
  int32_t w = 0, h = 0, c = 0;
  std::vector<uint8_t> v;
  uint8_t& At(int32_t x, int32_t y, int32_t ch) {
    return v[(static_cast<size_t>(y) * w + x) * c + ch];
  }
  bool operator==(const TSamples&) const = default;
};

inline TSamples Samples(TKQBitmap& b) {
  TSamples s{b.Width(), b.Height(), b.PixelFormat() == kq8g ? 1 : 3, {}};
  const size_t row = static_cast<size_t>(s.w) * s.c;
  s.v.resize(row * s.h);
  for (int32_t y = 0; y < s.h; ++y) {
    std::memcpy(s.v.data() + row * y, b.GetRow(y), row);
    b.FreeRow(y);
  }
  return s;
}

inline void Fill(TKQBitmap& b, const TSamples& s) {
  b.Allocate(s.w, s.h, s.c == 1 ? kq8g : kq24RGB);
  const size_t row = static_cast<size_t>(s.w) * s.c;
  for (int32_t y = 0; y < s.h; ++y) {
    std::memcpy(b.GetRow(y), s.v.data() + row * y, row);
    b.FreeRow(y);
  }
}

// "-seed 1 plasma:" of ImageMagick at w x h, 3 or 1 channel; empty when the
// peer failed.
inline TSamples Plasma(int32_t w, int32_t h, int32_t channels = 3) {
  const std::string cmd = "convert -seed 1 -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " plasma: -depth 8 " +
                          (channels == 1 ? "-colorspace Gray pgm:-" : "ppm:-");
  const TRGBImage img = ParsePNMRGB(RunCapture(cmd));
  if (img.w != w || img.h != h || img.channels != channels) return {};
  return TSamples{w, h, channels, img.px};
}

// Keeps the banding settings of a test and puts them back afterwards.
class TBandSettings {
 public:
  TBandSettings()
      : minSize_(GlobalSettings().ImageProcThreadsMinSize()),
        maxThreads_(GlobalSettings().ImageProcMaxThreads()) {}
  ~TBandSettings() {
    GlobalSettings().SetImageProcThreadsMinSize(minSize_);
    GlobalSettings().SetImageProcMaxThreads(maxThreads_);
  }
  // Bands from the smallest image on, at most Bands of them.
  void Use(int32_t Bands) {
    GlobalSettings().SetImageProcThreadsMinSize(1);
    GlobalSettings().SetImageProcMaxThreads(Bands);
  }

 private:
  int64_t minSize_;
  int32_t maxThreads_;
};

// A processing component over the bitmap that keeps undo steps and counts
// its finish notifications.
struct TUndoingProc {
  explicit TUndoingProc(TKQBitmap& b) : proc(TPictrelProc::CreateFromBitmap(&b)) {
    proc->SetAutoUndo(true);
    proc->SetUndoLimit(10);
    proc->OnFinishWork = [this](TObject*) { ++finished; };
  }
  TPictrelProc* operator->() const { return proc.get(); }
  std::unique_ptr<TPictrelProc> proc;
  int finished = 0;
};

// Runs a numpy/scipy program on the samples: it finds the input as `img`
// (float64, shape h x w x c) and leaves its result in `out`, which is
// written back as bytes: Images results of the input's size one below the
// other. Empty when Python failed.
inline TSamples PythonPeer(const TSamples& in, const std::string& program, int32_t Images = 1) {
  TScratchDir dir("kqfilters");
  WriteFileBytes(dir / "in.raw", in.v);
  const std::string script =
      "import numpy as np, scipy.ndimage as nd\n"
      "img = np.fromfile('" +
      dir / "in.raw" +
      "', dtype=np.uint8).astype(np.float64)"
      ".reshape(" +
      std::to_string(in.h) + "," + std::to_string(in.w) + "," + std::to_string(in.c) + ")\n" +
      program + "\nnp.asarray(out).astype(np.uint8).tofile('" + dir / "out.raw" + "')\n";
  WriteFileBytes(dir / "peer.py", std::vector<uint8_t>(script.begin(), script.end()));
  if (!RunTool("/usr/bin/python3 " + dir / "peer.py")) return {};
  TSamples out{in.w, in.h * Images, in.c, ReadFileBytes(dir / "out.raw")};
  if (out.v.size() != in.v.size() * static_cast<size_t>(Images)) return {};
  return out;
}

}  // namespace kqtest
