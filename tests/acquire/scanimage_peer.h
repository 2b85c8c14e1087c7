#pragma once

// scanimage, the peer of the scanner tests: it scans a device of the scanner
// library with the options given, and every pixel we acquire from the same
// device with the same settings must equal its picture.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace kqtest {

using TScanOptions = std::vector<std::pair<std::string, std::string>>;

// scanimage's PNM scan of Device, the library configured from ConfigDir.
inline std::vector<uint8_t> Scanimage(const std::string& ConfigDir, const std::string& Device,
                                      const TScanOptions& Options) {
  std::string cmd = "SANE_CONFIG_DIR='" + ConfigDir + "' scanimage -d " + Device;
  for (auto& [k, v] : Options)
    cmd += (k.size() == 1 ? " -" + k + " " : " --" + k + "=") + "'" + v + "'";
  return RunCapture(cmd + " --format=pnm 2>/dev/null");
}

inline TPnm ScanimagePnm(const std::string& ConfigDir, const std::string& Device,
                         const TScanOptions& Options) {
  TPnm p;
  EXPECT_TRUE(ParsePNM(Scanimage(ConfigDir, Device, Options), p)) << "scanimage gave no picture";
  return p;
}

// The picture turned by quarter turns clockwise.
inline TPnm TurnedPnm(const TPnm& in, int QuarterTurnsCW) {
  const int turns = ((QuarterTurnsCW % 4) + 4) % 4;
  TPnm out = in;
  if (turns % 2) std::swap(out.Width, out.Height);
  for (int y = 0; y < out.Height; ++y)
    for (int x = 0; x < out.Width; ++x) {
      int sx = x, sy = y;
      if (turns == 1) sx = y, sy = in.Height - 1 - x;
      if (turns == 2) sx = in.Width - 1 - x, sy = in.Height - 1 - y;
      if (turns == 3) sx = in.Width - 1 - y, sy = x;
      for (int c = 0; c < in.Depth; ++c)
        out.Samples[(static_cast<size_t>(y) * out.Width + x) * in.Depth + c] =
            in.Samples[(static_cast<size_t>(sy) * in.Width + sx) * in.Depth + c];
    }
  return out;
}

// Every pixel of the bitmap against the peer's picture: bits of kq1g (1
// white), bytes of kq8g, words of kq48RGB, else the high bytes of 16-bit
// samples in 8-bit formats.
inline void ExpectSamePixels(TKQBitmap& b, const TPnm& ref, const std::string& what) {
  ASSERT_EQ(b.Width(), ref.Width) << what;
  ASSERT_EQ(b.Height(), ref.Height) << what;
  const int shift = ref.MaxVal > 255 ? 8 : 0;
  const int ch = ref.Depth;
  int bad = 0;
  for (int y = 0; y < ref.Height && bad < 5; ++y)
    for (int x = 0; x < ref.Width && bad < 5; ++x) {
      auto sample = [&](int c) {
        return static_cast<int>(
            ref.Samples[(static_cast<size_t>(y) * ref.Width + x) * ch + (ch == 3 ? c : 0)]);
      };
      bool same = true;
      switch (b.PixelFormat()) {
        case kq1g: {
          const bool white = (static_cast<uint8_t*>(b.Scanline(y))[x / 8] >> (7 - x % 8)) & 1;
          same = white == (sample(0) != 0);
          break;
        }
        case kq8g:
          same = b.GetPixelByte(x, y) == sample(0) >> shift;
          break;
        case kq48RGB: {
          const TRGB48 p = b.GetPixelRGB48(x, y);
          same = p.r == sample(0) && p.g == sample(1) && p.b == sample(2);
          break;
        }
        default: {
          const TRGB p = b.GetPixelRGB24(x, y);
          same =
              p.r == sample(0) >> shift && p.g == sample(1) >> shift && p.b == sample(2) >> shift;
        }
      }
      if (!same) {
        ++bad;
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " differs";
      }
    }
}

}  // namespace kqtest
