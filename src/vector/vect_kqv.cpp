// The KQV stream: "KQV", a version character, the length, the scale, the
// shared picture table and a zlib stream of object records. The writer
// writes version "U"; the reader takes "1" to "U".
//
// Everything read is checked before it is used: counts against what the
// stream can still hold, picture and format indexes against what the stream
// holds, enumerations against their types, nesting depth. A load reads into
// scratch records and pictures and changes the layer only once the whole
// stream has been read, so a failing load leaves the objects as they were.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/compression_streams.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/file_types.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/codepage.h"
#include "platform/stream.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"
#include "vector/text_format.h"
#include "platform/bound_library.h"

namespace {

// Saves vector objects as KQV streams and loads them back, from whole files, single records or
// pasted blocks. Writer and Reader turn numbers, texts and fonts into little-endian bytes and
// back, so SaveObjectToStream and ReadRecord have to list the same fields in the same order.
// ReadRecord gates later fields on the version character and leaves finished records in
// KQVLoadState. The public loaders then give the records their picture indexes and hand them to
// AddLoadedRecord, which puts them in the layer. A new field needs a new version character, a
// write and a gated read.
constexpr char kCurrentVersion = 'U';
// Nested kqkNONE records deeper than this are refused.
constexpr int32_t kMaxNesting = 64;
// Characters of one text, points of one polyline, positions of one curve,
// formats of one memo, bytes of user data: more than any real drawing holds.
constexpr int64_t kMaxItems = int64_t{1} << 26;
// Arrow tips and letters larger than any image (kKQVHuge pixels) are no
// drawing's: a record holding one is refused like a damaged one.
bool Drawable(int64_t Size) {
  return Size >= -kKQVHuge && Size <= kKQVHuge;
}

// The style set as its byte: bit i for item i.
uint8_t StyleByte(const TKQVStyle& s) {
  uint8_t b = 0;
  for (int i = kqvsSelectable; i <= kqvsHideGrips; ++i)
    if (s.Contains(static_cast<TKQVStyleItem>(i))) b |= static_cast<uint8_t>(1 << i);
  return b;
}

// Inverse of StyleByte. Bits above kqvsHideGrips are ignored, so an unknown flag in a stream does
// not reach the set.
TKQVStyle StyleOf(uint8_t b) {
  TKQVStyle s;
  for (int i = kqvsSelectable; i <= kqvsHideGrips; ++i)
    if (b & (1 << i)) s.Include(static_cast<TKQVStyleItem>(i));
  return s;
}

// Damaged content raises the same exception type with one fixed message, and noreturn lets callers
// use a value after the check without a further branch.
[[noreturn]] void Bad() {
  throw EReadError("Stream read error");
}

// ---------------------------------------------------------------- writing

struct Writer {
  TStream& s;
  void U8(uint8_t v) { s.WriteBuffer(&v, 1); }
  void I32(int32_t v) {
    uint8_t b[4];
    // The cast to unsigned makes the shift well defined for negative values. The low byte goes
    // first whatever the host byte order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    s.WriteBuffer(b, 4);
  }
  void F64(double v) {
    // The bit pattern is copied, not the value converted, so a double comes back exactly as it was
    // written.
    uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
    s.WriteBuffer(b, 8);
  }
  void Text(const char16_t* t) {
    // The count is in UTF-16 units, not bytes, and no terminator is written. "Ab" becomes 02 00 00
    // 00 41 00 62 00.
    const int32_t n = KQVStrLenW(t);
    I32(n);
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t c = t[i];
      U8(static_cast<uint8_t>(c));
      U8(static_cast<uint8_t>(c >> 8));
    }
  }
  void Font(const TLogFontW* f) {
    // A presence byte comes first, so a missing font costs one byte. A present one takes 93: the
    // flag, five 32-bit numbers (20), eight single bytes and 32 face name characters of two bytes
    // (64).
    U8(f ? 1 : 0);
    if (!f) return;
    I32(f->lfHeight);
    I32(f->lfWidth);
    I32(f->lfEscapement);
    I32(f->lfOrientation);
    I32(f->lfWeight);
    for (uint8_t b : {f->lfItalic, f->lfUnderline, f->lfStrikeOut, f->lfCharSet, f->lfOutPrecision,
                      f->lfClipPrecision, f->lfQuality, f->lfPitchAndFamily})
      U8(b);
    for (char16_t c : f->lfFaceName) {
      U8(static_cast<uint8_t>(c));
      U8(static_cast<uint8_t>(c >> 8));
    }
  }
};

// ---------------------------------------------------------------- reading

struct Reader {
  TStream& s;
  char version;
  // What the stream can still hold at most; counts are checked against it.
  // Inside the zlib stream this is only a bound on allocations.
  int64_t limit;
  void Need(int64_t bytes) {
    // Callers check here before they allocate, so a forged length is refused before memory is
    // requested for it.
    if (bytes < 0 || bytes > limit) Bad();
  }
  void Take(void* p, int64_t n) {
    // Reads made through this method keep limit in step with the stream: checked first, lowered
    // only after the bytes have arrived.
    Need(n);
    s.ReadBuffer(p, n);
    limit -= n;
  }
  uint8_t U8() {
    uint8_t v = 0;
    Take(&v, 1);
    return v;
  }
  int32_t I32() {
    uint8_t b[4];
    Take(b, 4);
    // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more would
    // not fit a signed int. FF FF FF FF gives -1.
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                uint32_t{b[3]} << 24);
  }
  double F64() {
    uint8_t b[8];
    Take(b, 8);
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    double v = 0;
    std::memcpy(&v, &u, 8);
    return v;
  }
  // Version characters are compared by their ASCII order, in which digits come before ':' to '@'
  // and those before the letters. A version "9" stream has the fields of "4" but not those of "A".
  bool Has(char first) const { return version >= first; }
  // A count of items of itemBytes each that the stream must still hold.
  int32_t Count(int64_t itemBytes) {
    const int32_t n = I32();
    // The cap of 2^26 items is tested before the multiplication, which is done in 64 bits and
    // therefore cannot overflow for the small item sizes used here.
    if (n < 0 || n > kMaxItems) Bad();
    Need(n * itemBytes);
    return n;
  }
  template <typename E>
  E Enum(int last, E fallback) {
    // The byte is consumed either way, so an unknown value costs only this field and the rest of
    // the record stays aligned.
    const uint8_t v = U8();
    return v <= last ? static_cast<E>(v) : fallback;
  }
  // A text: UTF-16 from "U", else 8-bit characters of the system code page.
  char16_t* Text() {
    if (Has('U')) {
      const int32_t n = Count(2);
      std::u16string t(static_cast<size_t>(n), u'\0');
      for (int32_t i = 0; i < n; ++i) {
        // Declarators in one declaration are initialised from left to right, so the low byte is
        // read first. Two calls inside one expression would not guarantee that order.
        const uint8_t lo = U8(), hi = U8();
        t[i] = static_cast<char16_t>(lo | hi << 8);
      }
      return KQVStrNewW(t.c_str());
    }
    const int32_t n = Count(1);
    std::string bytes(static_cast<size_t>(n), '\0');
    if (n > 0) Take(bytes.data(), n);
    std::string utf8;
    // The bytes are decoded as code page 1252. A failed conversion gives an empty text and does
    // not stop the load.
    if (!KQCodePageToUTF8(1252, bytes, utf8)) utf8.clear();
    return KQVStrNewW(KQUTF8ToUTF16(utf8).c_str());
  }
  // The numbers and flags a LOGFONTW and a LOGFONTA share.
  template <typename LF>
  void FontHeader(LF& f) {
    // The order must match Writer::Font. Being a template, it serves the wide and the 8-bit
    // structure, which differ only in the face name.
    f.lfHeight = I32();
    f.lfWidth = I32();
    f.lfEscapement = I32();
    f.lfOrientation = I32();
    f.lfWeight = I32();
    for (uint8_t* b : {&f.lfItalic, &f.lfUnderline, &f.lfStrikeOut, &f.lfCharSet, &f.lfOutPrecision,
                       &f.lfClipPrecision, &f.lfQuality, &f.lfPitchAndFamily})
      *b = U8();
  }
  TLogFontW* Font() {
    if (U8() == 0) return nullptr;
    // Held by a unique_ptr until the end, because each read below can raise.
    auto f = std::make_unique<TLogFontW>();
    if (Has('U')) {
      FontHeader(*f);
      if (!Drawable(f->lfHeight) || !Drawable(f->lfWidth)) Bad();
      for (char16_t& c : f->lfFaceName) {
        const uint8_t lo = U8(), hi = U8();
        c = static_cast<char16_t>(lo | hi << 8);
      }
    } else {
      // Streams before "U" hold a 32-byte 8-bit face name, so they are read into the 8-bit
      // structure and converted.
      TLogFontA a{};
      FontHeader(a);
      if (!Drawable(a.lfHeight) || !Drawable(a.lfWidth)) Bad();
      Take(a.lfFaceName, 32);
      KQLogFontAToLogFontW(a, *f);
    }
    // The name may fill all 32 places in the stream, so the last one is forced to zero to keep it
    // terminated.
    f->lfFaceName[31] = u'\0';
    return f.release();
  }
};

// Reads one picture in a format of its own into a bitmap; the stream moves
// past exactly the picture's bytes (PNG chunks to IEND, BMP by its file size).
std::unique_ptr<TKQBitmap> ReadPicture(Reader& r, bool png) {
  // The picture is copied to a stream of its own, so the decoder cannot read ahead into the data
  // that follows and the caller's position depends only on the lengths parsed here.
  TMemoryStream pic;
  auto copy = [&](int64_t n) {
    // Checked before the buffer is made: a PNG chunk length can claim up to 4 GB.
    r.Need(n);
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    r.Take(buf.data(), n);
    pic.WriteBuffer(buf.data(), n);
    return buf;
  };
  if (png) {
    const std::vector<uint8_t> sig = copy(8);
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    if (std::memcmp(sig.data(), kSig, 8) != 0) Bad();
    for (;;) {
      const std::vector<uint8_t> head = copy(8);
      // PNG lengths are big-endian, unlike the other numbers of the stream, and count only the
      // chunk's data.
      const uint32_t len =
          uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
      // The 4 extra bytes are the chunk's CRC. IEND has length 0, so its 8 byte head and 4 more
      // bytes end the picture. A picture without IEND ends in a read error, as each pass uses up
      // at least 12 bytes.
      copy(int64_t{len} + 4);
      if (std::memcmp(head.data() + 4, "IEND", 4) == 0) break;
    }
  } else {
    const std::vector<uint8_t> head = copy(6);
    if (head[0] != 'B' || head[1] != 'M') Bad();
    const uint32_t size = uint32_t{head[2]} | uint32_t{head[3]} << 8 | uint32_t{head[4]} << 16 |
                          uint32_t{head[5]} << 24;
    // The file size includes the 6 bytes already copied, so a smaller value would make the rest
    // negative. A size of 1078 leaves 1072 to copy.
    if (size < 6) Bad();
    copy(int64_t{size} - 6);
  }
  pic.SetPosition(0);
  auto bmp = std::make_unique<TKQBitmap>();
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(bmp.get());
  const bool ok = io.LoadFromStreamFormat(pic, png ? ioPNG : ioBMP);
  // A picture that does not decode, or decodes to no pixels, fails the whole load.
  if (!ok || io.Aborting() || bmp->Width() <= 0 || bmp->Height() <= 0) Bad();
  return bmp;
}

// The separate alpha block of versions "7" to "<": rows from the last up.
void ReadAlphaBlock(Reader& r, TKQBitmap& bmp) {
  const int32_t L = r.Count(1);
  // The packed block is taken whole by its stored length, so the decompressor works on it alone
  // and cannot consume bytes of the next picture.
  std::vector<uint8_t> packed(static_cast<size_t>(L));
  if (L > 0) r.Take(packed.data(), L);
  TMemoryStream m;
  if (L > 0) m.WriteBuffer(packed.data(), L);
  m.SetPosition(0);
  TZDecompressionStream z(m);
  TKQBitmap* alpha = bmp.AlphaChannel();
  if (!alpha) Bad();
  const int64_t rowLen = alpha->RowLen();
  for (int32_t y = bmp.Height() - 1; y >= 0; --y) z.ReadBuffer(alpha->Scanline(y), rowLen);
}

// A record read but not yet added: owns everything it points to.
struct Scratch {
  TKQVObject o = KQVZeroObject();
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // The pictures of a load are held in a table apart from the records, so the index is cleared
    // before the record's own resources are released.
    o.BitmapIdx = -1;
    KQVFreeObjectResources(o);
  }
};

}  // namespace

// ---------------------------------------------------------------- saving

void TPictrelVect::SaveObjectToStream(TStream& Stream, int32_t hobj) {
  // The whole layer is written by calling this method once for each handle, in the order of fObj.
  // No count is written here: SaveToStreamKQV does that first.
  if (hobj == kKQVAll || hobj == kKQVNone) {
    for (int32_t h : fObj) SaveObjectToStream(Stream, h);
    return;
  }
  if (hobj < 0) return;
  const TKQVObject& o = ObjRef(hobj);
  Writer w{Stream};
  // The handle is stored, but ReadRecord skips it, since a loaded object gets a new handle.
  w.I32(hobj);
  w.I32(o.x1);
  w.I32(o.y1);
  w.I32(o.x2);
  w.I32(o.y2);
  w.U8(static_cast<uint8_t>(o.Kind));
  w.U8(o.AspectRatio ? 1 : 0);
  w.U8(static_cast<uint8_t>(o.BlendOperation));
  w.I32(o.Layer);
  // An object without a shadow writes the default one, so these fields are present in each record
  // and the layout does not depend on the pointer.
  const TKQVSoftShadow sh = o.softShadow ? *o.softShadow : kKQVNoSoftShadow;
  w.U8(sh.Enabled ? 1 : 0);
  w.F64(sh.Radius);
  w.I32(sh.OffsetX);
  w.I32(sh.OffsetY);
  w.I32(sh.Intensity);
  const uint32_t sc = static_cast<uint32_t>(sh.ShadowColor);
  w.U8(static_cast<uint8_t>(sc >> 16));  // blue, green, red
  w.U8(static_cast<uint8_t>(sc >> 8));
  w.U8(static_cast<uint8_t>(sc));
  const auto nameLen = static_cast<int32_t>(o.Name ? std::strlen(o.Name) : 0);
  w.I32(nameLen);
  if (nameLen > 0) Stream.WriteBuffer(o.Name, nameLen);
  w.I32(o.ID);
  w.I32(o.PenColor);
  w.U8(static_cast<uint8_t>(o.PenStyle));
  w.I32(o.PenWidth);
  w.I32(o.BrushColor);
  w.U8(static_cast<uint8_t>(o.BrushStyle));
  w.U8(StyleByte(o.Style));
  w.I32(o.Transparency);
  w.U8(o.BoxHighlight ? 1 : 0);
  w.U8(static_cast<uint8_t>(o.FontQuality));
  // A null block or a negative length is written as length 0, with no bytes after it.
  const int32_t userLen = o.UserData ? std::max(o.UserDataLength, 0) : 0;
  w.I32(userLen);
  if (userLen > 0) Stream.WriteBuffer(o.UserData, userLen);
  switch (o.Kind) {
    case kqkNONE:
      w.I32(0);
      break;
    case kqkLINE:
    case kqkLINELABEL:
      if (o.Kind == kqkLINELABEL) {
        w.I32(o.LabelBrushColor);
        w.U8(static_cast<uint8_t>(o.LabelBrushStyle));
        w.U8(static_cast<uint8_t>(o.LabelPosition));
        w.U8(static_cast<uint8_t>(o.LabelBorder));
      }
      w.U8(static_cast<uint8_t>(o.BeginShape));
      w.U8(static_cast<uint8_t>(o.EndShape));
      w.I32(o.ShapeWidth);
      w.I32(o.ShapeHeight);
      break;
    case kqkARC:
      w.F64(o.a1);
      w.F64(o.a2);
      break;
    case kqkBITMAP:
      w.I32(o.BitmapIdx);
      w.U8(o.BitmapBorder ? 1 : 0);
      w.Text(o.Text);
      break;
    default:
      break;
  }
  if (o.Kind == kqkTEXT || o.Kind == kqkLINELABEL || o.Kind == kqkEXTENDED) {
    w.U8(static_cast<uint8_t>(o.TextAlign));
    w.U8(o.TextAutoSize ? 1 : 0);
    w.Text(o.Text);
    w.Font(o.LogFont);
    // The character rotation follows only when there are positions. The reader makes the same
    // test, so both must change together.
    const int32_t n = o.CurvedPos ? std::max(o.CurvedLen, 0) : 0;
    w.I32(n);
    if (n > 0) {
      for (int32_t k = 0; k < n; ++k) {
        w.F64(o.CurvedPos[k].X);
        w.F64(o.CurvedPos[k].Y);
      }
      w.I32(o.CurvedCharRot);
    }
    w.U8(o.MaintainTextAlignmentOnRotate ? 1 : 0);
  }
  if (o.Kind == kqkMEMO) {
    w.Text(o.Text);
    w.Font(o.LogFont);
    const int32_t len = KQVStrLenW(o.Text);
    w.U8(o.TextFormatRef ? 1 : 0);
    // The references carry no count of their own. There is one for each character of the text,
    // which is why the text has to be written before them.
    if (o.TextFormatRef)
      for (int32_t i = 0; i < len; ++i) w.I32(o.TextFormatRef[i]);
    const int32_t nf = o.TextFormat ? static_cast<int32_t>(o.TextFormat->size()) : 0;
    w.I32(nf);
    // The structure goes out as its raw memory image, so the size and layout of TKQCharInfo are
    // part of the file format.
    for (int32_t i = 0; i < nf; ++i) Stream.WriteBuffer((*o.TextFormat)[i], sizeof(TKQCharInfo));
    w.U8(o.FontLocked ? 1 : 0);
    w.U8(o.TextAutoSize ? 1 : 0);
    w.I32(o.LineSpace);
    w.I32(o.MemoBorderColor);
    w.U8(static_cast<uint8_t>(o.MemoBorderStyle));
    w.U8(static_cast<uint8_t>(o.TextAlign));
    w.I32(o.MemoFixedHeight);
    w.U8(o.MemoHasBitmap ? 1 : 0);
    // The index and border flag exist only when MemoHasBitmap is set, so the flag must come first.
    if (o.MemoHasBitmap) {
      w.I32(o.BitmapIdx);
      w.U8(o.BitmapBorder ? 1 : 0);
    }
    w.F64(o.MemoMarginLeft);
    w.F64(o.MemoMarginTop);
    w.F64(o.MemoMarginRight);
    w.F64(o.MemoMarginBottom);
    w.U8(static_cast<uint8_t>(o.MemoCharsBrushStyle));
  }
  w.U8(o.TextEditable ? 1 : 0);
  if (o.Kind == kqkRULER) {
    w.U8(static_cast<uint8_t>(o.RulerUnit));
    w.U8(static_cast<uint8_t>(o.RulerType));
    w.Font(o.LogFont);
  }
  if (o.Kind == kqkPOLYLINE) {
    const int32_t n = o.PolyPoints ? std::max(o.PolyPointsCount, 0) : 0;
    w.I32(n);
    for (int32_t k = 0; k < n; ++k) {
      w.I32(o.PolyPoints[k].X);
      w.I32(o.PolyPoints[k].Y);
    }
    w.I32(o.PolyBaseX1);
    w.I32(o.PolyBaseY1);
    w.I32(o.PolyBaseX2);
    w.I32(o.PolyBaseY2);
    w.U8(o.PolyClosed ? 1 : 0);
  }
  if (o.Kind == kqkANGLE) {
    for (const TPoint& p : o.AnglePoints) {
      w.I32(p.X);
      w.I32(p.Y);
    }
    w.Font(o.LogFont);
  }
  if (o.Kind == kqkEXTENDED) {
    w.U8(o.extendedObject ? 1 : 0);
    if (o.extendedObject) {
      // The class name tells the reader which object to create before it can read the data that
      // follows.
      const std::string name = KQExtendedObjectClassName(o.extendedObject);
      w.I32(static_cast<int32_t>(name.size()));
      Stream.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
      o.extendedObject->SaveToStream(Stream);
    }
  }
}

void TPictrelVect::SaveToStreamKQV(TStream& Stream, int32_t hobj) {
  TKQServiceOperation operation;
  // Runs before the table is counted and written, because the records refer to pictures by their
  // position in it.
  CompactBitmaps();
  const int64_t start = Stream.Position();
  Writer w{Stream};
  Stream.WriteBuffer("KQV", 3);
  w.U8(static_cast<uint8_t>(kCurrentVersion));
  // Room for the length, filled in at the end. The stream must therefore be able to seek back.
  w.I32(0);
  w.F64(fScale);
  w.I32(BitmapsCount());
  for (int32_t i = 0; i < BitmapsCount(); ++i) {
    int32_t c = fBitmaps[i].fRefCount;
    // The template object's own reference is not counted. A picture used by nothing else drops
    // from 1 to 0 and is written without image data, while its entry stays so that later indexes
    // still fit.
    if (i == fNewObj.BitmapIdx) --c;
    TKQBitmap* bmp = fBitmaps[i].fBitmap;
    if (!bmp || bmp->IsEmpty()) c = 0;
    w.I32(std::max(c, 0));
    if (c > 0) {
      TPictrelIO io(nullptr);
      io.SetAttachedKQBitmap(bmp);
      io.SaveToStream(Stream, ioPNG);
    }
  }
  {
    // The inner scope ends the zlib stream before the end position is read, so the length covers
    // its last bytes too.
    TZCompressionStream z(Stream, zcDefault);
    Writer zw{z};
    int32_t count = 0;
    if (hobj == kKQVAll || hobj == kKQVNone)
      count = ObjectsCount();
    else if (hobj >= 0)
      count = 1;
    zw.I32(count);
    if (count > 0) SaveObjectToStream(z, hobj);
  }
  const int64_t end = Stream.Position();
  // The length sits 4 bytes after the start, behind "KQV" and the version, and counts from the
  // start itself. The position then goes back to the end, so a caller can write on.
  Stream.SetPosition(start + 4);
  w.I32(static_cast<int32_t>(std::min<int64_t>(end - start, INT32_MAX)));
  Stream.SetPosition(end);
}

void TPictrelVect::SaveToFileKQV(const std::string& FileName, int32_t hobj) {
  TKQServiceOperation operation;
  if (FileName.empty()) return;
  TKQSaveFileStream file(FileName);
  SaveToStreamKQV(file, hobj);
  // Reached only when the whole stream was written: an exception on the way skips the commit.
  file.Commit();
}

// ---------------------------------------------------------------- loading

namespace {

struct KQVLoadState {
  // Collects the records of one load in reading order. Its destructor releases them if the load is
  // abandoned.
  char version;
  int32_t pictures;  // entries of the stream's own table
  std::vector<std::unique_ptr<Scratch>> records;
};

// False for a group record (kqkNONE), whose nested records are read in its place.
bool ReadRecord(Reader& r, KQVLoadState& st, int32_t depth, const TKQVObject& tmpl);

void ReadRecords(Reader& r, KQVLoadState& st, int32_t count, int32_t depth,
                 const TKQVObject& tmpl) {
  // The top level has depth 0 and each group adds one, so a depth of 64 is still read and 65 is
  // refused. This bounds the recursion a stream can cause.
  if (depth > kMaxNesting) Bad();
  for (int32_t i = 0; i < count; ++i) ReadRecord(r, st, depth, tmpl);
}

// Reads one record in the field order of SaveObjectToStream. Each allocation is attached to the
// Scratch or held by a local owner, so an exception at any point frees what was read so far.
bool ReadRecord(Reader& r, KQVLoadState& st, int32_t depth, const TKQVObject& tmpl) {
  auto rec = std::make_unique<Scratch>();
  TKQVObject& o = rec->o;
  // What an old stream does not hold comes from the template.
  o.LabelBorder = tmpl.LabelBorder;
  o.TextAlign = tmpl.TextAlign;
  o.TextAutoSize = tmpl.TextAutoSize;
  o.MaintainTextAlignmentOnRotate = tmpl.MaintainTextAlignmentOnRotate;
  o.RulerUnit = tmpl.RulerUnit;
  o.RulerType = tmpl.RulerType;
  std::copy_n(tmpl.AnglePoints, 3, o.AnglePoints);
  o.FontLocked = true;
  o.BitmapIdx = -1;
  o.Transparency = 255;
  o.BlendOperation = kqlNormal;
  o.FontQuality = kqfqAntialiased;
  o.CurvedCharRot = -10;
  o.TextEditable = true;
  o.MemoCharsBrushStyle = bsSolid;
  o.softShadow = new TKQVSoftShadow{false, 3.0, 2, 2, 100, 0};
  // An index outside the table becomes -1 and the object loads without a picture. For a pasted
  // block the table size is 0, so each index gives -1.
  auto pictureIndex = [&](int32_t idx) {
    if (idx < 0) return -1;
    if (idx >= st.pictures) return -1;
    return idx;
  };

  if (r.Has('<')) r.I32();
  o.x1 = r.I32();
  o.y1 = r.I32();
  o.x2 = r.I32();
  o.y2 = r.I32();
  const uint8_t kind = r.U8();
  // An unknown kind cannot fall back to a default as Enum does, because the kind decides which
  // fields follow.
  if (kind > kqkEXTENDED) Bad();
  o.Kind = static_cast<TKQVObjectKind>(kind);
  if (r.Has('M')) o.AspectRatio = r.U8() != 0;
  if (r.Has('R')) o.BlendOperation = r.Enum(kqlLuminosity2, kqlNormal);
  if (r.Has('S')) o.Layer = r.I32();
  if (r.Has('=')) {
    o.softShadow->Enabled = r.U8() != 0;
    o.softShadow->Radius = r.F64();
    o.softShadow->OffsetX = r.I32();
    o.softShadow->OffsetY = r.I32();
    if (!std::isfinite(o.softShadow->Radius)) o.softShadow->Radius = 3.0;
  }
  if (r.Has('O')) {
    o.softShadow->Intensity = r.I32();
    // The bytes arrive as blue, green, red and are packed with red lowest: 10, 20, 30 gives 30 +
    // 20 * 256 + 10 * 65536 = 660510.
    const uint8_t b = r.U8(), g = r.U8(), rd = r.U8();
    o.softShadow->ShadowColor = static_cast<TColor>(rd | g << 8 | b << 16);
  }
  {
    const int32_t n = r.Count(1);
    std::string name(static_cast<size_t>(n), '\0');
    if (n > 0) r.Take(name.data(), n);
    o.Name = KQVStrNewA(name.c_str());
  }
  o.ID = r.I32();
  o.PenColor = r.I32();
  o.PenStyle = r.Enum(psInsideFrame, psSolid);
  o.PenWidth = r.I32();
  o.BrushColor = r.I32();
  o.BrushStyle = r.Enum(bsDiagCross, bsSolid);
  o.Style = StyleOf(r.U8());
  if (r.Has('=')) o.Transparency = std::clamp(r.I32(), 0, 255);
  if (r.Has('@')) o.BoxHighlight = r.U8() != 0;
  if (r.Has('Q')) o.FontQuality = r.Enum(kqfqProof, kqfqAntialiased);
  if (r.Has('I')) {
    const int32_t n = r.Count(1);
    if (n > 0) {
      // Attached to the record before it is filled, so the Scratch releases it if the read raises.
      o.UserData = std::malloc(static_cast<size_t>(n));
      if (!o.UserData) Bad();
      o.UserDataLength = n;
      r.Take(o.UserData, n);
    }
  }
  int32_t nested = 0;
  switch (o.Kind) {
    case kqkNONE:
      // Only the count stands here. The nested records themselves come after the group's remaining
      // fields and are read at the end of this function.
      nested = r.Count(1);
      break;
    case kqkLINE:
    case kqkLINELABEL:
      if (o.Kind == kqkLINELABEL) {
        o.LabelBrushColor = r.I32();
        o.LabelBrushStyle = r.Enum(bsDiagCross, bsSolid);
        o.LabelPosition = r.Enum(kqlEnd, kqlBegin);
        if (r.Has('P')) o.LabelBorder = r.Enum(kqlEllipse, kqlNone);
      }
      o.BeginShape = r.Enum(kqsOUTARROW, kqsNONE);
      o.EndShape = r.Enum(kqsOUTARROW, kqsNONE);
      o.ShapeWidth = r.I32();
      o.ShapeHeight = r.I32();
      if (!Drawable(o.ShapeWidth) || !Drawable(o.ShapeHeight)) Bad();
      break;
    case kqkARC:
      o.a1 = r.F64();
      o.a2 = r.F64();
      break;
    case kqkBITMAP:
      o.BitmapIdx = pictureIndex(r.I32());
      if (r.Has('B')) o.BitmapBorder = r.U8() != 0;
      if (r.Has('F')) {
        delete[] o.Text;
        o.Text = r.Text();
      }
      break;
    default:
      break;
  }
  if (o.Kind == kqkTEXT || o.Kind == kqkLINELABEL || o.Kind == kqkEXTENDED) {
    if (r.Has('4')) o.TextAlign = r.Enum(kqjJustify, kqjLeft);
    if (r.Has('9')) o.TextAutoSize = r.U8() != 0;
    delete[] o.Text;
    o.Text = r.Text();
    o.LogFont = r.Font();
    if (r.Has('?')) {
      const int32_t n = r.I32();
      // Zero or a negative count means no curve and is not an error. In that case no rotation
      // follows either.
      if (n > 0) {
        if (n > kMaxItems) Bad();
        // Two doubles for each position and 4 bytes of rotation: 10 positions need 164 bytes.
        r.Need(int64_t{n} * 16 + 4);
        o.CurvedPos = new TDPoint[static_cast<size_t>(n)];
        o.CurvedLen = n;
        for (int32_t k = 0; k < n; ++k) {
          o.CurvedPos[k].X = r.F64();
          o.CurvedPos[k].Y = r.F64();
        }
        o.CurvedCharRot = r.I32();
      }
    }
    if (r.Has('T')) o.MaintainTextAlignmentOnRotate = r.U8() != 0;
  }
  if (o.Kind == kqkMEMO) {
    o.Text = r.Text();
    o.LogFont = r.Font();
    // The length of the text just read gives the number of references, so the text must be read
    // first.
    const int32_t len = KQVStrLenW(o.Text);
    // Streams before "C" have no flag and hold the references in each memo.
    const bool hasRefs = r.Has('C') ? r.U8() != 0 : true;
    std::vector<int32_t> refs;
    if (hasRefs) {
      r.Need(int64_t{len} * 4);
      refs.resize(static_cast<size_t>(len));
      for (int32_t& v : refs) v = r.I32();
    }
    const int32_t nf = r.Count(sizeof(TKQCharInfo));
    // The vector holds plain pointers and does not free them, so the catch block deletes those
    // already read before passing the exception on.
    auto formats = std::make_unique<std::vector<TKQCharInfo*>>();
    try {
      for (int32_t i = 0; i < nf; ++i) {
        auto ci = std::make_unique<TKQCharInfo>();
        r.Take(ci.get(), sizeof(TKQCharInfo));
        formats->push_back(ci.release());
      }
    } catch (...) {
      for (TKQCharInfo* ci : *formats) delete ci;
      throw;
    }
    o.TextFormat = formats.release();
    // The array has one zeroed entry more than the text has characters, so an empty text still
    // gets an array.
    if (hasRefs) {
      // A reference outside the formats read takes the first one.
      o.TextFormatRef = new int32_t[static_cast<size_t>(len) + 1]();
      // With three formats, references 2, 3 and -1 become 2, 0 and 0.
      for (int32_t i = 0; i < len; ++i)
        o.TextFormatRef[i] = refs[i] >= 0 && refs[i] < nf ? refs[i] : 0;
    }
    o.FontLocked = r.U8() != 0;
    o.TextAutoSize = r.U8() != 0;
    o.LineSpace = r.I32();
    o.MemoBorderColor = r.I32();
    o.MemoBorderStyle = r.Enum(psInsideFrame, psSolid);
    o.TextAlign = r.Enum(kqjJustify, kqjLeft);
    o.MemoFixedHeight = r.I32();
    if (r.Has('I')) o.MemoHasBitmap = r.U8() != 0;
    if (o.MemoHasBitmap) {
      o.BitmapIdx = pictureIndex(r.I32());
      if (r.Has('B')) o.BitmapBorder = r.U8() != 0;
    }
    if (r.Has('H')) {
      double* m[4] = {&o.MemoMarginLeft, &o.MemoMarginTop, &o.MemoMarginRight, &o.MemoMarginBottom};
      for (double* v : m) {
        *v = r.F64();
        if (!std::isfinite(*v)) *v = 0;
      }
    }
    if (r.Has('L')) o.MemoCharsBrushStyle = r.Enum(bsDiagCross, bsSolid);
  }
  if (r.Has('J')) o.TextEditable = r.U8() != 0;
  // Fills in a font only if the stream gave none, either by its version or by a zero presence
  // byte. The template supplies the other font settings, while height and face name are replaced.
  auto defaultFont = [&](int32_t height) {
    if (o.LogFont) return;
    o.LogFont = tmpl.LogFont ? new TLogFontW(*tmpl.LogFont) : new TLogFontW{};
    o.LogFont->lfHeight = height;
    // The whole name is cleared first, so the five characters copied next are terminated and
    // nothing of a longer template name remains.
    std::fill(std::begin(o.LogFont->lfFaceName), std::end(o.LogFont->lfFaceName), u'\0');
    std::copy_n(u"Arial", 5, o.LogFont->lfFaceName);
  };
  if (o.Kind == kqkRULER) {
    if (r.Has('5')) {
      o.RulerUnit = r.Enum(kKQUnitsCount - 1, kquPIXELS);
      o.RulerType = r.Enum(kqrtQUOTEEND, kqrtQUOTECENTER);
    }
    if (r.Has('A')) o.LogFont = r.Font();
    defaultFont(12);
  }
  // Before version "8" the record has neither points nor base rectangle, so the zeroed fields stay
  // as they are.
  if (o.Kind == kqkPOLYLINE && r.Has('8')) {
    const int32_t n = r.Count(8);
    if (n > 0) {
      o.PolyPoints = new TPoint[static_cast<size_t>(n)];
      o.PolyPointsCount = o.PolyPointsAllocated = n;
      for (int32_t k = 0; k < n; ++k) {
        o.PolyPoints[k].X = r.I32();
        o.PolyPoints[k].Y = r.I32();
      }
    }
    o.PolyBaseX1 = r.I32();
    o.PolyBaseY1 = r.I32();
    o.PolyBaseX2 = r.I32();
    o.PolyBaseY2 = r.I32();
    if (r.Has(';')) o.PolyClosed = r.U8() != 0;
  }
  if (o.Kind == kqkANGLE) {
    if (r.Has(':'))
      for (TPoint& p : o.AnglePoints) {
        p.X = r.I32();
        p.Y = r.I32();
      }
    if (r.Has('K')) o.LogFont = r.Font();
    defaultFont(10);
  }
  // The presence byte is read last in the condition, and so only for extended records from "N" on.
  // Moving it forward would shift the fields of other records.
  if (o.Kind == kqkEXTENDED && r.Has('N') && r.U8() != 0) {
    const int32_t n = r.Count(1);
    std::string name(static_cast<size_t>(n), '\0');
    if (n > 0) r.Take(name.data(), n);
    // An unknown class cannot be read past: its data has no length of its own.
    TKQExtendedObject* e = KQCreateExtendedObject(name);
    if (!e) Bad();
    // The record takes the object before the steps that can fail. It is linked and initialised
    // before its data is loaded.
    o.extendedObject = e;
    e->SetObject(&o);
    e->Initialize();
    // The object reads from the stream directly, so limit is not lowered by these bytes. It
    // remains an upper bound, only a looser one.
    if (!e->LoadFromStream(r.s)) Bad();
  }
  if (o.Kind == kqkNONE) {
    // Nested records join the same flat list, and the group's own record is dropped on return.
    ReadRecords(r, st, nested, depth + 1, tmpl);
    return false;
  }
  // Only the pointer moves. The Scratch stays at its address, so the extended object's link to the
  // record remains valid when the list grows.
  st.records.push_back(std::move(rec));
  return true;
}

}  // namespace

// Adds a copy of a loaded record to the layer and returns its handle. The record stays with its
// Scratch, which still frees what was not moved out of it.
int32_t TPictrelVect::AddLoadedRecord(TKQVObject& o) {
  const int32_t h = AddObjectCopy(o);
  TKQVObject& added = fObjHeap[h];
  // The user data block moves over: the copy does not duplicate it.
  added.UserData = o.UserData;
  added.UserDataLength = o.UserDataLength;
  // Cleared so that the Scratch does not free the block the added object now owns.
  o.UserData = nullptr;
  o.UserDataLength = 0;
  if (added.extendedObject) added.extendedObject->SetParent(this);
  return h;
}

bool TPictrelVect::LoadFromStreamKQV(TStream& Stream, bool AppendObjects) {
  TKQServiceOperation operation;
  char head[4] = {};
  // A foreign header or a newer version gives false. Damage found after this point raises an
  // exception instead, so callers have to handle both.
  if (Stream.Read(head, 4) != 4 || std::memcmp(head, "KQV", 3) != 0 || head[3] < '1' ||
      head[3] > kCurrentVersion)
    return false;
  const char version = head[3];
  const int64_t size = Stream.Size();
  Reader r{Stream, version, std::max<int64_t>(size - Stream.Position(), 0)};
  r.I32();  // the length: not needed to read on
  // Version "1" stores the scale as a 32-bit integer, later ones as a double.
  const double scale = version == '1' ? static_cast<double>(r.I32()) : r.F64();
  KQVLoadState st{version, 0, {}};
  const int32_t n = r.Count(4);
  std::vector<std::unique_ptr<TKQBitmap>> pictures(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = r.I32();
    // A count of 0 marks an entry without image data. Its place stays null, which keeps the
    // indexes of later pictures right.
    if (c <= 0) continue;
    pictures[i] = ReadPicture(r, version >= '3');
    if (version >= '7' && version <= '<') ReadAlphaBlock(r, *pictures[i]);
  }
  st.pictures = n;
  {
    TZDecompressionStream z(Stream);
    // Inside the zlib stream the remaining compressed bytes bound nothing;
    // counts are bounded by what a deflate stream of that size can expand to.
    Reader zr{z, version, std::max<int64_t>(r.limit, 0) * 1032 + 4096};
    const int32_t m = zr.Count(1);
    ReadRecords(zr, st, m, 0, fNewObj);
  }

  // The whole stream is read: the layer changes from here on.
  const bool autoUndo = fObjAutoUndo;
  // Automatic undo is off while the old objects are removed and gets its former setting back
  // straight after.
  fObjAutoUndo = false;
  if (!AppendObjects) RemoveAllObjects();
  fObjAutoUndo = autoUndo;
  if (std::isfinite(scale)) fScale = scale;
  const bool share = fShareBitmaps;
  fShareBitmaps = true;
  // The stream's table follows the present entries in order (its indexes are offsets from base).
  const int32_t base = BitmapsCount();
  // Entries without a picture are added as well, since leaving one out would shift the indexes
  // behind it. With 3 entries present, the stream's index 1 becomes 4.
  for (auto& p : pictures) fBitmaps.push_back(TKQVBitmap{p.release(), 0});
  for (auto& rec : st.records) {
    TKQVObject& o = rec->o;
    const bool usesPicture = o.Kind == kqkBITMAP || (o.Kind == kqkMEMO && o.MemoHasBitmap);
    if (usesPicture && o.BitmapIdx >= 0) o.BitmapIdx += base;
    if (!usesPicture) o.BitmapIdx = -1;
    AddLoadedRecord(o);
  }
  fShareBitmaps = share;
  Update();
  return true;
}

int32_t TPictrelVect::LoadObjectFromStream(TStream& Stream, char Version, int32_t BitmapBase,
                                           bool KeepBitmaps) {
  // Returns -1 for a version outside the range, -4 when the record was a group, and otherwise the
  // new handle. Objects nested in a group are still added, although -4 is returned.
  if (Version < '1' || Version > kCurrentVersion) return -1;
  // No picture table comes with a single record, so the limit lets indexes through for the shift
  // by BitmapBase below.
  KQVLoadState st{Version, INT32_MAX, {}};
  Reader r{Stream, Version, std::max<int64_t>(Stream.Size() - Stream.Position(), 0)};
  const bool object = ReadRecord(r, st, 0, fNewObj);
  int32_t h = -4;
  for (auto& rec : st.records) {
    TKQVObject& o = rec->o;
    const bool usesPicture = o.Kind == kqkBITMAP || (o.Kind == kqkMEMO && o.MemoHasBitmap);
    if (!usesPicture || !KeepBitmaps || o.BitmapIdx < 0) {
      o.BitmapIdx = -1;
    } else {
      // Added in 64 bits, since the index comes from the stream: 2147483000 plus a base of 1000
      // leaves the 32-bit range and gives -1, no picture.
      const int64_t idx = int64_t{o.BitmapIdx} + BitmapBase;
      o.BitmapIdx = idx >= 0 && idx <= INT32_MAX ? static_cast<int32_t>(idx) : -1;
    }
    h = AddLoadedRecord(o);
  }
  return object ? h : -4;
}

// ---------------------------------------------------------------- clipboard blocks

bool TPictrelVect::PasteObjectBlock(TStream& Stream, int32_t OffsetX, int32_t OffsetY) {
  // Works in two phases: records and pictures are read into local lists first, and a standard
  // exception there returns false with the selection still in place. Only then is the layer
  // changed.
  TKQServiceOperation operation;
  KQVLoadState st{kCurrentVersion, 0, {}};
  std::vector<std::unique_ptr<TKQBitmap>> pictures;  // one per record, null for none
  try {
    Reader r{Stream, kCurrentVersion, std::max<int64_t>(Stream.Size() - Stream.Position(), 0)};
    // A record takes at least its rectangle, kind and the fixed fields.
    const int32_t n = r.Count(24);
    for (int32_t i = 0; i < n; ++i) {
      const size_t before = st.records.size();
      ReadRecord(r, st, 0, fNewObj);
      // Keeps the two lists the same length, with null for new records. The loop that adds the
      // objects uses one index for both.
      pictures.resize(st.records.size());
      // An empty group adds no record, and no picture follows it.
      if (st.records.size() == before) continue;
      const TKQVObject& o = st.records.back()->o;
      if (o.Kind == kqkBITMAP || (o.Kind == kqkMEMO && o.MemoHasBitmap))
        pictures.back() = ReadPicture(r, true);
    }
  } catch (const std::exception&) {
    return false;
  }
  // The whole block is read: the selection makes way for the pasted objects.
  CancelInteracts();
  while (!fSelObj.empty()) RemoveOneObject(fSelObj.front());
  // A value of -1 in either offset means no move at all, so the other offset is then ignored too.
  const bool moved = OffsetX != -1 && OffsetY != -1;
  // Sums are made in 64 bits and held at the limits of int32: 2147483600 + 100 gives 2147483647
  // and does not wrap to a negative coordinate.
  const auto sat = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  for (size_t i = 0; i < st.records.size(); ++i) {
    TKQVObject& o = st.records[i]->o;
    o.BitmapIdx = -1;
    if (moved) {
      o.x1 = sat(int64_t{o.x1} + OffsetX);
      o.x2 = sat(int64_t{o.x2} + OffsetX);
      o.y1 = sat(int64_t{o.y1} + OffsetY);
      o.y2 = sat(int64_t{o.y2} + OffsetY);
    }
    const int32_t h = AddLoadedRecord(o);
    // The picture is assigned by handle, so the object has to be in the layer first.
    if (pictures[i]) AssignObjBitmap(h, pictures[i].get());
    AppendSelection(h);
    DoNewObject(h);
  }
  Update();
  return true;
}

TIOParamsVals& TPictrelVect::IOParams() {
  // Created on first use, so a layer that never asks for parameters holds none.
  if (!fIOParams) fIOParams = std::make_unique<TIOParamsVals>(nullptr);
  return *fIOParams;
}

bool TPictrelVect::LoadFromFileKQV(const std::string& FileName, bool AppendObjects) {
  TKQServiceOperation operation;
  if (FileName.empty()) return false;
  bool ok = false;
  // Opened outside the try block: if opening raises, the recorded file name and type stay as they
  // were.
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  // The name and type are recorded whatever the content gives, also when a
  // damaged stream raises (the objects are then left as they were).
  try {
    ok = LoadFromStreamKQV(f, AppendObjects);
  } catch (...) {
    IOParams().SetFileName(FileName);
    IOParams().SetFileType(ioKQV);
    throw;
  }
  IOParams().SetFileName(FileName);
  IOParams().SetFileType(ioKQV);
  return ok;
}
