#pragma once

// Fixtures of the JPEG tests: the shared scratch folder, test picture and
// PPM/PGM exchange under the names the JPEG tests use, the JPEG coding as
// the component calls it, and the segment tools.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "support/pictures.h"
#include "support/pnm.h"

namespace jpegtest {

using codectest::HaveTool;
using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

inline int RunShell(const std::string& cmd) {
  return std::system(cmd.c_str());
}

using TRGBPicture = kqtest::TRGBImage;

// A picture with edges, gradients and noise, so every coder path is used.
inline TRGBPicture MakePicture(int w, int h, uint32_t seed = 1) {
  return kqtest::MakeRGBPicture(w, h, seed);
}

using kqtest::WritePPM;

// P5 or P6 with maxval 255.
inline TRGBPicture ParsePNM(const std::vector<uint8_t>& d) {
  return kqtest::ParsePNMRGB(d);
}

inline TRGBPicture ReadPNM(const std::string& path) {
  return ParsePNM(ReadFile(path));
}

// The bitmap as red, green, blue rows (kq24RGB) or grey (kq8g).
inline TRGBPicture FromBitmap(TKQBitmap& bmp) {
  TRGBPicture img;
  img.w = bmp.Width();
  img.h = bmp.Height();
  img.channels = bmp.PixelFormat() == kq8g ? 1 : bmp.PixelFormat() == kqCMYK ? 4 : 3;
  img.px.resize(size_t(img.w) * img.h * img.channels);
  for (int y = 0; y < img.h; ++y) {
    const auto* row = static_cast<const uint8_t*>(bmp.Scanline(y));
    uint8_t* out = &img.px[size_t(y) * img.w * img.channels];
    for (int x = 0; x < img.w; ++x) {
      if (img.channels == 3) {
        out[x * 3] = row[x * 3 + 2];
        out[x * 3 + 1] = row[x * 3 + 1];
        out[x * 3 + 2] = row[x * 3];
      } else {
        for (int c = 0; c < img.channels; ++c)
          out[x * img.channels + c] = row[x * img.channels + c];
      }
    }
  }
  return img;
}

inline void ToBitmap(const TRGBPicture& img, TKQBitmap& bmp) {
  bmp.Allocate(img.w, img.h, kq24RGB);
  for (int y = 0; y < img.h; ++y) {
    auto* row = static_cast<uint8_t*>(bmp.Scanline(y));
    for (int x = 0; x < img.w; ++x) {
      row[x * 3] = img.At(x, y, 2);
      row[x * 3 + 1] = img.At(x, y, 1);
      row[x * 3 + 2] = img.At(x, y, 0);
    }
  }
}

inline int MaxDiff(const TRGBPicture& a, const TRGBPicture& b) {
  if (a.w != b.w || a.h != b.h || a.channels != b.channels || a.px.size() != b.px.size())
    return 999;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs(int(a.px[i]) - int(b.px[i])));
  return m;
}

struct TDecoded {
  std::unique_ptr<TKQBitmap> bitmap = std::make_unique<TKQBitmap>();
  std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>(nullptr);
  bool aborted = false;
  int32_t rows = 0;
};

// Decodes as the input/output component's load does.
inline TDecoded Decode(const std::vector<uint8_t>& data, bool native = false,
                       TIOJPEGScale scale = ioJPEG_FULLSIZE, int32_t maxRows = -1,
                       bool preview = false) {
  TDecoded r;
  r.params->SetJPEG_Scale(scale);
  TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
  TProgressRec p;
  p.Aborting = &r.aborted;
  r.rows = KQDecodeJPEG(s, nullptr, r.bitmap.get(), *r.params, p, preview, false, true, false, true,
                        true, maxRows, native);
  return r;
}

inline std::vector<uint8_t> Encode(TKQBitmap& bmp, TIOParamsVals& params, bool* aborted = nullptr) {
  TMemoryStream out;
  bool a = false;
  TProgressRec p;
  p.Aborting = &a;
  KQEncodeJPEG(out, &bmp, params, p);
  if (aborted) *aborted = a;
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// The segments of a JPEG up to the first SOS: code and payload.
struct TSegment {
  uint8_t code;
  std::vector<uint8_t> payload;
};
inline std::vector<TSegment> Segments(const std::vector<uint8_t>& d) {
  std::vector<TSegment> out;
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    const uint8_t code = d[i + 1];
    const size_t len = (size_t(d[i + 2]) << 8) | d[i + 3];
    if (i + 2 + len > d.size()) break;
    out.push_back({code, std::vector<uint8_t>(d.begin() + i + 4, d.begin() + i + 2 + len)});
    if (code == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

// Offset of the first SOS marker.
inline size_t SOSOffset(const std::vector<uint8_t>& d) {
  for (size_t i = 2; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xDA) return i;
  return d.size();
}

// A segment as bytes, to splice into a file.
inline std::vector<uint8_t> SegmentBytes(uint8_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> s = {0xFF, code, uint8_t((payload.size() + 2) >> 8),
                            uint8_t((payload.size() + 2) & 0xFF)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// Inserts segments right after SOI and the JFIF APP0 of a cjpeg file.
inline std::vector<uint8_t> Splice(const std::vector<uint8_t>& jpeg,
                                   const std::vector<std::vector<uint8_t>>& segments) {
  const size_t at = 2 + 2 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + at);
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

// One segment as `exiftool -v3` (or -v5) lists it: "JPEG APP1 (120 bytes):"
// then a hex dump of the payload, each line "    0014: 45 78 69 66 ... [Exif..]"
// with the file offset of its first byte; -v3 cuts long dumps short with a
// "[snip N bytes]" line. SOS and EOI come without size or dump.
struct TToolSegment {
  std::string name;  // "APP0", "DQT", "SOF0", "SOS", "EOI", ...
  long size = -1;    // stated payload size; -1 when none is stated
  long offset = -1;  // file offset of the first dumped byte
  std::vector<uint8_t> bytes;
  long snipped = 0;
};

inline bool IsHexDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Only the top-level "JPEG ..." lines and the dump lines right below them
// are read; exiftool's interpretation of the payloads (indented, or behind
// "|" and "+") ends a dump and is otherwise skipped.
inline std::vector<TToolSegment> ParseToolSegments(const std::string& text) {
  std::vector<TToolSegment> out;
  bool inDump = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("JPEG ", 0) == 0) {
      TToolSegment seg;
      const size_t nameEnd = line.find_first_of(" :", 5);
      seg.name = line.substr(5, nameEnd == std::string::npos ? std::string::npos : nameEnd - 5);
      const size_t open = line.find(" (", 5);
      if (open != std::string::npos && line.find(" bytes)", open) != std::string::npos)
        seg.size = std::stol(line.substr(open + 2));
      out.push_back(seg);
      inDump = true;
      continue;
    }
    if (!inDump) continue;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || first == 0) {
      inDump = false;
      continue;
    }
    TToolSegment& seg = out.back();
    if (line.compare(first, 6, "[snip ") == 0) {
      seg.snipped += std::stol(line.substr(first + 6));
      continue;
    }
    const size_t colon = line.find(": ", first);
    if (colon == std::string::npos || !IsHexDigits(line.substr(first, colon - first))) {
      inDump = false;
      continue;
    }
    if (seg.offset < 0) seg.offset = std::stol(line.substr(first, colon - first), nullptr, 16);
    // Two-digit hex groups up to the bracketed text column.
    size_t i = colon + 2;
    while (i + 2 <= line.size() && line[i] != '[' && line[i] != ' ') {
      const std::string hex = line.substr(i, 2);
      if (!IsHexDigits(hex)) break;
      seg.bytes.push_back(static_cast<uint8_t>(std::stoi(hex, nullptr, 16)));
      i += 2;
      if (i < line.size() && line[i] == ' ') ++i;
    }
  }
  return out;
}

// The name exiftool gives a marker code.
inline std::string ToolMarkerName(uint8_t code) {
  if (code >= 0xE0 && code <= 0xEF) return "APP" + std::to_string(code - 0xE0);
  if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)
    return "SOF" + std::to_string(code - 0xC0);
  switch (code) {
    case 0xC4:
      return "DHT";
    case 0xDB:
      return "DQT";
    case 0xDD:
      return "DRI";
    case 0xDA:
      return "SOS";
    case 0xFE:
      return "COM";
    case 0xD9:
      return "EOI";
  }
  return "?";
}

}  // namespace jpegtest
