// Writing Photoshop documents: header, colour mode data, image resources,
// the layers with RLE channel data, and the RLE merged image. Lengths and
// row byte counts are written as placeholders and patched once known.
// Every write goes through the abort flag: a short write, or a cancel from
// a progress report, stops the rest.

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_format.h"
#include "core/bitmap.h"
#include "core/icc_profile.h"
#include "core/progress.h"
#include "core/streams.h"
#include "io/iptc_info.h"
#include "io/params.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"

using namespace kq_psd;

namespace {

// Version 1 keeps row byte counts in 16 bits and sizes below this.
constexpr int64_t kMaxVersion1Side = 30000;
// A 60000 byte row has a bound of 60469, so a row 30000 pixels wide still fits a 16-bit count at
// two bytes a sample.
constexpr int64_t kMaxVersion1PackedRow = 65535;

// Gives -1 for a format that no document mode can hold; Run tests for it before the first byte is
// written.
int ModeOf(TKQPixelFormat f) {
  switch (f) {
    case kq1g:
      return kModeBitmap;
    case kq8p:
      return kModeIndexed;
    case kq8g:
    case kq16g:
      return kModeGrey;
    case kq24RGB:
    case kq48RGB:
    case kq32RGB:
      return kModeRGB;
    case kqCMYK:
      return kModeCMYK;
    case kqCIELab:
      return kModeLab;
    default:
      return -1;
  }
}

// The way back from ModeOf, used to bring layers to the document's format. It is not an exact
// inverse: a kq32RGB bitmap maps to kModeRGB, so its layers become kq24RGB. Depth matters only for
// grey and RGB.
TKQPixelFormat FormatOf(int Mode, int Depth) {
  switch (Mode) {
    case kModeBitmap:
      return kq1g;
    case kModeGrey:
      return Depth == 16 ? kq16g : kq8g;
    case kModeIndexed:
      return kq8p;
    case kModeRGB:
      return Depth == 16 ? kq48RGB : kq24RGB;
    case kModeCMYK:
      return kqCMYK;
    case kModeLab:
      return kqCIELab;
    default:
      return kqnull;
  }
}

// Worst case of one PackBits row.
int64_t PackedBound(int64_t RowLen) {
  // Literals cost one header byte for each 128 bytes begun, so 300 bytes can take at most 303.
  // Runs are coded only from four bytes up, where two bytes replace them, so they never push a row
  // over this bound.
  return RowLen + (RowLen + 127) / 128;
}

// Writes one document per object. The references must outlive it, and Run has to set fMode, fDepth
// and fChannels before the other steps read them.
class TPSDWriter {
 public:
  TPSDWriter(TStream& s, TIOParamsVals& params, TProgressRec& progress, TKQBitmap& bitmap,
             TKQPSDLayers& layers, bool& aborting)
      : fStream(s),
        fParams(params),
        fProgress(progress),
        fBitmap(bitmap),
        fLayers(layers),
        fAborting(aborting),
        fLarge(params.PSD_LargeDocumentFormat()) {}
  void Run();

 private:
  void Put(const void* p, int64_t n) {
    // Once the flag is set, every later write turns into nothing, which is why the callers can
    // issue a string of fields without testing after each one.
    if (!fAborting) KQStreamWriteOrAbort(fStream, fAborting, p, n);
  }
  void U8(uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    Put(&b, 1);
  }
  void U16(uint32_t v) {
    uint8_t b[2];
    KQPutBE16(b, v);
    Put(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    KQPutBE32(b, v);
    Put(b, 4);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  // The width chosen here must agree with LengthBytes, since Patch later overwrites exactly that
  // many bytes.
  void Length(uint64_t v) { fLarge ? U64(v) : U32(static_cast<uint32_t>(v)); }
  // Writes Value (Bytes wide) at At and comes back.
  void Patch(int64_t At, uint64_t Value, int Bytes) {
    // Needs a seekable stream. After an abort the stream is not even moved.
    if (fAborting) return;
    const int64_t here = fStream.Position();
    fStream.Seek(At, soBeginning);
    if (Bytes == 8)
      U64(Value);
    else if (Bytes == 4)
      U32(static_cast<uint32_t>(Value));
    else
      U16(static_cast<uint32_t>(Value));
    // Back to the end of what was written, so that the next Put appends instead of overwriting
    // what follows the patched field.
    fStream.Seek(here, soBeginning);
  }
  int LengthBytes() const { return fLarge ? 8 : 4; }
  int CountBytes() const { return fLarge ? 4 : 2; }
  void PadEven() {
    if (fStream.Position() & 1) U8(0);
  }

  void PrepareLayers();
  void WriteResources();
  void Resource(uint16_t Id, const std::vector<uint8_t>& Data);
  void WriteLayers();
  void WriteMerged();
  // Channel m of row y (-1: alpha) as stored in the file.
  // False when a row of B (or of its alpha channel) cannot be had.
  [[nodiscard]] bool ChannelRow(TKQBitmap& B, int m, int32_t y, std::vector<uint8_t>& Out);
  // The rows of one channel, packed, with their counts patched into the
  // table at TableAt; each row counted in Rows when given.
  void WriteChannelRows(TKQBitmap& B, int m, int64_t TableAt, TKQProgressSteps* Rows = nullptr);

  TStream& fStream;
  TIOParamsVals& fParams;
  TProgressRec& fProgress;
  TKQBitmap& fBitmap;
  TKQPSDLayers& fLayers;
  // Shared with the caller and the progress reports, so a cancel from outside is seen by the next
  // Put.
  bool& fAborting;
  bool fLarge;
  int fMode = -1;
  int fDepth = 8;
  int fChannels = 0;
  // Scratch buffers for one raw and one packed row, kept as members so that their storage is
  // reused from row to row.
  std::vector<uint8_t> fRow, fPacked;
};

// All checks and the layer preparation come before the signature, so a document refused here
// leaves the stream untouched.
void TPSDWriter::Run() {
  fMode = ModeOf(fBitmap.PixelFormat());
  fChannels = fBitmap.ChannelCount();
  if (fMode < 0 || fChannels < 1 || fBitmap.Width() < 1 || fBitmap.Height() < 1) {
    fAborting = true;  // no document mode holds this bitmap
    return;
  }
  // Bits per channel, not per pixel: 48 bits over 3 channels give 16.
  fDepth = fBitmap.BitCount() / fChannels;
  if (!fLarge && (fBitmap.Width() > kMaxVersion1Side || fBitmap.Height() > kMaxVersion1Side ||
                  PackedBound(RowBytes(fBitmap.Width(), fDepth)) > kMaxVersion1PackedRow)) {
    fAborting = true;  // needs the large document format
    return;
  }
  // Has to precede the size test below, because layers can be resampled to a new width and height
  // here.
  PrepareLayers();
  if (fAborting) return;
  if (!fLarge)
    for (const TKQPSDLayer& l : fLayers)
      if (l.Bitmap &&
          (l.Bitmap->Width() > kMaxVersion1Side || l.Bitmap->Height() > kMaxVersion1Side)) {
        fAborting = true;
        return;
      }

  Put(kSignature, 4);
  U16(fLarge ? 2 : 1);
  const uint8_t reserved[6] = {};
  Put(reserved, 6);
  // The count covers the channels WriteMerged stores, which are those of ChannelCount; an alpha
  // channel of the merged bitmap is not written.
  U16(static_cast<uint32_t>(fChannels));
  U32(static_cast<uint32_t>(fBitmap.Height()));
  U32(static_cast<uint32_t>(fBitmap.Width()));
  U16(static_cast<uint32_t>(fDepth));
  U16(static_cast<uint32_t>(fMode));
  if (fBitmap.PixelFormat() == kq8p) {
    U32(768);
    // The table is planar: 256 reds, then 256 greens, then 256 blues, so entry 5 lands at bytes 5,
    // 261 and 517. Entries beyond the bitmap's palette stay zero.
    uint8_t map[768] = {};
    for (int i = 0; i < 256 && i < fBitmap.PaletteLength(); ++i) {
      const TRGB c = fBitmap.Palette(i);
      map[i] = c.r, map[256 + i] = c.g, map[512 + i] = c.b;
    }
    Put(map, 768);
  } else {
    U32(0);
  }
  WriteResources();
  WriteLayers();
  WriteMerged();
}

// Changes the caller's layer bitmaps in place, so that the records and the channel rows can both
// rely on one format and the final size. Masks and layers without a bitmap are passed over.
void TPSDWriter::PrepareLayers() {
  const TKQPixelFormat format = FormatOf(fMode, fDepth);
  for (TKQPSDLayer& l : fLayers) {
    if (l.IsMask || !l.Bitmap) continue;
    TKQBitmap& b = *l.Bitmap;
    if (b.PixelFormat() != format) b.SetPixelFormat(format);
    // A width or height of zero or less means the bitmap keeps its own.
    const int32_t w = l.Width > 0 ? l.Width : b.Width(), h = l.Height > 0 ? l.Height : b.Height();
    if (w != b.Width() || h != b.Height()) {
      const auto proc = TPictrelProc::CreateFromBitmap(&b);
      proc->Resample(w, h, l.UseResampleFilter ? l.ResampleFilter : rfNone, false);
    }
    // Called for its effect, the result being unused; the test below checks that the channel is
    // really there. Bilevel layers get none.
    if (fMode != kModeBitmap) b.AlphaChannel();
    // A layer that could not be brought into line (no room) would be
    // written in another layout than its record says.
    if (b.PixelFormat() != format || b.Width() != w || b.Height() != h ||
        (fMode != kModeBitmap && !b.HasAlphaChannel())) {
      fAborting = true;
      return;
    }
  }
}

// Padding is written before a record rather than after it, so the size field holds the true data
// length. WriteResources pads once more after the last record.
void TPSDWriter::Resource(uint16_t Id, const std::vector<uint8_t>& Data) {
  PadEven();
  Put(kResourceSignature, 4);
  U16(Id);
  U16(0);  // empty name, padded
  U32(static_cast<uint32_t>(Data.size()));
  Put(Data.data(), static_cast<int64_t>(Data.size()));
}

void TPSDWriter::WriteResources() {
  const int64_t at = fStream.Position();
  U32(0);
  std::vector<uint8_t> res(16);
  // Resolution as 16.16 fixed point: 300 becomes 19660800, which is 0x012C0000.
  KQPutBE32(res.data(), static_cast<uint32_t>(fParams.DpiX()) * 65536u);
  KQPutBE16(res.data() + 4, 1);
  KQPutBE16(res.data() + 6, 1);
  KQPutBE32(res.data() + 8, static_cast<uint32_t>(fParams.DpiY()) * 65536u);
  KQPutBE16(res.data() + 12, 1);
  KQPutBE16(res.data() + 14, 1);
  Resource(1005, res);
  if (fBitmap.PixelFormat() == kq8p) Resource(1047, {0, 255});
  const std::vector<uint8_t> iptc = fParams.IPTC_Info().SaveToStandardBuffer(false);
  if (!iptc.empty()) Resource(1028, iptc);
  if (fParams.HasInputICCProfile() && !fParams.InputICCProfile().Raw().empty())
    Resource(1039, fParams.InputICCProfile().Raw());
  if (fParams.EXIF_Bitmap() && fParams.EXIF_Bitmap()->Width() > 0) {
    TKQBitmap thumb(fParams.EXIF_Bitmap());
    if (thumb.PixelFormat() != kq24RGB) thumb.SetPixelFormat(kq24RGB);
    TMemoryStream jpeg;
    TIOParamsVals p(nullptr);
    // The thumbnail has an abort flag of its own: if encoding it sets that flag, the resource is
    // left out and the document goes on.
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    KQEncodeJPEG(jpeg, &thumb, p, pr);
    if (!aborting) {
      // A fixed 28 byte header, with the JPEG data appended directly behind it.
      std::vector<uint8_t> data(28);
      const uint32_t w = static_cast<uint32_t>(thumb.Width()),
                     h = static_cast<uint32_t>(thumb.Height());
      KQPutBE32(data.data(), 1);
      KQPutBE32(data.data() + 4, w);
      KQPutBE32(data.data() + 8, h);
      KQPutBE32(data.data() + 12, w * 3);
      KQPutBE32(data.data() + 16, w * h * 3);
      KQPutBE32(data.data() + 20, static_cast<uint32_t>(jpeg.Size()));
      KQPutBE16(data.data() + 24, 24);
      KQPutBE16(data.data() + 26, 1);
      data.insert(data.end(), jpeg.Memory(), jpeg.Memory() + jpeg.Size());
      Resource(1036, data);
    }
  }
  const std::string xmp = fParams.XMP_Info();
  if (!xmp.empty()) Resource(1060, std::vector<uint8_t>(xmp.begin(), xmp.end()));
  PadEven();
  // The four bytes of the length field itself are not counted, but the closing pad byte is.
  Patch(at, static_cast<uint64_t>(fStream.Position() - at - 4), 4);
}

bool TPSDWriter::ChannelRow(TKQBitmap& B, int m, int32_t y, std::vector<uint8_t>& Out) {
  const int32_t w = B.Width();
  const TKQPixelFormat f = B.PixelFormat();
  if (m < 0) {
    const auto* a = static_cast<const uint8_t*>(B.AlphaChannel()->GetScanline(y));
    if (!a) return false;
    // Alpha is held in 8 bits and widened by 257, which fills the whole range: 255 becomes 65535
    // and 128 becomes 32896.
    if (fDepth == 16) {
      Out.resize(size_t(2) * w);
      for (int32_t x = 0; x < w; ++x) KQPutBE16(&Out[size_t(2) * x], a[x] * 257u);
    } else {
      Out.assign(a, a + w);
    }
    return true;
  }
  const auto* px = static_cast<const uint8_t*>(B.GetScanline(y));
  if (!px) return false;
  if (f == kq1g) {
    const int64_t n = RowBytes(w, 1);
    Out.resize(static_cast<size_t>(n));
    // Bitmap mode in the file uses 1 for black, so each bit is inverted, the unused ones at the
    // end of the row included.
    for (int64_t i = 0; i < n; ++i) Out[size_t(i)] = static_cast<uint8_t>(~px[i]);
    return true;
  }
  if (fDepth == 16) {
    const int words = B.ChannelCount();
    const auto* p = reinterpret_cast<const uint16_t*>(px);
    Out.resize(size_t(2) * w);
    // Samples are interleaved, so channel m of pixel x is word x * words + m. Unlike the 8-bit
    // case below, the channel order is taken as it is.
    for (int32_t x = 0; x < w; ++x) KQPutBE16(&Out[size_t(2) * x], p[x * words + m]);
    return true;
  }
  // With one byte per sample the channel count is also the pixel stride. For the RGB formats m =
  // 0, 1, 2 reads bytes 2, 1, 0, while a fourth channel stays at 3.
  const int bytes = B.ChannelCount();
  // Both colour layouts keep blue first; the file wants red first.
  const int at = (f == kq24RGB || f == kq32RGB) && m < 3 ? 2 - m : m;
  // The two colour axes are shifted by half the range, wrapping in 8 bits: a stored 0 becomes 128
  // and 200 becomes 72. Lightness, channel 0, is left alone.
  const bool lab = f == kqCIELab && m > 0;
  Out.resize(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t v = px[x * bytes + at];
    Out[size_t(x)] = lab ? static_cast<uint8_t>(v + 128) : v;
  }
  return true;
}

// The count table must already be in the stream at TableAt, with one entry for each row of B; the
// packed rows are appended at the current position.
void TPSDWriter::WriteChannelRows(TKQBitmap& B, int m, int64_t TableAt, TKQProgressSteps* Rows) {
  for (int32_t y = 0; y < B.Height() && !fAborting; ++y) {
    // A row left out would shift every row after it: the document ends.
    if (!ChannelRow(B, m, y, fRow)) {
      fAborting = true;
      return;
    }
    // KQPackBitsRow appends, so without this the previous row would be written again.
    fPacked.clear();
    KQPackBitsRow(fRow.data(), static_cast<int64_t>(fRow.size()), fPacked);
    Patch(TableAt + int64_t(y) * CountBytes(), fPacked.size(), CountBytes());
    Put(fPacked.data(), static_cast<int64_t>(fPacked.size()));
    // Rows are numbered across channels: with a height of 100, the first row of channel 2 reports
    // 201.
    if (Rows) Rows->Step(double(m) * B.Height() + y + 1);
  }
}

// Records for all layers come first and the channel data of all layers after them, so the channel
// lengths are unknown while the records are written. Their positions are remembered and patched in
// the second pass.
void TPSDWriter::WriteLayers() {
  const int64_t sectionAt = fStream.Position();
  Length(0);
  // Without layers the zero length just written stands as an empty section.
  if (fLayers.empty()) return;
  const int64_t infoAt = fStream.Position();
  Length(0);
  std::vector<size_t> written;  // indexes of the layers that get records
  for (size_t i = 0; i < fLayers.size(); ++i)
    if (!fLayers[i].IsMask && fLayers[i].Bitmap) written.push_back(i);
  // Judged by the first layer alone. A bilevel document gets no layer records, only an empty layer
  // info block.
  const bool bilevel =
      !fLayers.empty() && fLayers[0].Bitmap && fLayers[0].Bitmap->PixelFormat() == kq1g;
  if (!bilevel && !written.empty()) {
    U16(static_cast<uint32_t>(written.size()));
    struct TChannelSlot {
      int id;
      int64_t lengthAt;
    };
    std::vector<std::vector<TChannelSlot>> slots(written.size());
    for (size_t r = 0; r < written.size(); ++r) {
      const TKQPSDLayer& l = fLayers[written[r]];
      const TKQBitmap& b = *l.Bitmap;
      // A mask belongs to the layer directly before it in the list, so it is looked up by list
      // index and not by position in written.
      const TKQPSDLayer* mask = written[r] + 1 < fLayers.size() && fLayers[written[r] + 1].IsMask
                                    ? &fLayers[written[r] + 1]
                                    : nullptr;
      // The rectangle goes top, left, bottom, right, with the last two exclusive: a top of 10 and
      // a height of 50 give a bottom of 60. Negative positions are stored in two's complement.
      U32(static_cast<uint32_t>(l.PosY));
      U32(static_cast<uint32_t>(l.PosX));
      U32(static_cast<uint32_t>(l.PosY + b.Height()));
      U32(static_cast<uint32_t>(l.PosX + b.Width()));
      std::vector<int> ids;
      // The order of ids is also the order of the channel data later on, since the second pass
      // walks the same slots. Three colours with alpha and a mask give -1, 0, 1, 2, -2.
      if (b.HasAlphaChannel()) ids.push_back(-1);
      for (int c = 0; c < b.ChannelCount(); ++c) ids.push_back(c);
      if (mask) ids.push_back(-2);
      U16(static_cast<uint32_t>(ids.size()));
      for (int id : ids) {
        U16(static_cast<uint16_t>(static_cast<int16_t>(id)));
        // The position is taken before the placeholder is written, so that it points at the field
        // to patch.
        slots[r].push_back({id, fStream.Position()});
        Length(0);
      }
      Put("8BIMnorm", 8);
      // Opacity is clamped first, so values out of range cannot wrap in the byte; 0.5 gives 127.5,
      // stored as 127.
      U8(static_cast<uint32_t>(TruncInt(std::clamp(l.Opacity, 0.0, 1.0) * 255)));
      U8(0);
      // The flag is set to hide a layer, so a visible one writes 0.
      U8(l.Visible ? 0 : 2);
      U8(0);
      const int64_t extraAt = fStream.Position();
      U32(0);
      if (mask) {
        // Mask data of 20 bytes: four 32-bit edges, two single bytes and two bytes of padding.
        U32(20);
        U32(static_cast<uint32_t>(mask->PosY));
        U32(static_cast<uint32_t>(mask->PosX));
        U32(static_cast<uint32_t>(mask->PosY + mask->Bitmap->Height()));
        U32(static_cast<uint32_t>(mask->PosX + mask->Bitmap->Width()));
        U8(0);
        U8(0);
        U16(0);
      } else {
        U32(0);
      }
      U32(0);  // blending ranges
      // The length is stored in a single byte, so a longer name is cut at 255 bytes.
      const std::string name = l.Name.substr(0, 255);
      U8(static_cast<uint32_t>(name.size()));
      Put(name.data(), static_cast<int64_t>(name.size()));
      while ((fStream.Position() - extraAt - 4) % 4) U8(1);
      Patch(extraAt, static_cast<uint64_t>(fStream.Position() - extraAt - 4), 4);
    }
    for (size_t r = 0; r < written.size() && !fAborting; ++r) {
      TKQPSDLayer& l = fLayers[written[r]];
      for (const TChannelSlot& slot : slots[r]) {
        // Taken before the compression code, because the channel length covers that code and the
        // count table as well as the packed rows.
        const int64_t start = fStream.Position();
        U16(1);
        TKQBitmap& src = slot.id == -2 ? *fLayers[written[r] + 1].Bitmap : *l.Bitmap;
        const int m = slot.id == -2 ? 0 : slot.id;
        const int64_t tableAt = fStream.Position();
        // Zeros reserve room for one count per row, so that the packed rows can follow while the
        // counts are filled in one by one.
        const std::vector<uint8_t> table(size_t(src.Height()) * CountBytes(), 0);
        Put(table.data(), static_cast<int64_t>(table.size()));
        if (slot.id == -2) {
          // The mask layer's rows, its width in bytes.
          for (int32_t y = 0; y < src.Height() && !fAborting; ++y) {
            const auto* p = static_cast<const uint8_t*>(src.GetScanline(y));
            if (!p) {
              fAborting = true;
              break;
            }
            fRow.assign(p, p + src.Width());
            fPacked.clear();
            KQPackBitsRow(fRow.data(), static_cast<int64_t>(fRow.size()), fPacked);
            Patch(tableAt + int64_t(y) * CountBytes(), fPacked.size(), CountBytes());
            Put(fPacked.data(), static_cast<int64_t>(fPacked.size()));
          }
        } else {
          WriteChannelRows(src, m, tableAt);
        }
        Patch(slot.lengthAt, static_cast<uint64_t>(fStream.Position() - start), LengthBytes());
      }
      // Reported after each layer but counted from zero, so four layers give 0, 25, 50 and 75.
      if (fProgress.fOnProgress)
        fProgress.fOnProgress(fProgress.Sender, TruncInt(double(r) / double(written.size()) * 100));
    }
    // The pad byte comes before the patch below and so counts towards the layer info length.
    if (fStream.Position() & 1) U8(0);
  }
  Patch(infoAt, static_cast<uint64_t>(fStream.Position() - infoAt - LengthBytes()), LengthBytes());
  // Lies outside the layer info block but inside the section, so only the outer length includes
  // it.
  U32(0);  // global layer mask info
  Patch(sectionAt, static_cast<uint64_t>(fStream.Position() - sectionAt - LengthBytes()),
        LengthBytes());
}

// Here one compression code and one table serve the whole image, with the counts of all channels
// ahead of the first row, whereas each layer channel carries its own.
void TPSDWriter::WriteMerged() {
  U16(1);
  const int64_t tableAt = fStream.Position();
  const int32_t h = fBitmap.Height();
  const std::vector<uint8_t> table(size_t(h) * size_t(fChannels) * CountBytes(), 0);
  Put(table.data(), static_cast<int64_t>(table.size()));
  // A document of layers reports channel by channel after its layers; a
  // flat one row by row, the merged image being all it writes.
  TKQProgressSteps rows(fProgress);
  if (fLayers.empty()) rows.SetUnits(double(h) * fChannels);
  for (int c = 0; c < fChannels && !fAborting; ++c) {
    // Each channel owns h entries of the shared table: with h = 100 and two byte counts, channel 2
    // starts 400 bytes in.
    WriteChannelRows(fBitmap, c, tableAt + int64_t(c) * h * CountBytes(),
                     fLayers.empty() ? &rows : nullptr);
    if (!fLayers.empty() && fProgress.fOnProgress)
      fProgress.fOnProgress(fProgress.Sender, TruncInt(double(c) / double(fChannels) * 100));
  }
}

}  // namespace

// Appends the packed row to Out and leaves what is there; a Count of zero adds nothing. Five A
// followed by B and C come out as 252, A, 1, B, C.
void KQPackBitsRow(const uint8_t* Row, int64_t Count, std::vector<uint8_t>& Out) {
  // literalStart is the first byte not yet written out; everything from there up to i is waiting
  // to go out as literals.
  int64_t literalStart = 0, i = 0;
  const auto flush = [&](int64_t end) {
    // Literals are cut into pieces of at most 128, each headed by its length less one: 300 bytes
    // go out as 128, 128 and 44 with headers 127, 127 and 43.
    while (literalStart < end) {
      const int64_t n = std::min<int64_t>(128, end - literalStart);
      Out.push_back(static_cast<uint8_t>(n - 1));
      Out.insert(Out.end(), Row + literalStart, Row + literalStart + n);
      literalStart += n;
    }
  };
  while (i < Count) {
    int64_t run = 1;
    while (i + run < Count && run < 128 && Row[i + run] == Row[i]) ++run;
    if (run >= 4) {
      flush(i);
      // A run of 4 gives 253 and one of 128 gives 129, so the header value 128, which PackBits
      // treats as no operation, is never produced.
      Out.push_back(static_cast<uint8_t>(257 - run));
      Out.push_back(Row[i]);
      i += run;
      literalStart = i;
    } else {
      // Short runs stay among the literals: i moves on while literalStart keeps its place, which
      // avoids breaking a literal for little or no gain.
      i += run;
    }
  }
  // Writes the literals still waiting at the end of the row; after a closing run there are none.
  flush(Count);
}

// Failure is reported through the abort flag alone, a missing bitmap and any exception included.
// Layers may come back converted and resized, even when the writing fails.
void KQEncodePSD(TStream& Stream, TIOParamsVals& IOParams, TProgressRec& Progress,
                 TKQBitmap* Bitmap, TKQPSDLayers& Layers) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  if (!Bitmap) {
    aborting = true;
    return;
  }
  try {
    TPSDWriter(Stream, IOParams, Progress, *Bitmap, Layers, aborting).Run();
  } catch (...) {
    aborting = true;
  }
}

void KQWritePSDStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  // An empty list makes the writer produce a flat document, with progress counted by rows of the
  // merged image.
  TKQPSDLayers none;
  KQEncodePSD(Stream, IOParams, Progress, Bitmap, none);
}
