// TPictrelView: the layers stream "PICTRELLAYERS" and layer files. A header
// (magic, version, image storage, count), one record of display properties
// per layer with an 8-byte slot for the position of its image, then the
// images. Positions are absolute, so the stream may follow other data.

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/compression_streams.h"
#include "core/raw_dump.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "view/pictrel_view.h"
#include "view/view_streams.h"
#include "platform/bound_library.h"

namespace {

// The 13 bytes are compared with memcmp and have no terminating zero, so this array must not be
// used as a C string.
constexpr char kMagic[13] = {'P', 'I', 'C', 'T', 'R', 'E', 'L', 'L', 'A', 'Y', 'E', 'R', 'S'};
// The number written into new streams and also the newest record layout ReadRecord knows. A new
// field needs a higher number here, a matching test in ReadRecord and ApplyRecord, and its place
// in WriteRecord.
constexpr int32_t kVersion = 9;
// Derived from the last enumerator, so a filter added after rfWICFant must be named here instead,
// or the count passed to the reader stays too small.
constexpr int32_t kResampleFilterCount = rfWICFant + 1;
// Positions and feathering beyond these are damage, not layouts.
constexpr int32_t kMaxLayerPos = 1 << 28;
constexpr int32_t kMaxFeathering = 1 << 16;

// Reads one record in exactly the order WriteRecord puts it, plus the image position that follows.
// Fields newer than v are not in the stream and keep the defaults of TKQLayerRecord. A version 5
// record, for example, has a name and Selectable but no DrawOuter, Opacity, feathering or
// rotation.
bool ReadRecord(TKQFieldReader& r, int32_t v, TKQLayerRecord& L) {
  // Kept so that ApplyRecord can tell a field that was read from one that only holds its default.
  L.Since = v;
  L.Visible = r.Bool();
  L.VisibleBox = r.Bool();
  L.Transparency = r.Get<int32_t>();
  if (v >= 7) L.Opacity = r.Finite();
  L.PosX = r.Get<int32_t>();
  L.PosY = r.Get<int32_t>();
  L.Cropped = r.Bool();
  L.Locked = r.Bool();
  L.MagnifyEnabled = r.Bool();
  L.MagnifyRate = r.Finite();
  L.MagnifyStyle = r.Enum<TKQMagnifyStyle>(2);
  if (v >= 3) L.MagnifySource = r.Enum<TKQMagnifySource>(2);
  L.Operation = r.Enum<TKQRenderOperation>(kKQRenderOperationCount);
  L.ResizedWidth = r.Get<int32_t>();
  L.ResizedHeight = r.Get<int32_t>();
  if (v >= 3) {
    L.ResampleFilter = r.Enum<TResampleFilter>(kResampleFilterCount);
    L.UseResampleFilter = r.Bool();
    const int32_t n = r.Get<int32_t>();
    std::vector<uint8_t> name;
    if (!r.Block(n, name)) return false;
    L.Name.assign(name.begin(), name.end());
    const int32_t len = r.Get<int32_t>();
    // A length of zero or less is taken as no user data and no bytes are consumed for it.
    if (len > 0 && !r.Block(len, L.UserData)) return false;
    L.IsMask = r.Bool();
  }
  if (v >= 4) L.Selectable = r.Bool();
  if (v >= 6) L.DrawOuter = r.Bool();
  if (v >= 8) L.AlphaEdgeFeathering = r.Get<int32_t>();
  if (v >= 9) {
    L.RotateCenterX = r.Finite();
    L.RotateCenterY = r.Finite();
    L.Rotate = r.Finite();
  }
  L.ImagePos = r.Get<int64_t>();
  // One bad value refuses the record, and with it the whole stream. The tests also run on fields
  // an old version lacks, so the record's defaults must lie within these ranges. Positions are
  // widened to 64 bits because the absolute value of the smallest int32_t does not fit in 32.
  return r.Ok() && L.Transparency >= 0 && L.Transparency <= 255 && L.Opacity >= 0 &&
         L.Opacity <= 1 && std::abs(int64_t{L.PosX}) <= kMaxLayerPos &&
         std::abs(int64_t{L.PosY}) <= kMaxLayerPos && L.ResizedWidth >= 0 &&
         L.ResizedWidth <= kKQMaxImageDimension && L.ResizedHeight >= 0 &&
         L.ResizedHeight <= kKQMaxImageDimension && L.AlphaEdgeFeathering >= 0 &&
         L.AlphaEdgeFeathering <= kMaxFeathering;
}

// Writes the full version 9 layout without conditions. Order and widths must mirror ReadRecord, as
// nothing in the stream names a field. The 8-byte image position that ends a record is added by
// LayersSaveToStream.
void WriteRecord(TKQFieldWriter& w, TKQLayer& L) {
  w.Bool(L.Visible);
  w.Bool(L.VisibleBox);
  w.Put<int32_t>(L.Transparency);
  w.Put<double>(L.Opacity);
  w.Put<int32_t>(L.PosX);
  w.Put<int32_t>(L.PosY);
  w.Bool(L.Cropped);
  w.Bool(L.Locked);
  w.Bool(L.Magnify.Enabled);
  w.Put<double>(L.Magnify.Rate);
  w.Put<uint8_t>(static_cast<uint8_t>(L.Magnify.Style));
  w.Put<uint8_t>(static_cast<uint8_t>(L.Magnify.Source));
  w.Put<uint8_t>(static_cast<uint8_t>(L.Operation));
  w.Put<int32_t>(L.ResizedWidth);
  w.Put<int32_t>(L.ResizedHeight);
  w.Put<uint8_t>(static_cast<uint8_t>(L.ResampleFilter));
  w.Bool(L.UseResampleFilter);
  w.Put<int32_t>(static_cast<int32_t>(L.Name.size()));
  w.Bytes(L.Name.data(), static_cast<int64_t>(L.Name.size()));
  // The stored length is zero when there is no data pointer, whatever UserDataLen says, so the
  // reader never expects bytes that were not written.
  const int32_t len = L.UserData ? L.UserDataLen : 0;
  w.Put<int32_t>(len);
  if (len > 0) w.Bytes(L.UserData, len);
  w.Bool(L.IsMask);
  w.Bool(L.Selectable);
  w.Bool(L.DrawOuter);
  w.Put<int32_t>(L.AlphaEdgeFeathering);
  w.Put<double>(L.RotateCenterX);
  w.Put<double>(L.RotateCenterY);
  w.Put<double>(L.Rotate());
}

// Copies a parsed record onto a layer. Fields the stream's version did not have are left alone
// rather than overwritten with record defaults, so the layer keeps the values it already had.
void ApplyRecord(const TKQLayerRecord& R, TKQLayer& L) {
  L.Visible = R.Visible;
  L.VisibleBox = R.VisibleBox;
  L.Transparency = R.Transparency;
  if (R.Since >= 7) L.Opacity = R.Opacity;
  L.PosX = R.PosX;
  L.PosY = R.PosY;
  L.Cropped = R.Cropped;
  L.Locked = R.Locked;
  L.Magnify.Enabled = R.MagnifyEnabled;
  L.Magnify.Rate = R.MagnifyRate;
  L.Magnify.Style = R.MagnifyStyle;
  if (R.Since >= 3) L.Magnify.Source = R.MagnifySource;
  L.Operation = R.Operation;
  L.ResizedWidth = R.ResizedWidth;
  L.ResizedHeight = R.ResizedHeight;
  if (R.Since >= 3) {
    L.ResampleFilter = R.ResampleFilter;
    L.UseResampleFilter = R.UseResampleFilter;
    L.Name = R.Name;
    L.SetUserData(R.UserData.data(), static_cast<int32_t>(R.UserData.size()));
    L.IsMask = R.IsMask;
  }
  if (R.Since >= 4) L.Selectable = R.Selectable;
  if (R.Since >= 6) L.DrawOuter = R.DrawOuter;
  if (R.Since >= 8) L.AlphaEdgeFeathering = R.AlphaEdgeFeathering;
  if (R.Since >= 9) {
    L.RotateCenterX = R.RotateCenterX;
    L.RotateCenterY = R.RotateCenterY;
    L.SetRotate(R.Rotate);
  }
  // FindLayerAt and PointInLayerBox test against this box, so one computed for the previous layout
  // must not stay in force.
  L.ClientAreaBox = TRect{0, 0, 0, 0};
}

// A raw or deflated dump of Len bytes at the stream's position into Bitmap;
// false when it does not load (the bitmap is then as the reader left it).
bool LoadDump(TStream& Stream, int32_t Len, bool Deflated, TKQBitmap& Bitmap) {
  // KQReadLayersStream has already checked that Len is not negative and that this many bytes lie
  // within the stream, which bounds the allocation.
  std::vector<uint8_t> data(static_cast<size_t>(Len));
  if (Len > 0) Stream.ReadBuffer(data.data(), Len);
  if (!Deflated) return KQLoadRAWFromBufferOrStream(Bitmap, data.data(), Len, nullptr);
  // Inflated no further than deflate can expand: a few bytes cannot ask
  // for gigabytes.
  const int64_t cap = std::min(std::max(kKQPlausibleBytesFloor, int64_t{Len} * kKQRatioDeflate),
                               2 * kKQMaxImageBytes);
  std::vector<uint8_t> dump;
  // The product is formed in 64 bits and limited to 1 << 26 before the cast, so a large Len cannot
  // overflow. A Len of 1000 gives 4256.
  ZDecompressBuffer(data.data(), Len, dump,
                    static_cast<int32_t>(std::min<int64_t>(int64_t{Len} * 4 + 256, 1 << 26)), cap);
  data = {};
  return KQLoadRAWFromBufferOrStream(Bitmap, dump.data(), static_cast<int64_t>(dump.size()),
                                     nullptr);
}

}  // namespace

// Decides what may be read: -1 is a deflated raw dump, -2 a plain one, and positive numbers are
// file formats. It is wider than KQWritableLayersStorage, so 6, 21 and 24 pass here although they
// are refused for saving.
bool KQValidLayersStorage(int32_t Storage) {
  return Storage == -1 || Storage == -2 ||
         (Storage > 0 && Storage != 25 && Storage != 26 && Storage != 27);
}

bool KQWritableLayersStorage(int32_t Storage) {
  if (Storage == -1 || Storage == -2) return true;
  // Headerless raw pixels keep no size, an icon takes the sizes its
  // parameters name rather than the layer's, and a Photoshop document would
  // hold the whole layered picture in every layer's place.
  if (!KQValidLayersStorage(Storage) || Storage == 6 || Storage == 21 || Storage == 24)
    return false;
  // Both directions are required, since a format that can only be written would give a stream
  // whose images cannot be loaded again.
  const TKQFileFormatInfo* row = FileFormatByType(Storage);
  return row && row->ReadFunction && row->WriteFunction;
}

// Parses and checks everything except the image contents, without touching a viewer. Header
// becomes true once the magic and the three numbers are read, even if the result is false, which
// lets the caller recognise a stream with an unusable version. On success the stream stands just
// behind the last record.
bool KQReadLayersStream(TStream& Stream, TKQLayersStream& Out, bool& Header) {
  Header = false;
  const int64_t start = Stream.Position();
  TKQFieldReader r(Stream);
  // Image positions are absolute, so the limit must be too: a layers stream starting at 100 with
  // 900 bytes left ends at 1000.
  const int64_t size = start + r.Left();
  char magic[13];
  if (!r.Bytes(magic, 13) || std::memcmp(magic, kMagic, 13) != 0) return false;
  Out.Version = r.Get<int32_t>();
  Out.Storage = r.Get<int32_t>();
  const int32_t count = r.Get<int32_t>();
  if (!r.Ok()) return false;
  Header = true;
  if (Out.Version <= 0) return false;
  if (count < 0 || !KQValidLayersStorage(Out.Storage)) return false;
  // A stream from a later version is read with the version 9 layout, while Out.Version keeps the
  // number found.
  const int32_t v = std::min(Out.Version, kVersion);
  const bool raw = Out.Storage == -1 || Out.Storage == -2;
  Out.Layers.clear();
  // Nothing is reserved from count: an exaggerated number simply fails at the first record that
  // cannot be read.
  for (int32_t i = 0; i < count; ++i) {
    TKQLayerRecord rec;
    if (!ReadRecord(r, v, rec)) return false;
    Out.Layers.push_back(std::move(rec));
  }
  // Taken before the checks below move the stream to the images.
  const int64_t end = Stream.Position();
  for (const TKQLayerRecord& rec : Out.Layers) {
    if (!raw) {
      // File formats have no length in front, so only the presence of a first byte can be checked
      // here.
      if (!KQRangeInStream(rec.ImagePos, 1, size)) return false;
      continue;
    }
    // A raw image is a 4-byte length and then its bytes. At position 500 with a length of 200, the
    // stream must reach at least 704.
    if (!KQRangeInStream(rec.ImagePos, 4, size)) return false;
    int32_t len = 0;
    Stream.SetPosition(rec.ImagePos);
    if (Stream.Read(&len, 4) != 4 || len < 0 || !KQRangeInStream(rec.ImagePos + 4, len, size))
      return false;
  }
  Stream.SetPosition(end);
  return true;
}

// ---------------------------------------------------------------- writing

void TPictrelView::LayersSaveToStream(TStream& Stream, int32_t CompressionFormat) {
  TKQServiceOperation operation;
  // The header gets the mapped number, so a request for 1 is both encoded and later decoded as 8.
  const int32_t storage = CompressionFormat == 1 ? 8 : CompressionFormat;
  // Refused before a byte is written: the stream could not be read back.
  if (!KQWritableLayersStorage(storage)) throw EKQException("Invalid layers image format");
  StoreCurrentBitmap();
  const int32_t current = fLayersCurrent;
  const bool constrains = fLayersSelectConstrains;
  // With the constraint on, SetLayersCurrent steps down from an unselectable layer, and the loop
  // below would store another layer's image in its place.
  fLayersSelectConstrains = false;
  TPictrelIO* io = storage < 0 ? nullptr : GetIO();
  const bool async = io && io->AsyncMode();
  // Runs on exceptions as well. The current layer is restored while the constraint is still off,
  // so an unselectable one comes back exactly.
  struct TRestore {
    TPictrelView* v;
    int32_t current;
    bool constrains;
    TPictrelIO* io;
    bool async;
    ~TRestore() {
      v->SetLayersCurrent(current);
      v->fLayersSelectConstrains = constrains;
      if (io) io->SetAsyncMode(async);
    }
  } restore{this, current, constrains, io, async};
  // The images must be in the stream when this returns.
  if (io) io->SetAsyncMode(false);

  TKQFieldWriter w(Stream);
  w.Bytes(kMagic, 13);
  w.Put<int32_t>(kVersion);
  w.Put<int32_t>(storage);
  w.Put<int32_t>(LayersCount());
  std::vector<int64_t> slots;
  for (TKQLayer* l : fLayers) {
    WriteRecord(w, *l);
    slots.push_back(Stream.Position());
    w.Put<int64_t>(0);
  }
  for (int32_t i = 0; i < LayersCount(); ++i) {
    const int64_t p = Stream.Position();
    Stream.SetPosition(slots[static_cast<size_t>(i)]);
    w.Put<int64_t>(p);
    Stream.SetPosition(p);
    // The encoder works on the viewer's current bitmap, so each layer has to become current in
    // turn.
    SetLayersCurrent(i);
    TKQBitmap& bmp = *fKQBitmap;
    if (storage < 0) {
      // The length goes in front of the image but is known only after encoding, hence the detour
      // through memory.
      TMemoryStream ms;
      if (storage == -1) {
        TZCompressionStream z(ms, zcDefault);
        KQSaveRAWToBufferOrStream(bmp, nullptr, &z, false);
        // Must come before the size is taken, as the compressor may still hold back the end of its
        // output.
        z.Finish();
      } else {
        KQSaveRAWToBufferOrStream(bmp, nullptr, &ms, true);
      }
      // The count in front of an image is 32 bits.
      if (ms.Size() > INT32_MAX) throw EKQException("Layer image too large");
      w.Put<int32_t>(static_cast<int32_t>(ms.Size()));
      w.Bytes(ms.Memory(), ms.Size());
    } else {
      // All layers share one parameter object, so every case sets the sample layout anew;
      // otherwise a colour layer following a grey one would inherit a single sample per pixel.
      TIOParamsVals& p = io->Params();
      switch (bmp.PixelFormat()) {
        case kq1g:
          p.SetBitsPerSample(1);
          p.SetSamplesPerPixel(1);
          break;
        case kq8g:
          p.SetBitsPerSample(8);
          p.SetSamplesPerPixel(1);
          p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
          break;
        default:
          p.SetBitsPerSample(8);
          p.SetSamplesPerPixel(3);
          p.SetJPEG_ColorSpace(ioJPEG_YCbCr);
          break;
      }
      io->SaveToStream(Stream, storage);
    }
    // The next image is placed at the current position, so it is moved to the end wherever the
    // encoder left it.
    Stream.Seek(0, soEnd);
  }
}

void TPictrelView::LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat) {
  TKQServiceOperation operation;
  TKQSaveFileStream f(FileName);
  LayersSaveToStream(f, CompressionFormat);
  // Reached only when the whole stream was written, since an exception above skips it.
  f.Commit();
}

// ---------------------------------------------------------------- reading

bool TPictrelView::LayersLoadFromStream(TStream& Stream) {
  TKQServiceOperation operation;
  TKQLayersStream parsed;
  bool header = false;
  // Parsing is finished before any layer is touched, so a refused stream leaves the viewer's
  // layers as they were.
  if (!KQReadLayersStream(Stream, parsed, header)) {
    // A layers stream of version 0 or less refreshes and changes nothing.
    if (header && parsed.Version <= 0) Update();
    return false;
  }
  ApplyLayersStream(Stream, parsed);
  return true;
}

// Expects the stream where KQReadLayersStream left it, with records parsed from that same stream.
// The bottom layer is reused for the first record because a viewer always keeps one; a stream
// without layers leaves its picture in place.
void TPictrelView::ApplyLayersStream(TStream& Stream, const TKQLayersStream& Parsed) {
  const int64_t end = Stream.Position();
  const bool raw = Parsed.Storage < 0;
  TPictrelIO* io = raw ? nullptr : GetIO();
  const bool async = io && io->AsyncMode();
  // Each load must finish before the loop makes another layer current.
  if (io) io->SetAsyncMode(false);
  LockUpdate();
  while (LayersCount() > 1) LayersRemove(LayersCount() - 1);
  for (size_t i = 0; i < Parsed.Layers.size(); ++i) {
    const TKQLayerRecord& rec = Parsed.Layers[i];
    // New layers start empty: the image read below replaces their pixels,
    // and the layer count of a stream cannot multiply the largest image.
    if (i > 0) LayersAdd(nullptr, false);
    // Properties are set before the image is read, so a layer whose image is damaged still has its
    // position and display settings.
    ApplyRecord(rec, *CurrentLayer());
    Stream.SetPosition(rec.ImagePos);
    try {
      if (raw) {
        int32_t len = 0;
        Stream.ReadBuffer(&len, 4);
        LoadDump(Stream, len, Parsed.Storage == -1, *fKQBitmap);
      } else {
        const bool native = io->NativePixelFormat();
        if (rec.IsMask) io->SetNativePixelFormat(true);
        io->LoadFromStreamFormat(Stream, Parsed.Storage);
        io->SetNativePixelFormat(native);
      }
    } catch (...) {
      // A damaged image leaves its layer as the reader left it.
    }
    // Loading may change where the bitmap keeps its pixels, so the framework pointer is fetched
    // again for every layer.
    fBitmap = fKQBitmap && fKQBitmap->Location() == kqTBitmap ? fKQBitmap->VclBitmap() : nullptr;
  }
  if (io) io->SetAsyncMode(async);
  // The stream is left behind the records, where it was on entry, and not behind the last image.
  Stream.SetPosition(end);
  // Tested directly because a raw stream never asked for GetIO here, so there may be no such
  // object to update. The sizes come from the bottom layer.
  if (fPictrelIO) {
    TKQBitmap* b0 = fLayers.front()->Bitmap;
    TIOParamsVals& p = fPictrelIO->Params();
    p.SetWidth(b0 ? b0->Width() : 0);
    p.SetOriginalWidth(b0 ? b0->Width() : 0);
    p.SetHeight(b0 ? b0->Height() : 0);
    p.SetOriginalHeight(b0 ? b0->Height() : 0);
  }
  CallBitmapChangeEvents();
  UnLockUpdate();
  Update();
}

bool TPictrelView::LayersLoadFromFile(const std::string& FileName) {
  TKQServiceOperation operation;
  // Other writers are kept out while the file is open: positions and lengths are checked first and
  // used again later.
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LayersLoadFromStream(f);
}
