// Reading JP2 files and JPEG 2000 code streams through OpenJPEG.
//
// The header is read first and checked against our bounds before the
// library decodes anything; the whole image is then decoded into the
// library's component planes and turned into rows, each pixel taking the
// component samples that cover it on the reference grid.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_library.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/progress.h"
#include "core/settings.h"
#include "io/file_types.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

enum TJ2000Space : int { kSpaceGrey = 1, kSpaceRGB = 2, kSpaceYCbCr = 3 };

TKQJ2000YCbCrTables gTables;
std::once_flag gSetupOnce;

void BuildTables() {
  // Single-precision coefficients, rounded halves to even, as the tables
  // have always been built.
  const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
  const float crr = 2 - 2 * kr, cbb = 2 - 2 * kb;
  const float crg = kr * (2 - 2 * kr) / kg, cbg = kb * (2 - 2 * kb) / kg;
  for (int i = 0; i < 256; ++i) {
    const float o = static_cast<float>(i - 128);
    gTables.CrR[i] = static_cast<int32_t>(std::nearbyint(crr * o));
    gTables.CbB[i] = static_cast<int32_t>(std::nearbyint(cbb * o));
    gTables.CrG[i] = -static_cast<int32_t>(std::nearbyint(crg * o));
    gTables.CbG[i] = -static_cast<int32_t>(std::nearbyint(cbg * o));
  }
}

// The colour space the rows are built for, from the library's colour space
// and, for bare code streams that name none, the component count.
int SpaceOf(const opj_image_t& Image, int ColourComponents) {
  switch (Image.color_space) {
    case OPJ_CLRSPC_GRAY:
      return kSpaceGrey;
    case OPJ_CLRSPC_SRGB:
      return kSpaceRGB;
    case OPJ_CLRSPC_SYCC:
      return kSpaceYCbCr;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED:
      return ColourComponents >= 3 ? kSpaceRGB : kSpaceGrey;
    default:
      return 0;
  }
}

// The components holding colour, in order (opacity components left out).
std::vector<int> ColourComponents(const opj_image_t& Image) {
  std::vector<int> list;
  for (OPJ_UINT32 c = 0; c < Image.numcomps; ++c)
    if (!Image.comps[c].alpha) list.push_back(static_cast<int>(c));
  return list;
}

// One used component: its plane and the sample index of each pixel row and
// column, on the reference grid of the image.
struct TPlane {
  const OPJ_INT32* Data = nullptr;
  int64_t Stride = 0;
  std::vector<int32_t> Rows, Columns;
  uint32_t Prec = 8;
  int32_t Offset = 0;  // signed samples are moved up by half their range
};

// n(x) = (x - tlx) div step on the reference grid, 0 outside the component.
std::vector<int32_t> SampleMap(uint32_t ImageOrigin, int32_t Pixels, uint32_t ComponentOrigin,
                               uint32_t Step, uint32_t Samples) {
  std::vector<int32_t> map(static_cast<size_t>(Pixels));
  const int64_t tl = static_cast<int64_t>(ComponentOrigin) * Step;
  for (int32_t i = 0; i < Pixels; ++i) {
    const int64_t n = (static_cast<int64_t>(ImageOrigin) + i - tl) / static_cast<int64_t>(Step);
    map[static_cast<size_t>(i)] = (n < 0 || n >= Samples) ? 0 : static_cast<int32_t>(n);
  }
  return map;
}

bool MakePlane(const opj_image_t& Image, int Index, int32_t W, int32_t H, bool Stored,
               TPlane& Plane) {
  const opj_image_comp_t& c = Image.comps[Index];
  if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 32)
    return false;
  Plane.Data = c.data;
  Plane.Stride = c.w;
  Plane.Columns = SampleMap(Image.x0, W, c.x0, c.dx, c.w);
  Plane.Rows = SampleMap(Image.y0, H, c.y0, c.dy, c.h);
  Plane.Prec = c.prec;
  Plane.Offset = c.sgnd && !Stored ? static_cast<int32_t>(uint32_t(1) << (c.prec - 1)) : 0;
  return true;
}

// The sample's top 8 (or 16) bits: a 4-bit 15 gives 240, a 1-bit 1 gives 128.
inline uint32_t Top(const TPlane& P, OPJ_INT32 v, int Bits) {
  const uint32_t u = static_cast<uint32_t>(v + P.Offset);
  return P.Prec == 32 ? u >> (32 - Bits) : (u << (32 - P.Prec)) >> (32 - Bits);
}

// Opacity scaled to 0..255 over the sample's whole range, so that a fully
// opaque sample of any precision is 255.
inline uint8_t Opacity8(const TPlane& P, OPJ_INT32 v) {
  const uint64_t max = (uint64_t(1) << P.Prec) - 1;
  const uint64_t u = std::min<uint64_t>(static_cast<uint32_t>(v + P.Offset), max);
  return static_cast<uint8_t>((u * 255 + max / 2) / max);
}

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void FillRow(TKQBitmap& Bitmap, int32_t y, int32_t W, int Space, const std::vector<TPlane>& Planes,
             bool Stored) {
  const TKQJ2000YCbCrTables& t = gTables;
  uint8_t* row = static_cast<uint8_t*>(Bitmap.Scanline(y));
  const TKQPixelFormat pf = Bitmap.PixelFormat();
  if (Planes.size() >= 3) {
    const OPJ_INT32* r0 = Planes[0].Data + Planes[0].Rows[y] * Planes[0].Stride;
    const OPJ_INT32* r1 = Planes[1].Data + Planes[1].Rows[y] * Planes[1].Stride;
    const OPJ_INT32* r2 = Planes[2].Data + Planes[2].Rows[y] * Planes[2].Stride;
    const int32_t* m0 = Planes[0].Columns.data();
    const int32_t* m1 = Planes[1].Columns.data();
    const int32_t* m2 = Planes[2].Columns.data();
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t a = Top(Planes[0], r0[m0[x]], 8);
      const uint32_t b = Top(Planes[1], r1[m1[x]], 8);
      const uint32_t c = Top(Planes[2], r2[m2[x]], 8);
      uint8_t* p = row + 3 * static_cast<int64_t>(x);
      if (Space == kSpaceYCbCr) {
        const int32_t yv = static_cast<int32_t>(a);
        p[2] = Clamp8(yv + t.CrR[c]);
        p[1] = Clamp8(yv + t.CbG[b] + t.CrG[c]);
        p[0] = Clamp8(yv + t.CbB[b]);
      } else {
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(b);
        p[2] = static_cast<uint8_t>(a);
      }
    }
    return;
  }
  const TPlane& g = Planes[0];
  const OPJ_INT32* src = g.Data + g.Rows[y] * g.Stride;
  const int32_t* m = g.Columns.data();
  switch (pf) {
    case kq1g:
      std::memset(row, 0, static_cast<size_t>((W + 7) / 8));
      for (int32_t x = 0; x < W; ++x)
        if (Top(g, src[m[x]], 8) != 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case kq8g:
      // Stored samples of fewer than 8 bits stay as stored, not scaled up.
      if (Stored)
        for (int32_t x = 0; x < W; ++x) row[x] = static_cast<uint8_t>(src[m[x]]);
      else
        for (int32_t x = 0; x < W; ++x) row[x] = static_cast<uint8_t>(Top(g, src[m[x]], 8));
      break;
    case kq16g: {
      auto* w16 = reinterpret_cast<uint16_t*>(row);
      if (Stored && g.Prec <= 16)
        for (int32_t x = 0; x < W; ++x) w16[x] = static_cast<uint16_t>(src[m[x]]);
      else
        for (int32_t x = 0; x < W; ++x) w16[x] = static_cast<uint16_t>(Top(g, src[m[x]], 16));
      break;
    }
    default:
      for (int32_t x = 0; x < W; ++x) {
        const auto v = static_cast<uint8_t>(Top(g, src[m[x]], 8));
        uint8_t* p = row + 3 * static_cast<int64_t>(x);
        p[0] = p[1] = p[2] = v;
      }
      break;
  }
}

TKQPixelFormat FormatFor(const TKQBitmap& Bitmap, int Space, int32_t Bits, int32_t Samples,
                         bool Stored) {
  if (Bitmap.Location() == kqTBitmap) return Bits == 1 && Samples == 1 ? kq1g : kq24RGB;
  if (Space != kSpaceGrey) return kq24RGB;
  if (Bits == 1) return kq1g;
  if (Bits == 8 || (Stored && Bits < 8)) return kq8g;
  if (Bits > 8) return kq16g;
  return kq24RGB;
}

}  // namespace

TKQBoundLibrary& KQJPEG2000Library() {
  return kqopj::OpenJpeg();
}

void KQJPEG2000Setup() { std::call_once(gSetupOnce, BuildTables); }

const TKQJ2000YCbCrTables& KQJ2000YCbCrTables() {
  KQJPEG2000Setup();
  return gTables;
}

void KQDecodeJPEG2000(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview) {
  KQDecodeJPEG2000(Stream, Bitmap, IOParams, Progress, Preview, TKQJ2000DecodeOptions{});
}

void KQDecodeJPEG2000(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview, const TKQJ2000DecodeOptions& Options) {
  const bool stored = Options.StoredSamples;
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    KQJPEG2000Setup();
    OPJ_CODEC_FORMAT format;
    if (KQTryJP2Stream(Stream, ioJP2))
      format = OPJ_CODEC_JP2;
    else if (KQTryJ2KStream(Stream, ioJ2K))
      format = OPJ_CODEC_J2K;
    else {
      aborting = true;
      return;
    }
    // Without the library nothing is decoded; KQServiceError says why.
    if (!kqopj::OpenJpeg().Available()) {
      aborting = true;
      return;
    }
    // Sizes the headers declare are checked before the library allocates
    // for them; tile parts longer than the data are cut to it.
    TKQJ2000Layout layout;
    if (!KQScanJ2000(Stream, format == OPJ_CODEC_JP2, !Preview, layout) ||
        layout.Tiles > 65535 ||
        // The library decodes each component into a plane of 32-bit samples.
        !KQCheckImageSize(layout.Width, layout.Height, 32 * int64_t(layout.Components),
                          KQStreamRemaining(Stream), kKQRatioTransform)) {
      aborting = true;
      return;
    }
    TKQJ2000StreamState state{.Stream = &Stream};
    state.Patches = layout.Patches;
    state.End = layout.End;
    TKQJ2000Messages messages;
    TKQOpjStream stream = KQOpenJ2000Stream(state, true);
    TKQOpjCodec codec(kqopj::opj_create_decompress(format));
    if (!stream || !codec) {
      aborting = true;
      return;
    }
    KQSetJ2000Handlers(codec.get(), messages);
    opj_dparameters_t parameters;
    kqopj::opj_set_default_decoder_parameters(&parameters);
    opj_image_t* header = nullptr;
    if (!kqopj::opj_setup_decoder(codec.get(), &parameters) ||
        !kqopj::opj_decoder_set_strict_mode(codec.get(), OPJ_FALSE) ||
        !KQSetJ2000Threads(codec.get(), layout.Width, layout.Height) ||
        !kqopj::opj_read_header(stream.get(), codec.get(), &header)) {
      kqopj::opj_image_destroy(header);
      aborting = true;
      return;
    }
    TKQOpjImage image(header);
    // A JP2 file's colour box and channel definitions are applied by the
    // decoder: before it runs, the colour space is guessed from the count.
    std::vector<int> colour = ColourComponents(*image);
    int space = SpaceOf(*image, static_cast<int>(colour.size()));
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || colour.empty() || space == 0) {
      aborting = true;
      return;
    }
    const int64_t w64 = int64_t(image->x1) - image->x0, h64 = int64_t(image->y1) - image->y0;
    const int32_t W = static_cast<int32_t>(w64), H = static_cast<int32_t>(h64);
    auto setParams = [&] {
      IOParams.SetBitsPerSample(static_cast<int32_t>(image->comps[colour[0]].prec));
      IOParams.SetSamplesPerPixel(space == kSpaceGrey ? 1 : 3);
    };
    setParams();
    IOParams.SetImageCount(1);
    IOParams.SetDpiX(GlobalSettings().DefaultDPIX());
    IOParams.SetDpiY(GlobalSettings().DefaultDPIY());
    IOParams.FreeColorMap();
    IOParams.SetWidth(W);
    IOParams.SetOriginalWidth(W);
    IOParams.SetHeight(H);
    IOParams.SetOriginalHeight(H);
    if (Preview) return;
    if (!Bitmap) {
      aborting = true;
      return;
    }

    const bool decoded = kqopj::opj_decode(codec.get(), stream.get(), image.get()) &&
                         kqopj::opj_end_decompress(codec.get(), stream.get());
    // Without strict mode a cut code stream decodes what it holds: keep it,
    // but do not call the load a success.
    const bool truncated = layout.Truncated || messages.Truncated || !decoded;
    colour = ColourComponents(*image);
    space = SpaceOf(*image, static_cast<int>(colour.size()));
    const int used = space == kSpaceGrey ? 1 : 3;
    if (space == 0 || static_cast<int>(colour.size()) < used) {
      aborting = true;
      return;
    }
    setParams();
    std::vector<TPlane> planes(static_cast<size_t>(used));
    bool planesOk = true;
    for (int i = 0; planesOk && i < used; ++i)
      // Stored samples are asked for grey pictures only: colour maths needs the offset.
      planesOk = MakePlane(*image, colour[static_cast<size_t>(i)], W, H,
                           stored && space == kSpaceGrey, planes[static_cast<size_t>(i)]);
    if (!planesOk) {
      aborting = true;
      return;
    }
    // Opacity: the component the channel definitions name, or in a file
    // without them one component beyond the colour ones (grey + alpha, RGBA:
    // what our writer and other tools put in bare code streams).
    int opacity = -1;
    for (OPJ_UINT32 c = 0; c < image->numcomps && opacity < 0; ++c)
      if (image->comps[c].alpha) opacity = static_cast<int>(c);
    if (opacity < 0 && static_cast<int>(colour.size()) == used + 1 &&
        static_cast<int>(image->numcomps) == used + 1)
      opacity = colour[static_cast<size_t>(used)];
    TPlane alphaPlane;
    if (opacity >= 0 && !MakePlane(*image, opacity, W, H, false, alphaPlane)) opacity = -1;
    const int32_t bits = IOParams.BitsPerSample();
    const TKQPixelFormat pf = FormatFor(*Bitmap, space, bits, used, stored);
    if (!Bitmap->Allocate(W, H, pf)) {
      aborting = true;
      return;
    }
    TKQBitmap* alpha = opacity >= 0 ? Bitmap->AlphaChannel() : nullptr;
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(H);
    {
      TKQAccessGuard access(Bitmap, TKQDataAccess{kqdWrite});
      for (int32_t y = 0; y < H; ++y) {
        FillRow(*Bitmap, y, W, space, planes, stored);
        if (alpha) {
          auto* a = static_cast<uint8_t*>(alpha->Scanline(y));
          const OPJ_INT32* src = alphaPlane.Data + alphaPlane.Rows[y] * alphaPlane.Stride;
          const int32_t* m = alphaPlane.Columns.data();
          for (int32_t x = 0; x < W; ++x) a[x] = Opacity8(alphaPlane, src[m[x]]);
        }
        progress.Step(y);
        if (aborting) break;
      }
    }
    if (alpha) alpha->SyncFull();
    if (truncated) aborting = true;
    // Another image may follow in the stream: leave it where this one ends.
    if (!aborting && layout.End >= 0) Stream.Seek(layout.End, soBeginning);
  } catch (const std::exception&) {
    aborting = true;
  }
}

bool KQTryJP2Stream(TStream& Stream, int32_t) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[12];
    if (Stream.Read(h, 12) != 12) return false;
    return KQGetBE32(h) == 12 && KQGetBE32(h + 4) == 0x6A502020 && KQGetBE32(h + 8) == 0x0D0A870A;
  });
}

bool KQTryJ2KStream(TStream& Stream, int32_t) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[4];
    if (Stream.Read(h, 4) != 4) return false;
    return KQGetBE16(h) == 0xFF4F && KQGetBE16(h + 2) == 0xFF51;
  });
}
