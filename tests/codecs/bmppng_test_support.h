#pragma once

// Fixtures of the BMP and PNG tests: a scratch folder, a synthetic picture
// written as PPM/PAM for the peer tools (ImageMagick, netpbm), PNM/PAM
// parsing of what the peers decode, and the bitmap <-> RGBA comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/streams.h"
#include "io/params.h"

namespace bmppngtest {

using codectest::HaveTool;
using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

inline bool Shell(const std::string& cmd) {
  return std::system((cmd + " 2>/dev/null").c_str()) == 0;
}

inline std::string Capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// 8-bit RGBA pixels, top row first; alpha 255 where the image has none.
struct TRGBAImage {
  int w = 0, h = 0;
  bool hasAlpha = false;
  std::vector<uint8_t> px;
  const uint8_t* At(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
  uint8_t* At(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
};

// A picture with gradients, a few flat colours and noise; `colours` > 0
// limits it to that many distinct colours (for palette paths).
inline TRGBAImage MakePicture(int w, int h, int colours = 0, uint32_t seed = 7) {
  TRGBAImage img{w, h, false, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = img.At(x, y);
      if (colours > 0) {
        const int k = ((x / 3) + (y / 2) * 5 + int(s >> 30)) % colours;
        p[0] = uint8_t(k * 97 % 256), p[1] = uint8_t(k * 53 % 256),
        p[2] = uint8_t(255 - k * 31 % 256);
      } else {
        p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(y * 5 + (s >> 28)),
        p[2] = uint8_t(((x / 4 + y / 4) & 1) ? 210 : 40);
      }
      p[3] = uint8_t((x * 255) / std::max(1, w - 1));
    }
  return img;
}

inline void WritePAM(const std::string& path, const TRGBAImage& img, bool alpha, bool grey = false,
                     int maxval = 255) {
  std::ofstream out(path, std::ios::binary);
  const int depth = (grey ? 1 : 3) + (alpha ? 1 : 0);
  out << "P7\nWIDTH " << img.w << "\nHEIGHT " << img.h << "\nDEPTH " << depth << "\nMAXVAL "
      << maxval << "\nTUPLTYPE " << (grey ? "GRAYSCALE" : "RGB") << (alpha ? "_ALPHA" : "")
      << "\nENDHDR\n";
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* p = img.At(x, y);
      int v[4] = {p[0], p[1], p[2], p[3]};
      int n = 0, o[4];
      if (grey)
        o[n++] = v[0];
      else
        o[n++] = v[0], o[n++] = v[1], o[n++] = v[2];
      if (alpha) o[n++] = v[3];
      for (int i = 0; i < n; ++i) {
        if (maxval == 65535) {
          // 16-bit samples whose high byte is the 8-bit value and whose low
          // byte varies, so that no writer may reduce them to 8 bits.
          out.put(char(o[i]));
          out.put(char((x * 37 + y * 11 + i * 5) & 255));
          continue;
        }
        const int s = (o[i] * maxval + 127) / 255;
        if (maxval > 255) out.put(char(s >> 8));
        out.put(char(s & 255));
      }
    }
}

// Parses P1..P7 (plain and raw) into 8-bit RGBA; samples scaled to 8 bits
// by the high byte for 16-bit data and by rounding below 8 bits.
inline bool ParsePNM(const std::vector<uint8_t>& d, TRGBAImage& img) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (isspace(d[i])) {
        ++i;
      } else {
        break;
      }
    }
  };
  auto number = [&] {
    skipSpace();
    long v = 0;
    while (i < d.size() && isdigit(d[i])) v = v * 10 + (d[i++] - '0');
    return v;
  };
  if (d.size() < 3 || d[0] != 'P') return false;
  const char kind = char(d[1]);
  i = 2;
  long w = 0, h = 0, maxval = 1, depth = 1;
  std::string tupl;
  if (kind == '7') {
    while (i < d.size()) {
      skipSpace();
      size_t e = i;
      while (e < d.size() && !isspace(d[e])) ++e;
      std::string key(d.begin() + i, d.begin() + e);
      i = e;
      if (key == "ENDHDR") {
        ++i;
        break;
      }
      if (key == "TUPLTYPE") {
        skipSpace();
        e = i;
        while (e < d.size() && d[e] != '\n') ++e;
        tupl.assign(d.begin() + i, d.begin() + e);
        i = e;
      } else if (key == "WIDTH")
        w = number();
      else if (key == "HEIGHT")
        h = number();
      else if (key == "DEPTH")
        depth = number();
      else if (key == "MAXVAL")
        maxval = number();
    }
  } else {
    w = number(), h = number();
    if (kind != '1' && kind != '4') maxval = number();
    depth = (kind == '3' || kind == '6') ? 3 : 1;
    ++i;
  }
  img.w = int(w), img.h = int(h);
  img.px.assign(size_t(w) * h * 4, 255);
  img.hasAlpha = depth == 2 || depth == 4;
  const bool plain = kind >= '1' && kind <= '3';
  const bool bits = kind == '1' || kind == '4';
  auto scale = [&](long v) -> uint8_t {
    if (maxval == 255) return uint8_t(v);
    if (maxval > 255) return uint8_t(v * 65535 / maxval >> 8);
    return uint8_t((v * 255 + maxval / 2) / maxval);
  };
  for (long y = 0; y < h; ++y) {
    std::vector<long> row(size_t(w) * depth);
    if (bits && !plain) {
      const size_t stride = size_t(w + 7) / 8;
      if (i + stride > d.size()) return false;
      for (long x = 0; x < w; ++x) row[x] = (d[i + x / 8] >> (7 - x % 8)) & 1 ? 0 : 1;
      i += stride;
    } else {
      for (auto& v : row) {
        if (plain) {
          v = number();
          if (bits) v = v ? 0 : 1;
        } else if (maxval > 255) {
          if (i + 2 > d.size()) return false;
          v = (d[i] << 8) | d[i + 1], i += 2;
        } else {
          if (i >= d.size()) return false;
          v = d[i++];
        }
      }
    }
    for (long x = 0; x < w; ++x) {
      uint8_t* p = img.At(int(x), int(y));
      const long* s = &row[size_t(x) * depth];
      if (bits) {
        p[0] = p[1] = p[2] = s[0] ? 255 : 0;
      } else if (depth <= 2) {
        p[0] = p[1] = p[2] = scale(s[0]);
        if (depth == 2) p[3] = scale(s[1]);
      } else {
        p[0] = scale(s[0]), p[1] = scale(s[1]), p[2] = scale(s[2]);
        if (depth == 4) p[3] = scale(s[3]);
      }
    }
  }
  return true;
}

inline bool PeerDecode(const std::string& cmd, TRGBAImage& img) {
  const std::string out = Capture(cmd + " 2>/dev/null");
  return ParsePNM(std::vector<uint8_t>(out.begin(), out.end()), img);
}

// The bitmap's pixels (and alpha channel) as RGBA.
inline TRGBAImage FromBitmap(TKQBitmap& b) {
  TRGBAImage img{b.Width(), b.Height(), b.HasAlphaChannel(),
                 std::vector<uint8_t>(size_t(b.Width()) * b.Height() * 4, 255)};
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixels(x, y);
      uint8_t* p = img.At(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      if (b.HasAlphaChannel()) p[3] = b.AlphaChannelOpt()->GetPixelByte(x, y);
    }
  }
  return img;
}

// A kq24RGB bitmap (with an alpha channel when asked) from RGBA pixels.
inline void ToBitmap(const TRGBAImage& img, TKQBitmap& b, bool alpha) {
  b.Allocate(img.w, img.h, kq24RGB);
  for (int y = 0; y < img.h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* p = img.At(x, y);
      row[x] = TRGB{p[2], p[1], p[0]};
    }
  }
  if (alpha) {
    TKQBitmap* a = b.AlphaChannel();
    for (int y = 0; y < img.h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      for (int x = 0; x < img.w; ++x) row[x] = img.At(x, y)[3];
    }
    a->SetFull(false);
  }
}

// The first differing pixel as text, empty when equal (alpha compared when
// both carry it).
inline std::string Diff(const TRGBAImage& a, const TRGBAImage& b, bool alpha = true) {
  if (a.w != b.w || a.h != b.h) {
    std::ostringstream s;
    s << "size " << a.w << "x" << a.h << " vs " << b.w << "x" << b.h;
    return s.str();
  }
  const int n = alpha && a.hasAlpha && b.hasAlpha ? 4 : 3;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < n; ++c)
        if (a.At(x, y)[c] != b.At(x, y)[c]) {
          std::ostringstream s;
          s << "pixel (" << x << "," << y << ") channel " << c << ": " << int(a.At(x, y)[c])
            << " vs " << int(b.At(x, y)[c]);
          return s.str();
        }
  return "";
}

// Deterministic 32-bit generator for the mutation tests.
struct TLcg {
  uint32_t s;
  uint32_t Next() { return s = s * 1664525u + 1013904223u; }
};

}  // namespace bmppngtest
