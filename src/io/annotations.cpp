/*
 * Reads and writes two forms of stored annotations and moves them to and from a vector layer.
 * TKQImagingAnnot holds marks as objects: TAnnotWalker collects the blocks of a standard tag into
 * a pending mark and turns it into an object when the next mark or the end comes, and TAnnotWriter
 * produces the same block layout. TKQPictrelAnnot keeps its data as uninterpreted bytes, with a
 * signature in front in buffers only. Both reach the vector layer through the operations set by
 * KQSetAnnotLayerOps, which must be set before a copy or a drawing that has something to draw.
 */
#include "io/annotations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/bitmap.h"
#include "core/dictionary.h"
#include "core/packed_dib.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/view_link.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io/stream_fields.h"
#include "io/tiff_ifd.h"
#include "platform/component.h"
#include "platform/system.h"

namespace {

// Borrowed, not copied: the table handed over must stay alive for as long as it is set here.
const TKQAnnotLayerOps* gLayerOps = nullptr;

// The scale at which mark font heights are kept.
constexpr int32_t kFontScale = 7500;

// Put together byte by byte, so the tag's fields may lie at unaligned offsets and the host's byte
// order does not matter.
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Cuts towards zero (2.9 gives 2, -2.9 gives -2). NaN becomes 0 and values out of range stop at
// the limits, because converting those directly to an integer is undefined in C++.
int32_t Trunc32(double v) {
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The vector layer a null target stands for: the one attached to the
// parameters' component.
TObject* ResolveTarget(TObject* Target, TIOParamsVals* Parent) {
  // The answer can still be null, when there is no parent, no attached view or no component behind
  // it; the layer operation then receives the null.
  if (Target || !Parent || !Parent->PictrelIO()) return Target;
  TKQViewLink* view = Parent->PictrelIO()->AttachedView();
  return view ? view->ViewComponent() : nullptr;
}

const TKQAnnotLayerOps& LayerOps() {
  // Without the vector unit nothing can be a vector layer.
  if (!gLayerOps) throw EInvalidCast();
  return *gLayerOps;
}

// ------------------------------------------------------------ the tag's walk

// The named blocks of the mark being read.
struct TPendingMark {
  // Zeroed, so uType is 0 until an attribute block arrives, and Flush drops such a mark.
  OIAN_MARK_ATTRIBUTES attrib{};
  std::vector<TPoint> points;
  bool hasPoints = false;
  std::string text;
  int32_t textScale = 0;
  bool hasText = false;
  // Points into the tag's buffer and is decoded in Flush, before Run returns.
  const uint8_t* dib = nullptr;
  int32_t dibLength = 0;
};

// Walks the tag once, checking each length against the bytes left before using it. A block that
// does not fit ends the walk, and the marks completed before it are kept.
class TAnnotWalker {
 public:
  TAnnotWalker(const uint8_t* Data, int32_t Length) : d(Data), len(Length) {}

  void Run(std::vector<std::unique_ptr<TKQImagingObject>>& Into) {
    if (len < 8) return;
    // The second word of the 8-byte header selects the layout: 1 means 32-bit, which changes the
    // size of a named block's head. Flush adds marks from that layout only.
    wide = LE32(d + 4) == 1;
    int64_t pos = 8;
    TPendingMark mark;
    while (pos + 8 <= len) {
      const uint32_t type = LE32(d + pos);
      const uint32_t size = LE32(d + pos + 4);
      pos += 8;
      if (type == 2) {
        TPendingMark defaults;  // read and not applied to the marks
        // size is not used for named blocks: it does not cover their data, so ReadNamed advances
        // pos by the length inside the block.
        if (!ReadNamed(pos, defaults)) break;
      } else if (type == 5) {
        // An attribute block opens a new mark, so the one collected so far has to be stored before
        // it is reset. The reset also keeps text or points of the old mark from leaking into the
        // new one.
        Flush(mark, Into);
        mark = TPendingMark{};
        if (size > static_cast<uint64_t>(len - pos)) break;
        // A shorter block leaves the remaining attributes zero; the surplus of a longer one is
        // passed over by the full size below.
        std::memcpy(&mark.attrib, d + pos, std::min<size_t>(size, sizeof mark.attrib));
        pos += size;
      } else if (type == 6) {
        if (!ReadNamed(pos, mark)) break;
      } else {
        if (size > static_cast<uint64_t>(len - pos)) break;
        pos += size;
      }
    }
    // No attribute block follows the last mark, so it is stored here, also when the walk broke off
    // in one of its named blocks.
    Flush(mark, Into);
  }

 private:
  // Name, length (and the 16-bit layout's reserved word), then the data;
  // false when the block does not fit.
  bool ReadNamed(int64_t& pos, TPendingMark& mark) {
    // 8 bytes of name and 4 of length, plus 4 reserved bytes in the 16-bit layout.
    const int64_t head = wide ? 12 : 16;
    if (len - pos < head) return false;
    // One byte more than the field, because names such as "OiAnoDat" fill all 8 and bring no
    // terminator.
    char name[9] = {};
    std::memcpy(name, d + pos, 8);
    const uint32_t n = LE32(d + pos + 8);
    pos += head;
    if (n > static_cast<uint64_t>(len - pos)) return false;
    const uint8_t* data = d + pos;
    pos += n;
    const std::string key(name);
    // The type decides which names are understood, so the attribute block must come before the
    // mark's named blocks. For the tag's defaults it is 0 and no data is taken.
    const uint32_t type = mark.attrib.uType;
    if (key == "OiAnoDat" && (type == kqoiLine || type == kqoiFreehand)) {
      // True although the data is too short: the block itself fitted and pos is already behind it,
      // so only its content is ignored.
      if (n < 8) return true;
      const uint32_t count = LE32(data + 4);
      // Divides instead of multiplying count by 8, which could overflow 32 bits. A block of 24
      // bytes has room for (24 - 8) / 8 = 2 points.
      if (count > (n - 8) / 8) return true;  // more points than the block holds
      mark.points.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        mark.points[i] = TPoint{static_cast<int32_t>(LE32(data + 8 + 8 * i)),
                                static_cast<int32_t>(LE32(data + 12 + 8 * i))};
      mark.hasPoints = true;
    } else if (key == "OiDIB" && type == kqoiImage) {
      mark.dib = data;
      mark.dibLength = static_cast<int32_t>(n);
    } else if (key == "OiAnText" && type >= kqoiTypedText && type <= kqoiNote) {
      if (n < 16) return true;
      mark.textScale = static_cast<int32_t>(LE32(data + 8));
      // The stated length is cut to what the block holds: with n = 20 and a stated 100, at most 4
      // bytes are read. strnlen then ends the text at its first zero, if there is one.
      const uint32_t textLen = std::min<uint32_t>(LE32(data + 12), n - 16);
      const char* text = reinterpret_cast<const char*>(data + 16);
      mark.text.assign(text, strnlen(text, textLen));
      mark.hasText = true;
    }
    return true;
  }

  // Moves the texts and points out of the pending mark, so the mark must be reset before it is
  // used again.
  void Flush(TPendingMark& mark, std::vector<std::unique_ptr<TKQImagingObject>>& Into) {
    if (mark.attrib.uType < 1 || !wide) return;
    auto o = std::make_unique<TKQImagingObject>();
    o->attrib = mark.attrib;
    const uint32_t type = mark.attrib.uType;
    if (type == kqoiImage && mark.dib) {
      auto image = std::make_unique<TKQBitmap>();
      // A picture that cannot be decoded does not lose the mark; it is kept with a null image.
      if (KQPackedDIBToBitmap(mark.dib, mark.dibLength, image.get()) != 0)
        o->image = std::move(image);
    }
    if ((type == kqoiLine || type == kqoiFreehand) && mark.hasPoints)
      o->points = std::move(mark.points);
    if (type >= kqoiTypedText && type <= kqoiNote && mark.hasText) {
      o->text = std::move(mark.text);
      // Heights are kept at one scale whatever the creating one was. Those
      // written at that scale (as the writer below does) are taken as they
      // are: the two truncations would shrink them on every save and load.
      if (mark.textScale != kFontScale) {
        const double scale = mark.textScale == 0 ? kFontScale : mark.textScale;
        // Goes through an intermediate scale of 1000, cutting after both steps. A height of 12
        // written at scale 1000 gives 12 and then 12 * 7500 / 1000 = 90.
        const double atScale = Trunc32(1000.0 / scale * o->attrib.lfFont.lfHeight);
        o->attrib.lfFont.lfHeight = Trunc32(atScale * kFontScale / 1000.0);
      }
    }
    Into.push_back(std::move(o));
  }

  const uint8_t* d;
  int64_t len;
  bool wide = true;
};

// ------------------------------------------------------------ the tag's writer

class TAnnotWriter {
 public:
  void I32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    out.insert(out.end(), b, b + 4);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  // A named block of the 32-bit layout; Fill writes its data, whose length
  // is filled in after it.
  template <typename F>
  void Named(uint32_t BlockType, const char* Name, F&& Fill) {
    I32(BlockType);
    // Covers only the name (8) and the length word (4), not the data, matching how ReadNamed steps
    // over the block.
    I32(12);
    char name[8] = {};
    std::memcpy(name, Name, std::min<size_t>(std::strlen(Name), 8));
    Bytes(name, 8);
    // An offset and not a pointer, since Fill appends to the vector and may move its storage.
    const size_t at = out.size();
    I32(0);
    Fill();
    // The 4 bytes of the length word itself do not count: the text "0" with its terminator gives
    // 2.
    const auto n = static_cast<uint32_t>(out.size() - at - 4);
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(n >> (8 * k));
  }
  void Text(uint32_t BlockType, const char* Name, const std::string& s) {
    // The terminating zero is written and counted as part of the data.
    Named(BlockType, Name, [&] { Bytes(s.c_str(), s.size() + 1); });
  }

  std::vector<uint8_t> out;
};

}  // namespace

void KQSetAnnotLayerOps(const TKQAnnotLayerOps* Ops) {
  gLayerOps = Ops;
}

const TKQAnnotLayerOps* KQAnnotLayerOps() {
  return gLayerOps;
}

// ------------------------------------------------------------ TKQImagingObject

TKQImagingObject::TKQImagingObject() = default;
TKQImagingObject::~TKQImagingObject() = default;

void TKQImagingObject::Assign(const TKQImagingObject& Source) {
  // Without this test, the reset below would destroy the image that is about to be copied.
  if (&Source == this) return;
  attrib = Source.attrib;
  points = Source.points;
  text = Source.text;
  image.reset();
  if (Source.image) {
    // The copy gets a bitmap of its own, so neither object depends on the other's lifetime.
    image = std::make_unique<TKQBitmap>();
    image->Assign(Source.image.get());
  }
}

// ------------------------------------------------------------ TKQImagingAnnot

TKQImagingAnnot::~TKQImagingAnnot() = default;

void TKQImagingAnnot::Clear() {
  fObjects.clear();
}

void TKQImagingAnnot::Assign(const TKQImagingAnnot* Source) {
  // Copying from itself has to stop before Clear, which would empty the source. A null source
  // leaves the marks as they are.
  if (!Source || Source == this) return;
  Clear();
  for (const auto& o : Source->fObjects) {
    auto copy = std::make_unique<TKQImagingObject>();
    copy->Assign(*o);
    fObjects.push_back(std::move(copy));
  }
  // The change flag travels with the marks, while fParent stays that of this object.
  fUserChanged = Source->fUserChanged;
}

void TKQImagingAnnot::LoadFromStandardBuffer(const void* Buffer, int32_t BufferLength) {
  if (!Buffer || BufferLength <= 0) return;
  // Run appends, so marks already held stay in front of those read. Call Clear first to hold only
  // the buffer's marks.
  TAnnotWalker(static_cast<const uint8_t*>(Buffer), BufferLength).Run(fObjects);
  fUserChanged = false;
}

std::vector<uint8_t> TKQImagingAnnot::SaveToStandardBuffer() const {
  if (fObjects.empty()) return {};
  TAnnotWriter w;
  w.I32(0);
  // Announces the 32-bit layout, the one TAnnotWriter produces and the walker turns into marks.
  w.I32(1);
  w.Text(2, "OiGroup", "0");
  w.Text(2, "OiIndex", "1");
  const TKQScreenInfo screen = KQGetScreenInfo();
  for (size_t i = 0; i < fObjects.size(); ++i) {
    const TKQImagingObject& o = *fObjects[i];
    const uint32_t type = o.attrib.uType;
    w.I32(5);
    w.I32(sizeof o.attrib);
    w.Bytes(&o.attrib, sizeof o.attrib);
    if (type == kqoiImage) {
      w.Named(6, "OiAnoDat", [&] {
        const int32_t dx = screen.DpiX, dy = screen.DpiY;
        for (int32_t v : {1, 1000, dx, dy, dx, dy, 0, 0}) w.I32(static_cast<uint32_t>(v));
        const uint8_t zeros[24] = {};
        w.Bytes(zeros, sizeof zeros);
      });
      w.Named(6, "OiDIB", [&] {
        // The block is written without an image too, with a data length of 0.
        if (!o.image) return;
        const std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(o.image.get(), 0, 0, 0, 0, 200, 200);
        w.Bytes(dib.data(), dib.size());
      });
    } else if (type == kqoiLine || type == kqoiFreehand) {
      w.Named(6, "OiAnoDat", [&] {
        // The count stands twice; the walker reads the second word and takes the points from
        // offset 8.
        w.I32(static_cast<uint32_t>(o.points.size()));
        w.I32(static_cast<uint32_t>(o.points.size()));
        for (const TPoint& p : o.points) {
          w.I32(static_cast<uint32_t>(p.X));
          w.I32(static_cast<uint32_t>(p.Y));
        }
      });
    } else if (type >= kqoiTypedText && type <= kqoiNote) {
      w.Named(6, "OiAnText", [&] {
        const std::string text(o.text.c_str());  // up to an inner zero
        // The third word records the scale of the font height, which lets Flush take the height
        // over unchanged on the next load. The fourth counts the terminator: "abc" gives 4 and a
        // block of 20 bytes.
        for (uint32_t v :
             {0u, 1000u, static_cast<uint32_t>(kFontScale), static_cast<uint32_t>(text.size() + 1)})
          w.I32(v);
        w.Bytes(text.c_str(), text.size() + 1);
      });
    }
    w.Text(6, "OiGroup", "0");
    // The index is the mark's position in the list at the time of saving, counted from 0.
    w.Text(6, "OiIndex", std::to_string(i));
  }
  // The explicit move matters: a member of a local object is not moved by itself on return and
  // would be copied.
  return std::move(w.out);
}

void TKQImagingAnnot::CopyToTPictrelVect(TObject* Target) const {
  LayerOps().ImagingToLayer(*this, ResolveTarget(Target, fParent));
}

void TKQImagingAnnot::CopyFromTPictrelVect(TObject* Target) {
  LayerOps().ImagingFromLayer(*this, ResolveTarget(Target, fParent));
  // Set only after the layer has been read, so an exception from the operation leaves the flag as
  // it was.
  fUserChanged = true;
}

void TKQImagingAnnot::DrawToBitmap(TKQBitmap* Target, bool Antialias) const {
  if (!Target || fObjects.empty()) return;
  // The operation supplies the layer and the lambda fills it with the marks. With no marks the
  // function has already returned, so it then works without operations being set.
  LayerOps().DrawThroughLayer([this](TObject* Layer) { CopyToTPictrelVect(Layer); }, Target,
                              Antialias);
}

// ------------------------------------------------------------ TKQPictrelAnnot

bool TKQPictrelAnnot::BufferContainsPictrelAnnot(const void* Buffer, int32_t BufferLength) {
  // The length is tested first, so memcmp never reads past a short buffer. A buffer holding just
  // the signature counts as a match.
  return Buffer && BufferLength >= kSignatureLength &&
         std::memcmp(Buffer, kSignature, kSignatureLength) == 0;
}

bool TKQPictrelAnnot::TIFFContainsPictrelAnnot(TStream& Stream, int32_t ImageIndex) {
  // Puts the stream back where the caller had it on each way out, exceptions included.
  struct TRestore {
    TStream& s;
    int64_t at;
    ~TRestore() { s.SetPosition(at); }
  } restore{Stream, Stream.Position()};
  Stream.SetPosition(0);
  TKQTIFFIFDReader ifd;
  int32_t pages = 0;
  if (ImageIndex < 0 || !KQLoadTIFFIFD(Stream, pages, ImageIndex, ifd)) return false;
  // TIFF tag numbers have 16 bits, so only the low half of the setting is used.
  const auto tag = static_cast<uint16_t>(GlobalSettings().ObjectsTIFFTag() & 0xFFFF);
  const TKQArrayOfByte data = ifd.ReadRawDataAsArrayOfByte(tag);
  return BufferContainsPictrelAnnot(data.data(), static_cast<int32_t>(data.size()));
}

bool TKQPictrelAnnot::TIFFContainsPictrelAnnot(const std::string& FileName, int32_t ImageIndex) {
  std::unique_ptr<TKQWideFileStream> file;
  try {
    // Only a failure to open is answered with false; an exception while reading the file below
    // reaches the caller.
    file = std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    return false;
  }
  return TIFFContainsPictrelAnnot(*file, ImageIndex);
}

void TKQPictrelAnnot::LoadFromBuffer(const void* Buffer, int32_t BufferLength) {
  // Cleared before the check, so a buffer without the signature does not leave the earlier
  // annotations standing. Buffer must not point into this object's own data.
  Clear();
  if (!BufferContainsPictrelAnnot(Buffer, BufferLength)) return;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  fData.assign(b + kSignatureLength, b + BufferLength);
}

std::vector<uint8_t> TKQPictrelAnnot::SaveToBuffer() const {
  // No data gives no bytes at all, not a lone signature.
  if (fData.empty()) return {};
  std::vector<uint8_t> out(kSignature, kSignature + kSignatureLength);
  out.insert(out.end(), fData.begin(), fData.end());
  return out;
}

void TKQPictrelAnnot::SaveToStream(TStream& Stream) const {
  // The stream form carries no signature, unlike SaveToBuffer, so the two forms cannot be
  // exchanged.
  kqfields::WriteBlock(Stream, fData);
}

void TKQPictrelAnnot::LoadFromStream(TStream& Stream) {
  Clear();
  fData = kqfields::ReadBlock(Stream);
}

void TKQPictrelAnnot::CopyToTPictrelVect(TObject* Target) const {
  LayerOps().ObjectsToLayer(fData, ResolveTarget(Target, fParent));
}

void TKQPictrelAnnot::CopyFromTPictrelVect(TObject* Target) {
  // The new data replaces the old only after the operation has returned; if it raises, the old
  // data remains.
  fData = LayerOps().ObjectsFromLayer(ResolveTarget(Target, fParent));
}

void TKQPictrelAnnot::DrawToBitmap(TKQBitmap* Target, bool Antialias) const {
  if (!Target || fData.empty()) return;
  // The bytes are not drawn directly: they are loaded into a layer the operation provides, which
  // is then drawn onto Target.
  LayerOps().DrawThroughLayer([this](TObject* Layer) { CopyToTPictrelVect(Layer); }, Target,
                              Antialias);
}
