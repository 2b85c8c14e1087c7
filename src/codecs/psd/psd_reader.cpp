// Reading Photoshop documents: header, colour mode data, image resources,
// layer records with their channel data, and the merged image.
//
// Everything taken from the file is checked before use: the document and
// layer rectangles through codec_limits, channel counts, section and
// channel lengths and RLE byte-count tables against the bytes the stream
// holds. A layer whose data fail is skipped by its channel lengths; the
// merged image keeps the rows read so far.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/psd/psd_format.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/icc_profile.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/color_management.h"
#include "io/format_probes.h"
#include "io/iptc_info.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kq_psd;

// The special members are defined here because the header only forward-declares TKQBitmap, and
// destroying or moving its unique_ptr needs the complete type.
TKQPSDLayer::TKQPSDLayer() = default;
TKQPSDLayer::~TKQPSDLayer() = default;
TKQPSDLayer::TKQPSDLayer(TKQPSDLayer&&) noexcept = default;
TKQPSDLayer& TKQPSDLayer::operator=(TKQPSDLayer&&) noexcept = default;

namespace {

// Layer records hold at most this many channels (the format's own limit).
constexpr int kMaxLayerChannels = 56;

// The data ended or a value is out of range.
struct TBadData {};

// Reads one document front to back, each step relying on the stream position the previous one
// left. TBadData ends a step: ReadLayers catches it per channel, Run around the layer section, and
// KQDecodePSD catches the rest.
class TPSDReader {
 public:
  TPSDReader(TStream& s, TKQBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress,
             bool loadLayers, TKQPSDLayers* layers, bool& aborting)
      : fStream(s),
        fBitmap(bitmap),
        fParams(params),
        fProgress(progress),
        fLoadLayers(loadLayers),
        fLayers(layers),
        fAborting(aborting) {}
  void Run();

 private:
  // Big-endian reads that raise TBadData at the end of the data.
  void Read(void* p, int64_t n) {
    // A short read counts as an error, so the callers never see partly filled values.
    if (n < 0 || fStream.Read(p, n) != n) throw TBadData{};
  }
  uint8_t U8() {
    uint8_t b;
    Read(&b, 1);
    return b;
  }
  uint16_t U16() {
    uint8_t b[2];
    Read(b, 2);
    return KQGetBE16(b);
  }
  uint32_t U32() {
    uint8_t b[4];
    Read(b, 4);
    return KQGetBE32(b);
  }
  int64_t U64() {
    uint8_t b[8];
    Read(b, 8);
    const uint64_t v = (uint64_t(KQGetBE32(b)) << 32) | KQGetBE32(b + 4);
    // Lengths are handled as signed numbers, so a value above INT64_MAX would turn negative.
    if (v > uint64_t(INT64_MAX)) throw TBadData{};
    return static_cast<int64_t>(v);
  }
  // A length field: 64-bit in large documents.
  int64_t Length() { return fHeader.Large() ? U64() : U32(); }
  // A length that must fit in what the stream still holds.
  int64_t CheckedLength(int64_t n) {
    // Used before seeking or allocating by a length from the file.
    if (n < 0 || n > KQStreamRemaining(fStream)) throw TBadData{};
    return n;
  }
  void Skip(int64_t n) { fStream.Seek(CheckedLength(n), soCurrent); }

  void ReadResources();
  void HandleResource(uint16_t id, const std::vector<uint8_t>& data);
  void ReadLayers();
  void ReadMerged();
  void Convert(TKQBitmap& b);
  // One channel of W x H into Target. Counts: the RLE byte count of each
  // row (null: raw rows).
  void DecodeChannel(TKQBitmap& Target, int32_t W, int32_t H, int32_t Channel, uint16_t Mode,
                     uint16_t Depth, const int64_t* Counts, TProgressRec& P, int64_t& Done,
                     int64_t Total);
  bool ReadRow(uint8_t* Row, int64_t RowLen, const int64_t* Counts, int32_t y);

  TStream& fStream;
  TKQBitmap* fBitmap;
  TIOParamsVals& fParams;
  TProgressRec& fProgress;
  // HandleResource clears this when the thumbnail replaces the picture.
  bool fLoadLayers;
  TKQPSDLayers* fLayers;
  bool& fAborting;

  // Must be filled before Length() is called, since the version decides the width of that field.
  TPSDHeader fHeader;
  std::vector<uint8_t> fColorMap;  // 768 bytes or none
  // Palette index shown as transparent, from resource 1047; -1 means none.
  int32_t fTranspIndex = -1;
  bool fHasICC = false;
  // Set when fBitmap holds the embedded thumbnail; the merged image is then neither read nor
  // converted.
  bool fThumbnailLoaded = false;
  // A member so that its memory is reused from row to row.
  std::vector<uint8_t> fPacked;  // one RLE row
  // Last percentage reported; -1 lets 0 percent be reported too.
  int32_t fLastPercent = -1;
};

// Follows the order of the sections in the file. The resources come before the layers, which
// matters because a thumbnail found there changes whether layers are loaded.
void TPSDReader::Run() {
  uint8_t h[kHeaderSize];
  if (fProgress.fOnProgress) fProgress.fOnProgress(fProgress.Sender, 0);
  // The conditions rely on short-circuit order: the header is parsed only after a full read, and
  // its size is checked only once its fields are valid.
  if (fStream.Read(h, kHeaderSize) != kHeaderSize || !TPSDHeader::From(h, fHeader) ||
      !fHeader.Valid() ||
      !KQCheckImageSize(fHeader.Columns, fHeader.Rows, int64_t(fHeader.Depth) * fHeader.Channels,
                        KQStreamRemaining(fStream), kKQRatioRunLength)) {
    fAborting = true;
    return;
  }
  fParams.SetImageCount(1);
  fParams.SetWidth(static_cast<int32_t>(fHeader.Columns));
  fParams.SetHeight(static_cast<int32_t>(fHeader.Rows));
  fParams.SetOriginalWidth(static_cast<int32_t>(fHeader.Columns));
  fParams.SetOriginalHeight(static_cast<int32_t>(fHeader.Rows));
  fParams.SetBitsPerSample(fHeader.Depth);
  fParams.SetSamplesPerPixel(fHeader.Channels);
  // Default resolution, replaced if resource 1005 is present.
  fParams.SetDpiX(96);
  fParams.SetDpiY(96);

  // Only a block of exactly 768 bytes is kept, as the palette of 256 colours. Mode data of other
  // lengths is passed over.
  const int64_t modeLength = CheckedLength(U32());
  if (modeLength == 768) {
    fColorMap.resize(768);
    Read(fColorMap.data(), 768);
  } else {
    Skip(modeLength);
  }
  ReadResources();
  try {
    ReadLayers();
  } catch (const TBadData&) {
    // Layers that could not be read whole are dropped; the document may
    // still hold its merged image.
    fAborting = true;
    return;
  }
  if (fLayers) {
    // Layers left without pixels go, and with them a mask that follows.
    for (size_t i = 0; i < fLayers->size();) {
      // ReadLayers gives a layer whose channels failed a 0 x 0 bitmap, which is how such layers
      // are recognised here.
      TKQBitmap* b = (*fLayers)[i].Bitmap.get();
      if (b && b->Width() > 0 && b->Height() > 0) {
        ++i;
        continue;
      }
      // The index is not advanced after an erase, because the next layer moves into its place.
      const bool maskNext = i + 1 < fLayers->size() && (*fLayers)[i + 1].IsMask;
      fLayers->erase(fLayers->begin() + static_cast<long>(i),
                     fLayers->begin() + static_cast<long>(i + (maskNext ? 2 : 1)));
    }
  }
  // With fLoadLayers off a single layer may still have been read. It does not count here, so
  // KQReadPSDStream gets both that layer and the merged image.
  const bool layersRead = fLoadLayers && fLayers && !fLayers->empty();
  if (!layersRead && fBitmap && !fThumbnailLoaded && fParams.PSD_SelectLayer().empty())
    ReadMerged();
  // Masks stay 8-bit grey and bilevel layers stay 1-bit. The loop above has removed layers without
  // a bitmap, so the pointer can be used.
  if (fLayers)
    for (TKQPSDLayer& l : *fLayers)
      if (!l.IsMask && l.Bitmap->PixelFormat() != kq1g) Convert(*l.Bitmap);
  if (fBitmap && !fThumbnailLoaded && fBitmap->Width() > 0 && fBitmap->PixelFormat() != kq1g)
    Convert(*fBitmap);
}

// Walks the resource blocks, with left counting the bytes remaining in the section. A wrong
// signature or a size beyond the section ends the walk quietly; the last seek still reaches the
// layer section.
void TPSDReader::ReadResources() {
  int64_t left = CheckedLength(U32());
  const int64_t end = fStream.Position() + left;
  while (left > 0) {
    // Resource data of odd length is followed by a pad byte that its size does not include.
    if (fStream.Position() & 1) {
      Skip(1);
      if (--left <= 0) break;
    }
    char sig[4];
    if (left < 4 || fStream.Read(sig, 4) != 4) break;
    left -= 4;
    if (std::memcmp(sig, kResourceSignature, 4) != 0) break;
    const int64_t before = fStream.Position();
    const uint16_t id = U16();
    const uint8_t nameLength = U8();
    // The length byte counts towards the even total: an empty name skips 1 byte, making 2, and a
    // name of 5 skips 5, making 6.
    Skip(nameLength + ((nameLength + 1) & 1));  // name padded to an even total
    const int64_t size = U32();
    // Takes off the id, name and size fields together: 8 bytes for a block without a name.
    left -= fStream.Position() - before;
    if (size <= 0 || size > left || size > KQStreamRemaining(fStream)) break;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    Read(data.data(), size);
    left -= size;
    HandleResource(id, data);
  }
  // Sets the position from the section's length, not from where the walk stopped.
  fStream.Seek(end, soBeginning);
}

// Each case checks the size it needs before reading fixed offsets; ids not listed are ignored.
void TPSDReader::HandleResource(uint16_t id, const std::vector<uint8_t>& data) {
  const int32_t size = static_cast<int32_t>(data.size());
  switch (id) {
    case 1005:
      if (size >= 16) {
        // Resolutions are 16.16 fixed-point numbers: 4718592 / 65536 = 72 dpi. The division drops
        // fractions.
        fParams.SetDpiX(static_cast<int32_t>(KQGetBE32(data.data()) / 65536));
        fParams.SetDpiY(static_cast<int32_t>(KQGetBE32(data.data() + 8) / 65536));
      }
      break;
    case 1028:
      fParams.IPTC_Info().LoadFromStandardBuffer(data.data(), size);
      break;
    case 1036:
      if (size > 28) {
        // The JPEG data starts after a 28-byte thumbnail header.
        TKQMemStream jpeg(data.data() + 28, size - 28);
        if (!fParams.EXIF_Bitmap()) fParams.SetEXIF_Bitmap(std::make_unique<TKQBitmap>());
        // The thumbnail is decoded with its own parameters and abort flag, so a broken one neither
        // changes the document's values nor stops its reading.
        TIOParamsVals p(nullptr);
        bool aborting = false;
        TProgressRec pr;
        pr.Aborting = &aborting;
        KQDecodeJPEG(jpeg, fParams.EXIF_Bitmap(), p, pr, TKQJpegDecodeOptions{});
        if (fParams.GetThumbnail() && fBitmap && !aborting) {
          // The thumbnail stands for the whole picture, so documents of several layers are not
          // read further for their layers.
          fLoadLayers = false;
          fBitmap->Assign(fParams.EXIF_Bitmap());
          fThumbnailLoaded = true;
        }
      }
      break;
    case 1039:
      fParams.InputICCProfile().LoadFromBuffer(data.data(), size);
      fHasICC = true;
      break;
    case 1047:
      if (size >= 2) fTranspIndex = KQGetBE16(data.data());
      break;
    case 1060:
      fParams.SetXMP_Info(std::string(data.begin(), data.end()));
      break;
    default:
      break;
  }
}

// Works in two passes, because the file stores the records of all layers first and then the
// channel data of all layers in the same order. On normal return the stream stands at the end of
// the section.
void TPSDReader::ReadLayers() {
  const int64_t sectionLength = CheckedLength(Length());
  if (sectionLength == 0) return;
  const int64_t p = fStream.Position();
  const int64_t sectionEnd = p + sectionLength;
  const int64_t infoLength = Length();
  if (infoLength == 0 || infoLength > sectionLength) {
    fStream.Seek(sectionEnd, soBeginning);
    return;
  }
  // The count is signed; a negative one says that the merged image's first extra channel is its
  // transparency. Only the magnitude is used: -3 means three layers.
  const int32_t n = std::abs(static_cast<int16_t>(U16()));
  if ((n > 1 && !fLoadLayers) || !fLayers) {
    fStream.Seek(sectionEnd, soBeginning);
    return;
  }
  struct TRecord {
    int32_t top, left, bottom, right;
    std::vector<std::pair<int16_t, int64_t>> channels;  // id, data length
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    // Extents are computed in 64 bits, because the difference of two 32-bit coordinates from the
    // file can overflow: 2147483647 - (-1) does not fit in 32 bits.
    int64_t W() const { return int64_t(right) - left; }
    int64_t H() const { return int64_t(bottom) - top; }
    int64_t MW() const { return int64_t(maskRight) - maskLeft; }
    int64_t MH() const { return int64_t(maskBottom) - maskTop; }
  };
  std::vector<TRecord> records;
  // The caller's vector may already hold layers; those read here start at this index.
  const size_t first = fLayers->size();
  for (int32_t i = 0; i < n; ++i) {
    TRecord r;
    r.top = static_cast<int32_t>(U32());
    r.left = static_cast<int32_t>(U32());
    r.bottom = static_cast<int32_t>(U32());
    r.right = static_cast<int32_t>(U32());
    const uint16_t channels = U16();
    if (channels > kMaxLayerChannels) throw TBadData{};
    for (uint16_t c = 0; c < channels; ++c) {
      // Ids are signed: 0 and up are colour channels, -1 is transparency and -2 the user mask.
      const auto id = static_cast<int16_t>(U16());
      r.channels.emplace_back(id, CheckedLength(Length()));
    }
    // The blend mode's signature and key are read only to move past them.
    char blend[8];
    Read(blend, 8);
    const uint8_t opacity = U8();
    const uint8_t clipping = U8();
    const uint8_t flags = U8();
    U8();
    const int64_t extra = CheckedLength(U32());
    const int64_t extraStart = fStream.Position();
    const int64_t maskLength = U32();
    if (maskLength > extra) throw TBadData{};
    if (maskLength > 0) {
      // 18 bytes are the rectangle (16), the default colour and the flags; anything beyond is
      // skipped.
      if (maskLength < 18) throw TBadData{};
      r.maskTop = static_cast<int32_t>(U32());
      r.maskLeft = static_cast<int32_t>(U32());
      r.maskBottom = static_cast<int32_t>(U32());
      r.maskRight = static_cast<int32_t>(U32());
      U8();
      U8();
      Skip(maskLength - 18);
    }
    Skip(U32());  // blending ranges
    // The name with its length byte is padded to a multiple of 4, measured from the start of the
    // extra data. With empty mask and range blocks a name of 5 ends at 4 + 4 + 1 + 5 = 14, so 2
    // bytes are skipped.
    const uint8_t nameLength = U8();
    std::string name(nameLength, '\0');
    Read(name.data(), nameLength);
    while ((fStream.Position() - extraStart) % 4) Skip(1);
    // The fields must not run past the declared extra length. When they end short of it, the seek
    // below passes over the additional blocks.
    if (fStream.Position() - extraStart > extra) throw TBadData{};
    fStream.Seek(extraStart + extra, soBeginning);
    TKQPSDLayer layer;
    layer.Bitmap = std::make_unique<TKQBitmap>();
    layer.PosX = r.left;
    layer.PosY = r.top;
    layer.Opacity = opacity / 255.0;
    layer.Name = name;
    // Bit 1 of the flags means hidden.
    layer.Visible = !(flags & 2);
    layer.Cropped = clipping == 0;
    fLayers->push_back(std::move(layer));
    records.push_back(std::move(r));
  }

  // Channel data, layer by layer; a mask layer follows the layer it masks.
  const std::string select = fParams.PSD_SelectLayer();
  // Progress is counted in rows. The total is an estimate taking the taller of layer and mask for
  // each channel: a layer 100 high with 4 channels counts 400.
  int64_t total = 0, done = 0;
  for (const TRecord& r : records)
    total += std::max(r.H(), r.MH()) * static_cast<int64_t>(r.channels.size());
  TProgressRec xp = fProgress;
  // Index into fLayers, kept apart from li because each inserted mask shifts the layers after it.
  size_t k = first;
  for (size_t li = 0; li < records.size(); ++li) {
    const TRecord& r = records[li];
    const bool wanted = select.empty() || (*fLayers)[k].Name == select;
    // With a layer selected, only its rows are decoded, so the total shrinks to them.
    if (!select.empty() && wanted)
      total = std::max(r.H(), r.MH()) * static_cast<int64_t>(r.channels.size());
    bool usable = KQValidDimensions(r.W(), r.H()) || (r.W() == 0 && r.H() == 0);
    for (const auto& [id, length] : r.channels) {
      const int64_t start = fStream.Position();
      // Fixed before any data is decoded, so a bad channel can be left by seeking here.
      const int64_t end = start + CheckedLength(length);
      // A channel shorter than 2 bytes lacks even its compression word.
      if (!wanted || length < 2) {
        fStream.Seek(end, soBeginning);
        continue;
      }
      try {
        TKQBitmap* target;
        int32_t w, h, channel = id;
        uint16_t mode = fHeader.Mode, depth = fHeader.Depth;
        // The user mask has its own rectangle and becomes a separate hidden layer straight after
        // the one it masks.
        if (id == -2) {
          if (!KQValidDimensions(r.MW(), r.MH())) throw TBadData{};
          TKQPSDLayer mask;
          mask.Bitmap = std::make_unique<TKQBitmap>();
          mask.PosX = r.maskLeft;
          mask.PosY = r.maskTop;
          mask.IsMask = true;
          mask.Visible = false;
          fLayers->insert(fLayers->begin() + static_cast<long>(k) + 1, std::move(mask));
          target = (*fLayers)[k + 1].Bitmap.get();
          w = static_cast<int32_t>(r.MW()), h = static_cast<int32_t>(r.MH());
          mode = kModeGrey, depth = 8, channel = 0;
        } else {
          if (!usable || r.W() == 0) throw TBadData{};
          target = (*fLayers)[k].Bitmap.get();
          w = static_cast<int32_t>(r.W()), h = static_cast<int32_t>(r.H());
        }
        // Weighs the claimed size against the channel's length before the bitmap is allocated.
        if (!KQCheckImageSize(w, h, depth, length, kKQRatioRunLength)) throw TBadData{};
        const uint16_t compression = U16();
        std::vector<int64_t> counts;
        // Run-length data starts with a table of the packed size of each row, with 32-bit entries
        // in large documents and 16-bit ones otherwise.
        if (compression == 1) {
          counts.resize(static_cast<size_t>(h));
          for (int32_t y = 0; y < h; ++y)
            counts[static_cast<size_t>(y)] = fHeader.Large() ? U32() : U16();
        } else if (compression != 0) {
          throw TBadData{};
        }
        DecodeChannel(*target, w, h, channel, mode, depth, counts.empty() ? nullptr : counts.data(),
                      xp, done, total);
      } catch (const TBadData&) {
        usable = false;  // this layer is skipped by its channel lengths
        // Emptying the bitmap makes Run drop the layer and its mask. With usable false, later
        // colour channels of this layer are refused too, so they cannot allocate it again.
        if ((*fLayers)[k].Bitmap) (*fLayers)[k].Bitmap->Allocate(0, 0, kq24RGB);
      }
      fStream.Seek(end, soBeginning);
    }
    ++k;
    // Steps over the mask inserted for this record, so that k meets the next record's layer.
    if (k < fLayers->size() && (*fLayers)[k].IsMask) ++k;
  }
  if (!select.empty()) {
    // Only the layer of that name is kept.
    for (size_t i = first; i < fLayers->size();) {
      // A mask has no name and is kept through its predecessor. Masks are created only for wanted
      // layers, so the entry before one is its own layer.
      const bool keep = (*fLayers)[i].Name == select ||
                        ((*fLayers)[i].IsMask && i > first && (*fLayers)[i - 1].Name == select);
      if (keep)
        ++i;
      else
        fLayers->erase(fLayers->begin() + static_cast<long>(i));
    }
  }
  // Passes over whatever follows the channel data in the section.
  fStream.Seek(sectionEnd, soBeginning);
}

// Reads one row, raw or PackBits. False means that the stream ran short or the count is
// impossible. The whole packed row is taken from the stream even if the output fills early, so the
// next row starts in the right place.
bool TPSDReader::ReadRow(uint8_t* Row, int64_t RowLen, const int64_t* Counts, int32_t y) {
  if (!Counts) return fStream.Read(Row, RowLen) == RowLen;
  const int64_t count = Counts[y];
  // A count from the table must not make us allocate more than the file holds.
  if (count < 0 || count > KQStreamRemaining(fStream)) return false;
  fPacked.resize(static_cast<size_t>(count));
  if (fStream.Read(fPacked.data(), count) != count) return false;
  int64_t out = 0;
  for (int64_t i = 0; i < count && out < RowLen;) {
    const uint8_t n = fPacked[static_cast<size_t>(i++)];
    // A control byte n below 128 precedes n + 1 literal bytes (2 means 3 bytes); above 128 the
    // next byte repeats 257 - n times (254 means 3). 128 itself does nothing.
    if (n < 128) {
      const int64_t len = std::min<int64_t>(n + 1, count - i);
      // The input position moves by the full run while the copy is cut to the room left in the
      // row, so a run too long cannot write past it.
      const int64_t take = std::min(len, RowLen - out);
      std::memcpy(Row + out, fPacked.data() + i, static_cast<size_t>(take));
      out += take;
      i += len;
    } else if (n > 128) {
      if (i >= count) break;
      const int64_t take = std::min<int64_t>(257 - n, RowLen - out);
      std::memset(Row + out, fPacked[static_cast<size_t>(i++)], static_cast<size_t>(take));
      out += take;
    }
  }
  return true;
}

// Puts one plane of the file into its place in the target's interleaved pixels, so a picture
// builds up over one call per channel. The mode and depth choose the pixel format, and the channel
// number chooses the place within a pixel or the alpha channel.
void TPSDReader::DecodeChannel(TKQBitmap& Target, int32_t W, int32_t H, int32_t Channel,
                               uint16_t Mode, uint16_t Depth, const int64_t* Counts,
                               TProgressRec& P, int64_t& Done, int64_t Total) {
  TKQPixelFormat format = kqnull;
  int32_t colours = 0;  // colour channels; the next one (or -1) is alpha
  if (Depth == 1 && Mode == kModeBitmap) {
    format = kq1g, colours = 1;
  } else if (Depth == 8 || Depth == 16) {
    switch (Mode) {
      case kModeGrey:
      case kModeMultichannel:
      case kModeDuotone:
        // Multichannel and duotone documents are shown as grey from channel 0; their further inks
        // do not fit this format.
        format = Depth == 8 ? kq8g : kq16g, colours = 1;
        break;
      case kModeIndexed:
        if (Depth == 8) format = kq8p, colours = 1;
        break;
      case kModeRGB:
        format = Depth == 8 ? kq24RGB : kq48RGB, colours = 3;
        break;
      case kModeCMYK:
        // CMYK and Lab have one target format for both depths; 16-bit samples are cut to their
        // high byte below.
        format = kqCMYK, colours = 4;
        break;
      case kModeLab:
        format = kqCIELab, colours = 3;
        break;
      default:
        break;
    }
  }
  // Layers mark transparency with -1, while the merged image stores it as the channel after the
  // colours: channel 3 in RGB, 4 in CMYK.
  const bool extra = Channel == -1 || (Channel == colours && format != kq1g && format != kq8p);
  const int64_t rowLen = RowBytes(W, Depth);
  if (format == kqnull || (!extra && (Channel < 0 || Channel >= colours))) {
    // Not a channel of this mode: its rows are passed over.
    std::vector<uint8_t> row(static_cast<size_t>(rowLen));
    // The rows are read, not ignored, because in the merged image the next channel begins right
    // after them.
    for (int32_t y = 0; y < H; ++y)
      if (!ReadRow(row.data(), rowLen, Counts, y)) throw TBadData{};
    return;
  }
  // Allocate keeps a bitmap of this size and format as it is, so the
  // channels decoded before stay; it also tells the caller a picture came.
  if (!Target.Allocate(W, H, format)) throw TBadData{};
  if (format == kq8p && fColorMap.size() == 768) {
    // The file stores 256 reds, then 256 greens, then 256 blues. Entry 5 takes red from byte 5,
    // green from 261 and blue from 517.
    for (int i = 0; i < 256; ++i)
      Target.SetPalette(i, TRGB{fColorMap[512 + i], fColorMap[256 + i], fColorMap[i]});
    Target.SetPaletteUsed(256);
  }
  TKQBitmap* alpha = nullptr;
  // An indexed picture has no alpha plane of its own; its alpha is made from the transparent
  // index.
  if (extra || (format == kq8p && fTranspIndex >= 0)) alpha = Target.AlphaChannel();
  std::vector<uint8_t> row(static_cast<size_t>(rowLen));
  // Used only by the last branch below; formats with their own branch get 0.
  const int pixelBytes = format == kq24RGB || format == kqCIELab ? 3 : format == kqCMYK ? 4 : 0;
  for (int32_t y = 0; y < H; ++y) {
    if (!ReadRow(row.data(), rowLen, Counts, y)) throw TBadData{};
    auto* dst = static_cast<uint8_t*>(Target.GetScanline(y));
    const auto be16 = [&](int32_t x) { return KQGetBE16(row.data() + 2 * x); };
    if (extra) {
      auto* a = static_cast<uint8_t*>(alpha->GetScanline(y));
      // The alpha channel is 8-bit, so 16-bit samples give their high byte, which comes first in
      // big-endian order.
      for (int32_t x = 0; x < W; ++x) a[x] = Depth == 16 ? row[size_t(2) * x] : row[size_t(x)];
    } else if (format == kq1g) {
      // In bitmap mode a set bit is black, the reverse of the 1-bit bitmap here.
      for (int64_t i = 0; i < rowLen; ++i) dst[i] = static_cast<uint8_t>(~row[size_t(i)]);
    } else if (format == kq8g || format == kq8p) {
      std::memcpy(dst, row.data(), static_cast<size_t>(W));
      if (alpha && format == kq8p) {
        auto* a = static_cast<uint8_t*>(alpha->GetScanline(y));
        for (int32_t x = 0; x < W; ++x) a[x] = row[size_t(x)] == fTranspIndex ? 0 : 255;
      }
    } else if (format == kq16g) {
      auto* d = reinterpret_cast<uint16_t*>(dst);
      for (int32_t x = 0; x < W; ++x) d[x] = be16(x);
    } else if (format == kq48RGB) {
      auto* d = reinterpret_cast<uint16_t*>(dst);
      // 48-bit pixels are red first, so the channel number is the offset; 24-bit pixels are blue
      // first and need 2 - Channel below.
      for (int32_t x = 0; x < W; ++x) d[x * 3 + Channel] = be16(x);
    } else {
      const int at = format == kq24RGB ? 2 - Channel : Channel;
      const bool signedAB = format == kqCIELab && Channel > 0;
      for (int32_t x = 0; x < W; ++x) {
        uint8_t v = Depth == 16 ? row[size_t(2) * x] : row[size_t(x)];
        // The file stores a and b with an offset of 128: 128 becomes 0, and 0 becomes the byte for
        // -128.
        if (signedAB) v = static_cast<uint8_t>(v - 128);
        dst[x * pixelBytes + at] = v;
      }
    }
    if (P.fOnProgress && Total > 0) {
      const int32_t percent = static_cast<int32_t>(Done * 100 / Total);
      // The callback runs only when the whole percentage changes, not for each row.
      if (percent != fLastPercent) {
        fLastPercent = percent;
        P.fOnProgress(P.Sender, percent);
      }
    }
    ++Done;
  }
  if (alpha) alpha->SetFull(false);
}

// Unlike layers, the merged image has one compression word for all channels, and its row counts
// for all channels stand together before the data. Row y of channel c is therefore entry c * h +
// y.
void TPSDReader::ReadMerged() {
  const int32_t w = static_cast<int32_t>(fHeader.Columns), h = static_cast<int32_t>(fHeader.Rows);
  const uint16_t compression = U16();
  const int64_t rows = int64_t(h) * fHeader.Channels;
  std::vector<int64_t> counts;
  if (compression == 1) {
    const int64_t entry = fHeader.Large() ? 4 : 2;
    // Checked before the table is allocated: 3 channels of 1000 rows need 6000 bytes in version 1
    // and 12000 in large documents.
    if (rows * entry > KQStreamRemaining(fStream)) throw TBadData{};
    std::vector<uint8_t> table(static_cast<size_t>(rows * entry));
    Read(table.data(), static_cast<int64_t>(table.size()));
    counts.resize(static_cast<size_t>(rows));
    for (int64_t i = 0; i < rows; ++i)
      counts[size_t(i)] =
          entry == 4 ? KQGetBE32(&table[size_t(i) * 4]) : KQGetBE16(&table[size_t(i) * 2]);
  } else if (compression != 0) {
    throw TBadData{};
  }
  int64_t done = 0;
  // Layers may have left a percentage here; a fresh count must start its reports again.
  fLastPercent = -1;
  for (int32_t c = 0; c < fHeader.Channels; ++c)
    DecodeChannel(*fBitmap, w, h, c, fHeader.Mode, fHeader.Depth,
                  counts.empty() ? nullptr : counts.data() + int64_t(c) * h, fProgress, done, rows);
}

// Brings a bitmap to 24-bit RGB unless the native format is wanted, in which case only the profile
// is attached.
void TPSDReader::Convert(TKQBitmap& b) {
  if (fParams.IsNativePixelFormat()) {
    if (fParams.HasInputICCProfile()) b.ColorProfile()->Assign(&fParams.InputICCProfile());
    return;
  }
  if (b.PixelFormat() == kq24RGB) return;
  const TKQPixelFormat from = b.PixelFormat();
  // The last condition performs the conversion, so it must stay behind the tests. If one fails, or
  // the conversion itself does, the plain format change below is used.
  if (fHasICC && GlobalSettings().EnableCMS() && fParams.InputICCProfile().IsValid() &&
      !fParams.InputICCProfile().IsApplied() && fParams.OutputICCProfile().IsValid() &&
      (from == kqCMYK || from == kqCIELab) &&
      KQICCConvertBitmap(fParams.InputICCProfile(), b, kq24RGB, fParams.OutputICCProfile()))
    return;
  b.SetPixelFormat(kq24RGB);
}

}  // namespace

// Catches everything, including failed allocations, and turns it into the abort flag. Pixels and
// parameters set before the failure stay in place.
void KQDecodePSD(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool LoadLayers, TKQPSDLayers* Layers) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    TPSDReader(Stream, Bitmap, IOParams, Progress, LoadLayers, Layers, aborting).Run();
  } catch (...) {
    aborting = true;  // the data ended or a value was out of range
  }
}

// Passing a layer list with LoadLayers off makes the decoder read a layer only when the document
// has just one. For a preview both targets are null, which leaves the parameters.
void KQReadPSDStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  TKQPSDLayers layers;
  KQDecodePSD(Stream, Preview ? nullptr : Bitmap, IOParams, Progress, false,
              Preview ? nullptr : &layers);
  // A single layer lends the merged image its transparency.
  if (!Preview && Bitmap && layers.size() == 1 && !IOParams.GetThumbnail()) {
    TKQBitmap* src = layers[0].Bitmap->AlphaChannelOpt();
    if (src && Bitmap->Width() > 0) {
      const int32_t W = Bitmap->Width(), H = Bitmap->Height();
      TKQBitmap* dst = Bitmap->AlphaChannel();
      for (int32_t y = 0; y < H; ++y) {
        auto* d = static_cast<uint8_t*>(dst->GetScanline(y));
        // Converts document coordinates to the layer's own. With PosX 10, column 10 reads layer
        // column 0, while column 9 gives -1 and becomes fully transparent, as does everything
        // outside the layer.
        const int32_t sy = y - layers[0].PosY;
        for (int32_t x = 0; x < W; ++x) {
          const int32_t sx = x - layers[0].PosX;
          d[x] = sy >= 0 && sy < src->Height() && sx >= 0 && sx < src->Width()
                     ? static_cast<const uint8_t*>(src->GetScanline(sy))[sx]
                     : 0;
        }
      }
      dst->SetFull(false);
    }
  }
}

// Repeats the conditions of TPSDHeader::Valid, so a change to what counts as readable has to be
// made in both places.
bool KQTryPSDStream(TStream& Stream, int32_t) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[26];
    if (Stream.Read(h, 26) != 26 || std::memcmp(h, "8BPS", 4) != 0) return false;
    const uint16_t version = KQGetBE16(h + 4), channels = KQGetBE16(h + 12),
                   depth = KQGetBE16(h + 22), mode = KQGetBE16(h + 24);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
           depth <= 16 && mode < 10;
  });
}
