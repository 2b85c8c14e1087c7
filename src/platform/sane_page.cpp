#include "platform/sane_page.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/job_stops.h"
#include "platform/jpeg_library.h"
#include "platform/thread.h"

namespace {

// A page held in memory may not exceed this.
constexpr size_t kMaxPageBytes = size_t(1) << 31;

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// One frame's lines, each cut to RowBytes (scanners may pad lines). Stopped between two reads,
// the scan is cancelled, but never before the frame's first data: a back end that reads on a
// thread of its own may cancel that thread asynchronously, and a cancel landing while the thread
// still sets up (allocates) leaves an allocator lock held for good. Its first data says it is
// past that.
bool ReadFrame(TKQSaneHandle& h, const TKQSaneParameters& p, size_t rowBytes,
               std::vector<uint8_t>& plane, const std::atomic<bool>& Stopped) {
  const int bpl = p.BytesPerLine;
  if (bpl <= 0) return false;
  std::vector<uint8_t> data, chunk(64 * 1024);
  for (bool first = true;; first = false) {
    if (!first && Stopped.load()) {
      h.Cancel();
      return false;
    }
    int n = 0;
    TKQSaneRead r = h.Read(chunk.data(), static_cast<int>(chunk.size()), n);
    if (r == srEndOfFrame) break;
    if (r != srData) return false;
    if (data.size() + static_cast<size_t>(n) > kMaxPageBytes) return false;
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
  const size_t lines = data.size() / static_cast<size_t>(bpl);
  plane.assign(lines * rowBytes, 0);
  for (size_t y = 0; y < lines; ++y)
    std::memcpy(plane.data() + y * rowBytes, data.data() + y * bpl,
                std::min(rowBytes, static_cast<size_t>(bpl)));
  return true;
}

}  // namespace

bool KQSaneIsFeederSource(const std::string& Source) {
  return Source.find("Feeder") != std::string::npos || Source.find("ADF") != std::string::npos;
}

TKQSaneModeKind KQSaneModeKind(const std::string& Mode) {
  std::string m = Mode;
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (m.find("colo") != std::string::npos) return kqsmColour;
  if (m.find("gray") != std::string::npos || m.find("grey") != std::string::npos) return kqsmGrey;
  if (m == "lineart" || m == "binary" || m == "halftone" || m == "black & white")
    return kqsmLineart;
  return kqsmOther;
}

bool KQSaneStartPage(TKQSaneHandle& Handle, TKQSanePage& Page, TKQSaneParameters& Params) {
  Page = TKQSanePage{};
  if (!Handle.GetNumber("resolution", Page.Dpi) || Page.Dpi <= 0) Page.Dpi = 72;
  // A job stopped before its page starts does not start it: a reading thread the back end
  // starts would be cancelled while it sets up.
  if (KQBackgroundStopCount() != KQJobStopBaseline()) return false;
  TKQSaneRead st;
  if (!Handle.Start(st) || !Handle.Parameters(Params)) {
    Handle.Cancel();
    return false;
  }
  Page.Channels = Params.Format != 0 ? 3 : 1;
  Page.Depth = Params.Depth;
  Page.Width = Params.PixelsPerLine;
  Page.Height = Params.Lines;
  const bool supported = Page.Width > 0 && (Page.Depth == 8 || Page.Depth == 16 ||
                                            (Page.Depth == 1 && Page.Channels == 1));
  if (!supported) Handle.Cancel();
  return supported;
}

bool KQSaneReadPage(TKQSaneHandle& Handle, TKQSanePage& Page, TKQSaneParameters& Params) {
  // A page may take the scanner minutes: the end of the program (or the main form's closing)
  // stops it after the read under way, also when it came while the job opened the device.
  const uint64_t since = KQJobStopBaseline();
  std::atomic<bool> stopped{false};
  const TKQWorkStop stop([&stopped] { stopped.store(true); });
  if (KQBackgroundStopCount() != since) stopped.store(true);
  const size_t rowBytes = Page.RowBytes();
  if (Params.Format == 0 || Params.Format == 1) {
    if (!ReadFrame(Handle, Params, rowBytes, Page.Rows, stopped)) return false;
  } else {
    // Three frames, red, green and blue in the order the scanner chose.
    const size_t sample = static_cast<size_t>(Page.Depth / 8);
    const size_t planeRow = static_cast<size_t>(Page.Width) * sample;
    std::vector<uint8_t> planes[3];
    bool seen[3] = {false, false, false};
    for (;;) {
      const int channel = Params.Format - 2;
      if (channel < 0 || channel > 2 || seen[channel]) return false;
      seen[channel] = true;
      if (!ReadFrame(Handle, Params, planeRow, planes[channel], stopped)) return false;
      if (Params.LastFrame) break;
      TKQSaneRead st;
      if (!Handle.Start(st) || !Handle.Parameters(Params)) return false;
    }
    size_t lines = SIZE_MAX;
    for (auto& p : planes) lines = std::min(lines, p.size() / planeRow);
    Page.Rows.assign(lines * rowBytes, 0);
    for (size_t y = 0; y < lines; ++y)
      for (int c = 0; c < 3; ++c) {
        const uint8_t* s = planes[c].data() + y * planeRow;
        uint8_t* d = Page.Rows.data() + y * rowBytes + c * sample;
        for (int x = 0; x < Page.Width; ++x, s += sample, d += 3 * sample)
          std::memcpy(d, s, sample);
      }
  }
  Page.Height = static_cast<int>(Page.Rows.size() / rowBytes);
  return true;
}

void KQSaneTurnPage(TKQSanePage& Page, int QuarterTurnsCW) {
  const int turns = ((QuarterTurnsCW % 4) + 4) % 4;
  if (turns == 0 || Page.Width <= 0 || Page.Height <= 0) return;
  const int w = Page.Width, h = Page.Height;
  const int nw = turns == 2 ? w : h, nh = turns == 2 ? h : w;
  TKQSanePage out = Page;
  out.Width = nw;
  out.Height = nh;
  const size_t srcRow = Page.RowBytes(), dstRow = out.RowBytes();
  out.Rows.assign(dstRow * static_cast<size_t>(nh), 0);
  // Where destination pixel (x, y) comes from.
  auto from = [&](int x, int y, int& sx, int& sy) {
    switch (turns) {
      case 1:
        sx = y;
        sy = h - 1 - x;
        break;
      case 2:
        sx = w - 1 - x;
        sy = h - 1 - y;
        break;
      default:
        sx = w - 1 - y;
        sy = x;
        break;
    }
  };
  const uint8_t* src = Page.Rows.data();
  for (int y = 0; y < nh; ++y) {
    uint8_t* d = out.Rows.data() + static_cast<size_t>(y) * dstRow;
    int sx = 0, sy = 0;
    if (Page.Depth == 1) {
      for (int x = 0; x < nw; ++x) {
        from(x, y, sx, sy);
        const uint8_t bit = (src[static_cast<size_t>(sy) * srcRow + sx / 8] >> (7 - sx % 8)) & 1;
        d[x / 8] |= static_cast<uint8_t>(bit << (7 - x % 8));
      }
      continue;
    }
    const size_t px = static_cast<size_t>(Page.Depth / 8) * Page.Channels;
    for (int x = 0; x < nw; ++x) {
      from(x, y, sx, sy);
      std::memcpy(d + x * px, src + static_cast<size_t>(sy) * srcRow + sx * px, px);
    }
  }
  Page = std::move(out);
}

std::vector<uint8_t> KQSanePageDIB(const TKQSanePage& Page, bool ZeroIsBlack) {
  const int outBits = Page.Depth == 1 ? 1 : Page.Channels == 1 ? 8 : 24;
  const int h = std::max(Page.Height, 0);
  const size_t stride = ((static_cast<size_t>(Page.Width) * outBits + 31) / 32) * 4;
  const int colours = outBits == 1 ? 2 : outBits == 8 ? 256 : 0;
  const size_t head = 40 + static_cast<size_t>(colours) * 4;
  std::vector<uint8_t> out(head + stride * static_cast<size_t>(h), 0);
  Put32(out, 0, 40);
  Put32(out, 4, static_cast<uint32_t>(Page.Width));
  Put32(out, 8, static_cast<uint32_t>(h));
  Put16(out, 12, 1);
  Put16(out, 14, static_cast<uint16_t>(outBits));
  Put32(out, 20, static_cast<uint32_t>(stride * h));
  const auto ppm = static_cast<uint32_t>(std::lround(Page.Dpi / 0.0254));
  Put32(out, 24, ppm);
  Put32(out, 28, ppm);
  Put32(out, 32, static_cast<uint32_t>(colours));
  for (int i = 0; i < colours; ++i) {
    const int v = colours == 2 ? ((i == 0) == ZeroIsBlack ? 0 : 255) : i;
    for (int c = 0; c < 3; ++c) out[40 + i * 4 + c] = static_cast<uint8_t>(v);
  }
  const size_t rowBytes = Page.RowBytes();
  const int sample = Page.Depth == 16 ? 2 : 1;
  const int ch = Page.Channels;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = Page.Rows.data() + static_cast<size_t>(y) * rowBytes;
    uint8_t* d = out.data() + head + static_cast<size_t>(h - 1 - y) * stride;
    if (outBits == 1) {
      std::memcpy(d, s, rowBytes);
      continue;
    }
    // The high byte of a host-order 16-bit sample is its second byte here.
    for (int x = 0; x < Page.Width; ++x)
      for (int c = 0; c < ch; ++c)
        d[x * ch + (ch == 3 ? 2 - c : 0)] = s[(x * ch + c) * sample + sample - 1];
  }
  return out;
}

std::vector<uint8_t> KQSanePageBMPFile(const TKQSanePage& Page, bool ZeroIsBlack) {
  std::vector<uint8_t> dib = KQSanePageDIB(Page, ZeroIsBlack);
  // Made at its whole size and filled: GCC 12 takes an insert after a
  // 14-byte vector for a copy past its end.
  std::vector<uint8_t> out(14 + dib.size(), 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, static_cast<uint32_t>(14 + dib.size()));
  uint32_t colours = 0;
  std::memcpy(&colours, dib.data() + 32, 4);
  Put32(out, 10, 14 + 40 + colours * 4);
  std::copy(dib.begin(), dib.end(), out.begin() + 14);
  return out;
}

namespace {

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr Info) {
  longjmp(reinterpret_cast<JpegError*>(Info->err)->jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}

// The compressor's frame: it holds nothing with a destructor, so that an error may jump out of it.
bool Compress(const TKQSanePage& Page, int Quality, uint8_t* Row, unsigned char** Out,
              unsigned long* OutSize) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = kqlibjpeg::jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegFail;
  err.pub.emit_message = JpegQuiet;
  if (setjmp(err.jump)) {
    kqlibjpeg::jpeg_destroy_compress(&c);
    return false;
  }
  kqlibjpeg::jpeg_CreateCompress(&c, JPEG_LIB_VERSION, sizeof(c));
  kqlibjpeg::jpeg_mem_dest(&c, Out, OutSize);
  const int ch = Page.Depth == 1 ? 1 : Page.Channels;
  c.image_width = static_cast<JDIMENSION>(Page.Width);
  c.image_height = static_cast<JDIMENSION>(Page.Height);
  c.input_components = ch;
  c.in_color_space = ch == 3 ? JCS_RGB : JCS_GRAYSCALE;
  kqlibjpeg::jpeg_set_defaults(&c);
  kqlibjpeg::jpeg_set_quality(&c, Quality, TRUE);
  c.density_unit = 1;
  const auto dpi = static_cast<UINT16>(std::clamp(std::lround(Page.Dpi), 1L, 65535L));
  c.X_density = dpi;
  c.Y_density = dpi;
  kqlibjpeg::jpeg_start_compress(&c, TRUE);
  const size_t rowBytes = Page.RowBytes();
  const int sample = Page.Depth == 16 ? 2 : 1;
  const size_t samples = static_cast<size_t>(Page.Width) * ch;
  for (int y = 0; y < Page.Height; ++y) {
    const uint8_t* s = Page.Rows.data() + static_cast<size_t>(y) * rowBytes;
    if (Page.Depth == 1) {
      for (int x = 0; x < Page.Width; ++x) Row[x] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    } else {
      // The high byte of a host-order 16-bit sample is its second byte here.
      for (size_t i = 0; i < samples; ++i) Row[i] = s[i * sample + sample - 1];
    }
    JSAMPROW row = Row;
    kqlibjpeg::jpeg_write_scanlines(&c, &row, 1);
  }
  kqlibjpeg::jpeg_finish_compress(&c);
  kqlibjpeg::jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

std::vector<uint8_t> KQSanePageJPEGFile(const TKQSanePage& Page, int Quality) {
  if (Page.Width <= 0 || Page.Height <= 0 || Page.Width > JPEG_MAX_DIMENSION ||
      Page.Height > JPEG_MAX_DIMENSION ||
      Page.Rows.size() < Page.RowBytes() * static_cast<size_t>(Page.Height) ||
      !kqlibjpeg::Jpeg().Available())
    return {};
  std::vector<uint8_t> row(static_cast<size_t>(Page.Width) * 3);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(Page, std::clamp(Quality, 1, 100), row.data(), &mem, &size);
  std::vector<uint8_t> out;
  if (ok && mem) out.assign(mem, mem + size);
  std::free(mem);
  return out;
}
