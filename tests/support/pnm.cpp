/*
 * Reads and writes the PNM family that the tests share with the peer tools. One parser turns any
 * of P1 to P7 into a TPnm with samples as stored, and the RGBA and RGB readers convert from that.
 * The writers produce PAM or raw PPM/PGM files, and PeerDecode feeds a command's output straight
 * into the RGBA reader.
 */
#include "support/pnm.h"

#include <cctype>
#include <fstream>

#include "support/peers.h"

namespace kqtest {

bool ParsePNM(const std::vector<uint8_t>& d, TPnm& img) {
  size_t i = 0;
  // A comment is skipped up to its newline, which the next turn of the loop takes as space.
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
  if (d.size() < 3 || d[0] != 'P' || d[1] < '1' || d[1] > '7') return false;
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
        // Only the one newline after ENDHDR is skipped, since the pixel data may itself begin with
        // bytes that look like space.
        ++i;
        break;
      }
      if (key == "TUPLTYPE") {
        skipSpace();
        e = i;
        while (e < d.size() && d[e] != '\n') ++e;
        // The tuple type is the rest of the line and may hold spaces, unlike the other keys, whose
        // value is one number.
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
    // Exactly one space character parts the header from raw data; skipping more could eat pixels.
    ++i;
  }
  // The image is filled in before the samples are read, so a caller that gets false can still tell
  // a bad header (Kind 0) from data that ended early.
  img = TPnm{kind, int(w), int(h), int(depth), maxval, tupl, {}};
  img.Samples.resize(size_t(w) * h * depth);
  const bool plain = kind >= '1' && kind <= '3';
  const bool bits = kind == '1' || kind == '4';
  size_t o = 0;
  for (long y = 0; y < h; ++y) {
    if (bits && !plain) {
      const size_t stride = size_t(w + 7) / 8;
      if (i + stride > d.size()) return false;
      // Bits run from the high end of each byte and a set bit means black, hence the swap to 0. In
      // a row 10 wide the stride is 2 bytes, and x = 9 reads byte 1 shifted by 6.
      for (long x = 0; x < w; ++x) img.Samples[o++] = (d[i + x / 8] >> (7 - x % 8)) & 1 ? 0 : 1;
      i += stride;
      continue;
    }
    for (long k = 0; k < w * depth; ++k) {
      long v;
      if (plain && bits) {
        // Plain bitmaps may run their digits together: one digit a pixel.
        skipSpace();
        if (i >= d.size()) return false;
        v = d[i++] == '1' ? 0 : 1;
      } else if (plain) {
        v = number();
      } else if (maxval > 255) {
        if (i + 2 > d.size()) return false;
        // Samples above 8 bits are stored high byte first.
        v = (d[i] << 8) | d[i + 1], i += 2;
      } else {
        if (i >= d.size()) return false;
        v = d[i++];
      }
      img.Samples[o++] = uint16_t(v);
    }
  }
  return true;
}

bool ParsePNM(const std::vector<uint8_t>& d, TRGBAImage& img) {
  TPnm pnm;
  const bool ok = ParsePNM(d, pnm);
  // Kind is still 0 when the header was refused. For short data img gets its size and opaque white
  // pixels before the function returns false.
  if (pnm.Kind == 0) return false;
  img.w = pnm.Width, img.h = pnm.Height;
  img.px.assign(size_t(img.w) * img.h * 4, 255);
  img.hasAlpha = pnm.Depth == 2 || pnm.Depth == 4;
  if (!ok) return false;
  const bool bits = pnm.Kind == '1' || pnm.Kind == '4';
  const long maxval = pnm.MaxVal;
  auto scale = [&](long v) -> uint8_t {
    if (maxval == 255) return uint8_t(v);
    // Stretches to 16 bits and keeps the high byte: 512 of 1023 becomes 32799, then 128.
    if (maxval > 255) return uint8_t(v * 65535 / maxval >> 8);
    // Adding half of maxval rounds to the nearest: 7 of 15 becomes 1792 / 15 = 119.
    return uint8_t((v * 255 + maxval / 2) / maxval);
  };
  const int depth = pnm.Depth;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      uint8_t* p = img.At(x, y);
      const uint16_t* s = &pnm.Samples[(size_t(y) * img.w + x) * depth];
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
  return true;
}

TRGBImage ParsePNMRGB(const std::vector<uint8_t>& d) {
  TPnm pnm;
  if (!ParsePNM(d, pnm) || (pnm.Kind != '5' && pnm.Kind != '6') || pnm.MaxVal > 255) return {};
  TRGBImage img{pnm.Width, pnm.Height, pnm.Depth, {}};
  // Samples fit a byte because MaxVal is at most 255; they are copied as stored, not scaled up
  // from a smaller MaxVal.
  img.px.assign(pnm.Samples.begin(), pnm.Samples.end());
  return img;
}

void WritePAM(const std::string& path, const TRGBAImage& img, bool alpha, bool grey, int maxval) {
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
          out.put(char(o[i]));
          // The high byte is the 8-bit value and the low byte a pattern by position, so reading
          // back by the high byte returns the original. Value 200 at x 1, y 2, sample 1 is written
          // as 200, 64.
          out.put(char((x * 37 + y * 11 + i * 5) & 255));
          continue;
        }
        // Rounds to the target range: 200 becomes 12 with maxval 15. With 1023 it becomes 802,
        // written as bytes 3 and 34.
        const int s = (o[i] * maxval + 127) / 255;
        if (maxval > 255) out.put(char(s >> 8));
        out.put(char(s & 255));
      }
    }
}

void WritePPM(const std::string& path, const TRGBImage& img) {
  std::ofstream out(path, std::ios::binary);
  out << (img.channels == 1 ? "P5\n" : "P6\n") << img.w << " " << img.h << "\n255\n";
  out.write(reinterpret_cast<const char*>(img.px.data()),
            static_cast<std::streamsize>(img.px.size()));
}

bool PeerDecode(const std::string& cmd, TRGBAImage& img) {
  // CaptureText ignores the exit status, so success means that a whole image could be parsed. The
  // peer's messages are dropped to keep them out of the test output; in a pipeline this reaches
  // only the last command.
  const std::string out = CaptureText(cmd + " 2>/dev/null");
  return ParsePNM(std::vector<uint8_t>(out.begin(), out.end()), img);
}

}  // namespace kqtest
