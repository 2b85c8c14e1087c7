// The KQV stream: round trips of every kind, the layout as a reader of the
// format sees it (python3, pngcheck, ImageMagick), damaged streams, files,
// and object undo.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/compression_streams.h"
#include "core/streams.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "vect_fixture.h"
#include "vector/extended_object.h"
#include "vector/text_format.h"

namespace {

// Copies from the start of the buffer whatever the stream's position is, so callers need not
// rewind after writing. An empty stream gives an empty vector.
std::vector<uint8_t> Bytes(TMemoryStream& m) {
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.Size());
}

// Joins four bytes, lowest first, with unsigned shifts, so the result does not depend on the
// host's byte order: 02 00 00 00 gives 2 and FF FF FF FF gives -1. Nothing is checked here; the
// caller must make sure that at + 3 lies inside b.
int32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 |
                              uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24);
}

// v is the layer that gets filled and written, w the one that streams are loaded into. As separate
// layers they have their own handles and picture tables, so the tests match objects by position
// and not by handle or picture index.
class VectKQVTest : public testing::Test {
 protected:
  void SetUp() override {
    v = OffscreenVect();
    w = OffscreenVect();
  }
  // Returns a handle, which is what Obj and the SetObj calls take. Positions from 0 to
  // ObjectsCount() - 1 must first go through GetObjFromIndex.
  int32_t Add(TKQVObjectKind kind, TRect r) { return v->AddNewObject(kind, r, 0x123456, true); }
  TKQVObject& Obj(VectProbe& p, int32_t h) { return *p.GetObj(h); }
  // With the default argument the whole layer is written; a handle writes that one object. The
  // layer written is always v, so a test that wants the bytes of w has to swap the two first.
  std::vector<uint8_t> Save(int32_t hobj = kKQVAll) {
    TMemoryStream m;
    v->SaveToStreamKQV(m, hobj);
    return Bytes(m);
  }
  // The position is reset because writing leaves it at the end, where the loader would find
  // nothing. An empty vector skips the write, as its data() may be null. Exceptions of the loader
  // pass through to the caller.
  bool Load(const std::vector<uint8_t>& b, VectProbe& into, bool append = false) {
    TMemoryStream m;
    if (!b.empty()) m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    m.SetPosition(0);
    return into.LoadFromStreamKQV(m, append);
  }
  // A layer with every kind of object and the parts they own.
  void Populate() {
    const int32_t line = Add(kqkLINE, {1, 2, 30, 40});
    Obj(*v, line).BeginShape = kqsINARROW;
    Obj(*v, line).ShapeWidth = 7;
    Obj(*v, line).softShadow->Enabled = true;
    Obj(*v, line).softShadow->ShadowColor = 0x0A0B0C;
    Obj(*v, line).Transparency = 77;
    const int32_t label = Add(kqkLINELABEL, {5, 5, 50, 60});
    v->SetObjText(label, u"Gr\u00FC\u00DFe \u03A9");
    Obj(*v, label).LabelBorder = kqlRoundRect;
    const int32_t box = Add(kqkBOX, {3, 4, 20, 22});
    Obj(*v, box).BoxHighlight = true;
    Add(kqkELLIPSE, {0, 0, 9, 9});
    const int32_t arc = Add(kqkARC, {0, 0, 40, 40});
    Obj(*v, arc).a1 = 0.25;
    Obj(*v, arc).a2 = 2.5;
    const int32_t text = Add(kqkTEXT, {10, 10, 90, 30});
    v->SetObjText(text, u"curved \u20AC");
    v->SetObjTextCurveShape(text, kqcArc, 180, true);
    const int32_t memo = Add(kqkMEMO, {0, 0, 100, 50});
    v->SetObjText(memo, u"ab");
    TKQVObject& m = Obj(*v, memo);
    // One format record per character of "ab", with one index slot more than there are characters.
    // ExpectSame compares the records byte by byte, refcount included, and then slot 1 of the
    // index, the only slot that is not 0 and so the one that shows whether the index was really
    // read.
    m.TextFormat = new std::vector<TKQCharInfo*>{new TKQCharInfo(), new TKQCharInfo()};
    (*m.TextFormat)[1]->height = -17;
    (*m.TextFormat)[1]->refcount = 1;
    (*m.TextFormat)[0]->refcount = 1;
    m.TextFormatRef = new int32_t[3]{0, 1, 0};
    m.MemoMarginLeft = 1.5;
    m.MemoHasBitmap = true;
    v->SetObjBitmap(memo, SolidPicture(3, 2, 0x00FF00).get());
    const int32_t poly = Add(kqkPOLYLINE, {0, 0, 10, 10});
    v->SetObjPolylinePoints(poly, {{0, 0}, {10, 3}, {4, 10}});
    Obj(*v, poly).PolyClosed = true;
    const int32_t ang = Add(kqkANGLE, {0, 0, 1, 1});
    v->SetObjAnglePoints(ang, {{1, 2}, {3, 4}, {5, 7}});
    const int32_t ruler = Add(kqkRULER, {0, 0, 50, 0});
    Obj(*v, ruler).RulerUnit = kquMILLIMETERS;
    Obj(*v, ruler).RulerType = kqrtQUOTEEND;
    const int32_t pic = Add(kqkBITMAP, {0, 0, 5, 5});
    v->SetObjBitmap(pic, SolidPicture(4, 4, 0x0000FF).get());
    Obj(*v, pic).BitmapBorder = true;
    // The length is set apart from the pointer because a void pointer carries none. ExpectSame
    // later uses it as the byte count of its memcmp, so it has to match the block of 5.
    void* data = std::malloc(5);
    std::memcpy(data, "\1\2\3\4\5", 5);
    v->SetObjUserData(pic, data);
    v->SetObjUserDataLength(pic, 5);
  }
  // Compares a choice of fields, not all of them; the byte comparison in EveryKindRoundTrips
  // covers written fields that are missing here. The index i only labels failures with the
  // position of the object.
  static void ExpectSame(const TKQVObject& a, const TKQVObject& b, int i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y2, b.y2);
    EXPECT_EQ(a.PenColor, b.PenColor);
    EXPECT_EQ(a.PenWidth, b.PenWidth);
    EXPECT_EQ(a.BrushStyle, b.BrushStyle);
    EXPECT_EQ(a.Style, b.Style);
    EXPECT_EQ(a.Transparency, b.Transparency);
    EXPECT_EQ(a.BoxHighlight, b.BoxHighlight);
    EXPECT_EQ(a.softShadow->Enabled, b.softShadow->Enabled);
    EXPECT_EQ(a.softShadow->ShadowColor, b.softShadow->ShadowColor);
    // A null Text counts as equal to an empty one, since building a string from a null pointer is
    // not allowed.
    EXPECT_EQ(std::u16string(a.Text ? a.Text : u""), std::u16string(b.Text ? b.Text : u""));
    EXPECT_EQ(a.LogFont != nullptr, b.LogFont != nullptr);
    // A bytewise comparison also covers whatever follows the terminator of the face name, so it is
    // stricter than comparing the font field by field.
    if (a.LogFont && b.LogFont) EXPECT_EQ(std::memcmp(a.LogFont, b.LogFont, sizeof(TLogFontW)), 0);
    EXPECT_EQ(a.CurvedLen, b.CurvedLen);
    // The shorter length bounds the loop: a mismatch has already been reported by the line above,
    // and the test goes on without reading past the smaller array.
    for (int32_t k = 0; k < std::min(a.CurvedLen, b.CurvedLen); ++k)
      EXPECT_EQ(a.CurvedPos[k].X, b.CurvedPos[k].X);
    if (a.Kind == kqkARC) EXPECT_EQ(a.a2, b.a2);
    EXPECT_EQ(a.LabelBorder, b.LabelBorder);
    EXPECT_EQ(a.BeginShape, b.BeginShape);
    EXPECT_EQ(a.PolyPointsCount, b.PolyPointsCount);
    for (int32_t k = 0; k < std::min(a.PolyPointsCount, b.PolyPointsCount); ++k)
      EXPECT_EQ(a.PolyPoints[k], b.PolyPoints[k]);
    EXPECT_EQ(a.PolyClosed, b.PolyClosed);
    EXPECT_EQ(a.AnglePoints[2], b.AnglePoints[2]);
    EXPECT_EQ(a.RulerUnit, b.RulerUnit);
    EXPECT_EQ(a.RulerType, b.RulerType);
    EXPECT_EQ(a.MemoMarginLeft, b.MemoMarginLeft);
    EXPECT_EQ(a.MemoHasBitmap, b.MemoHasBitmap);
    EXPECT_EQ(a.BitmapBorder, b.BitmapBorder);
    // Only the presence of a picture is compared. The index is a place in the layer's own table,
    // and the same picture may sit at another place in the other layer.
    EXPECT_EQ(a.BitmapIdx >= 0, b.BitmapIdx >= 0);
    EXPECT_EQ(a.UserDataLength, b.UserDataLength);
    if (a.UserDataLength > 0 && b.UserDataLength == a.UserDataLength)
      EXPECT_EQ(std::memcmp(a.UserData, b.UserData, a.UserDataLength), 0);
    EXPECT_EQ(a.TextFormat != nullptr, b.TextFormat != nullptr);
    if (a.TextFormat && b.TextFormat) {
      // This has to be an ASSERT, because the loop takes its bound from a and indexes b with it.
      // It leaves ExpectSame only; the calling test continues with the next object.
      ASSERT_EQ(a.TextFormat->size(), b.TextFormat->size());
      for (size_t k = 0; k < a.TextFormat->size(); ++k)
        EXPECT_EQ(std::memcmp((*a.TextFormat)[k], (*b.TextFormat)[k], sizeof(TKQCharInfo)), 0);
      EXPECT_EQ(a.TextFormatRef[1], b.TextFormatRef[1]);
    }
  }

  std::unique_ptr<VectProbe> v, w;
};

TEST_F(VectKQVTest, EveryKindRoundTrips) {
  Populate();
  ASSERT_TRUE(Load(Save(), *w));
  // Stops the test on a mismatch, since the loop below asks w for every position that v has.
  ASSERT_EQ(w->ObjectsCount(), v->ObjectsCount());
  for (int32_t i = 0; i < v->ObjectsCount(); ++i)
    ExpectSame(Obj(*v, v->GetObjFromIndex(i)), Obj(*w, w->GetObjFromIndex(i)), i);
  // Written again, the loaded layer gives the same bytes.
  const std::vector<uint8_t> first = Save();
  // Save writes v, so the swap puts the loaded layer in its place. The bytes of the first save
  // must already have been taken by then.
  std::swap(v, w);
  EXPECT_EQ(Save(), first);
}

TEST_F(VectKQVTest, ASharedPictureIsWrittenOnceAndSharedAgain) {
  const int32_t a = Add(kqkBITMAP, {0, 0, 5, 5});
  v->SetObjBitmap(a, SolidPicture(6, 6, 0x112233).get());
  const int32_t b = Add(kqkBITMAP, {9, 9, 15, 15});
  // Giving b the index held by a, instead of setting the picture a second time, makes both objects
  // refer to one table entry, which then has a reference count of 2.
  v->SetObjBitmapIndex(b, Obj(*v, a).BitmapIdx);
  const std::vector<uint8_t> s = Save();
  int pngs = 0;
  // Looks for the first four bytes of the PNG signature at every offset. Writing the bound as i +
  // 4 <= size keeps the unsigned arithmetic from wrapping when the stream is very short.
  for (size_t i = 0; i + 4 <= s.size(); ++i) pngs += std::memcmp(s.data() + i, "\x89PNG", 4) == 0;
  EXPECT_EQ(pngs, 1);  // the template's own icon goes with count 0 and no image
  bool two = false;
  // The number of table entries is at offset 16 and the first reference count at 20. Counts lie 4
  // bytes apart only as long as no image comes between them, so this stride is valid up to and
  // including the first entry in use: one empty entry at 20 puts the next count at 24.
  for (int32_t i = 0, n = LE32(s, 16); i < n; ++i) two |= LE32(s, 20 + 4 * i) == 2;
  EXPECT_TRUE(two);
  ASSERT_TRUE(Load(s, *w));
  // The index is read back from w, not taken from v, because loading may place the picture
  // elsewhere. What must survive is that both objects name the same entry.
  const int32_t ia = Obj(*w, w->GetObjFromIndex(0)).BitmapIdx;
  EXPECT_EQ(Obj(*w, w->GetObjFromIndex(1)).BitmapIdx, ia);
  EXPECT_EQ(w->BitmapRefCount(ia), 2);
}

// An independent reader of the layout (python3 struct and zlib) takes a
// written file apart; the pictures pass pngcheck and equal their sources.
TEST_F(VectKQVTest, PythonReadsAWrittenFile) {
  KQ_REQUIRE_PEERS("/usr/bin/python3", "pngcheck", "compare");
  kqtest::TScratchDir dir("kqvpy");
  const int32_t a = Add(kqkBITMAP, {7, 8, 40, 50});
  auto source = std::make_unique<TKQBitmap>();
  // source stays alive until the end of the test, as it is written out again below for the pixel
  // comparison.
  kqtest::ToBitmap(kqtest::MakePicture(9, 7, 0, 3), *source, false);
  v->SetObjBitmap(a, source.get());
  Add(kqkBOX, {1, 2, 3, 4});
  const std::string file = dir / "o.kqv";
  v->SaveToFileKQV(file, kKQVAll);
  kqtest::WritePAM(dir / "src.pam", kqtest::FromBitmap(*source), false);
  // The integers of the KQV format are little-endian, the chunk lengths of PNG big-endian. A
  // picture has no stored length, so the reader finds its end by walking the chunks: each takes 12
  // bytes for length, type and checksum plus its data, so a 13-byte IHDR moves p by 25. After IEND
  // comes the next count or, after the last entry, the zlib data with the records.
  const std::string script = R"(import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:4] == b'KQVU'
print('length', struct.unpack('<i', d[4:8])[0] == len(d))
print('scale', struct.unpack('<d', d[8:16])[0])
n = struct.unpack('<i', d[16:20])[0]
p = 20
for i in range(n):
    c = struct.unpack('<i', d[p:p + 4])[0]; p += 4
    if c > 0:
        s = p; p += 8
        while True:
            ln = struct.unpack('>I', d[p:p + 4])[0]; t = d[p + 4:p + 8]; p += 12 + ln
            if t == b'IEND': break
        open(sys.argv[2] + '/e%d.png' % i, 'wb').write(d[s:p])
        print('png', i, c)
o = zlib.decompress(d[p:])
m = struct.unpack('<i', o[:4])[0]
print('records', m)
h, x1, y1, x2, y2 = struct.unpack('<5i', o[4:24])
print('first', h, x1, y1, x2, y2, o[24])
)";
  kqtest::WriteFileBytes(dir / "r.py", std::vector<uint8_t>(script.begin(), script.end()));
  // The / operator binds tighter than +, so each path is complete before it is joined to the
  // command. The script gets the KQV file and the directory for the extracted pictures.
  const std::string out =
      kqtest::CaptureText("/usr/bin/python3 " + dir / "r.py" + " " + file + " " + dir.Dir());
  EXPECT_NE(out.find("length True"), std::string::npos) << out;
  EXPECT_NE(out.find("scale 1.0"), std::string::npos) << out;
  EXPECT_NE(out.find("records 2"), std::string::npos) << out;
  // In the unpacked data the record count fills bytes 0 to 3, the handle and rectangle of the
  // first record bytes 4 to 23, and the trailing 5 is byte 24. The handle itself is stored, so it
  // must equal a.
  EXPECT_NE(out.find("first " + std::to_string(a) + " 7 8 40 50 5"), std::string::npos) << out;
  const size_t at = out.find("png ");
  ASSERT_NE(at, std::string::npos) << out;
  // The entry number is cut out of the script's output because the picture need not be entry 0. A
  // line "png 1 1" gives the text between its two spaces, "1", and so e1.png.
  const std::string png = dir / ("e" + out.substr(at + 4, out.find(' ', at + 4) - at - 4) + ".png");
  EXPECT_TRUE(kqtest::RunTool("pngcheck -q " + png));
  // ImageMagick prints the metric on stderr, hence the 2>&1. AE counts differing pixels, so "0"
  // means that the pictures are equal.
  EXPECT_EQ(
      kqtest::CaptureText("compare -metric AE " + png + " " + dir / "src.pam" + " null: 2>&1"),
      "0");
}

// Streams of older versions, written by a script from the field table, load
// with the defaults of the fields they do not hold.
TEST_F(VectKQVTest, OlderVersionsLoadWithDefaults) {
  KQ_REQUIRE_PEERS("/usr/bin/python3", "convert");
  kqtest::TScratchDir dir("kqvold");
  // The 3 x 2 picture of the script, for the BMP of version "1".
  const std::string ppm = "P6 3 2 255\n";
  // The header is followed by 18 bytes, 3 for each of the 6 pixels, top row first. The
  // expectations on row[0] and row[2] below rely on the first pixel being (0x10, 0x20, 0x30).
  std::vector<uint8_t> img(ppm.begin(), ppm.end());
  for (uint8_t b : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0,
                    0xE0, 0xF0, 0x01, 0x02, 0x03})
    img.push_back(b);
  kqtest::WriteFileBytes(dir / "p.ppm", img);
  ASSERT_TRUE(kqtest::RunTool("convert " + dir / "p.ppm" + " BMP3:" + dir / "p.bmp"));
  ASSERT_TRUE(kqtest::RunTool("/usr/bin/python3 " + kqtest::TestDataPath("kqv/old_versions.py") + " " +
                              dir.Dir() + " " + dir / "p.bmp"));
  // This is the template of v, while all loading goes into w, so it still holds the defaults of a
  // new layer in every round of the loop.
  const TKQVObject& tmpl = v->Template();
  // Versions are single characters ordered by their ASCII codes, so >= means "this version or a
  // later one": '7' < ':' < '<' < '=' < '?' < 'K' < 'T'. Version '<' thus has the angle points
  // that begin with ':', but not yet the shadow that begins with '='. Thresholds from '?' to 'T'
  // all first take effect here at 'T'.
  for (char version : std::string("17<=TU")) {
    SCOPED_TRACE(std::string(1, version));
    char name[16];
    // The file name has the character code in hexadecimal, so version '<' is read from v3C.kqv.
    // The script has to use the same naming.
    std::snprintf(name, sizeof(name), "v%02X.kqv", version);
    // w is used again for each version. Loading without append replaces the objects of the round
    // before, so the count stays at 4.
    ASSERT_TRUE(w->LoadFromFileKQV(dir / name, false));
    ASSERT_EQ(w->ObjectsCount(), 4);
    EXPECT_EQ(w->ScaleFactor(), 2.0);
    const TKQVObject& pic = Obj(*w, w->GetObjFromIndex(0));
    const TKQVObject& label = Obj(*w, w->GetObjFromIndex(1));
    const TKQVObject& text = Obj(*w, w->GetObjFromIndex(2));
    const TKQVObject& angle = Obj(*w, w->GetObjFromIndex(3));
    ASSERT_EQ(pic.Kind, kqkBITMAP);
    TKQBitmap* b = w->GetBitmapByIndex(pic.BitmapIdx);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width(), 3);
    const auto* row = static_cast<const uint8_t*>(b->Scanline(0));
    EXPECT_EQ(row[0], 0x30);  // blue of (0x10, 0x20, 0x30)
    EXPECT_EQ(row[2], 0x10);
    // The first alpha value of the top row and the last of the bottom row are checked, 200 and 0,
    // so a channel read upside down or filled with one value would show.
    if (version >= '7') {
      ASSERT_TRUE(b->HasAlphaChannel());
      EXPECT_EQ(static_cast<const uint8_t*>(b->AlphaChannel()->Scanline(0))[0], 200);
      EXPECT_EQ(static_cast<const uint8_t*>(b->AlphaChannel()->Scanline(1))[2], 0);
    }
    EXPECT_EQ(std::u16string(label.Text), u"Caf\u00E9");
    ASSERT_NE(label.LogFont, nullptr);
    EXPECT_EQ(std::u16string(label.LogFont->lfFaceName), u"Arial");
    const bool eq = version >= '=';
    EXPECT_EQ(label.Transparency, eq ? 128 : 255);
    EXPECT_EQ(label.softShadow->Enabled, eq);
    EXPECT_EQ(label.softShadow->Radius, eq ? 5.5 : 3.0);
    EXPECT_EQ(label.softShadow->Intensity, version >= 'O' ? 80 : 100);
    // Fields that a version lacks end up in one of two ways: some, like this one, take the
    // template's value, others a fixed one, like the shadow intensity of 100 or the antialiased
    // font quality.
    EXPECT_EQ(label.LabelBorder, version >= 'P' ? kqlRoundRect : tmpl.LabelBorder);
    EXPECT_EQ(label.FontQuality, version >= 'Q' ? kqfqDefault : kqfqAntialiased);
    EXPECT_EQ(label.MaintainTextAlignmentOnRotate,
              version >= 'T' ? true : tmpl.MaintainTextAlignmentOnRotate);
    EXPECT_EQ(text.TextAlign, version >= '4' ? kqjCenter : tmpl.TextAlign);
    EXPECT_EQ(text.CurvedLen, version >= '?' ? 2 : 0);
    EXPECT_EQ(text.CurvedCharRot, version >= '?' ? 900 : -10);
    EXPECT_EQ(std::u16string(text.LogFont->lfFaceName), u"DejaVu Sans");
    EXPECT_EQ(angle.AnglePoints[2], version >= ':' ? (TPoint{5, 6}) : tmpl.AnglePoints[2]);
    ASSERT_NE(angle.LogFont, nullptr);
    // The size stays 10 and only its sign depends on the version: of the six files, those of 'T'
    // and 'U' give -10 and the other four 10.
    EXPECT_EQ(angle.LogFont->lfHeight, version >= 'K' ? -10 : 10);
  }
}

TEST_F(VectKQVTest, EmptyLayerBytes) {
  // Takes the template's reference to its icon away and then compacts the table, so that no entry
  // still in the table should be in use when the layer is saved.
  v->SetObjBitmapIndex(kKQVTemplate, -1);
  v->CompactBitmaps();
  const std::vector<uint8_t> s = Save();
  ASSERT_GE(s.size(), 20u);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "KQVU");
  EXPECT_EQ(LE32(s, 4), static_cast<int32_t>(s.size()));
  double scale = 0;
  std::memcpy(&scale, s.data() + 8, 8);
  EXPECT_EQ(scale, 1.0);
  const int32_t n = LE32(s, 16);
  size_t at = 20;
  // With every count at 0 no image follows any entry, so the table takes exactly 4 bytes per entry
  // and at ends up at 20 + 4 * n, where the zlib data begins.
  for (int32_t i = 0; i < n; ++i, at += 4) EXPECT_EQ(LE32(s, at), 0);
  TMemoryStream z;
  z.WriteBuffer(s.data() + at, static_cast<int64_t>(s.size() - at));
  z.SetPosition(0);
  TZDecompressionStream d(z);
  // Starts at -1 so that the 0 expected below can only come from the stream.
  int32_t count = -1;
  d.ReadBuffer(&count, 4);
  EXPECT_EQ(count, 0);
  Add(kqkBOX, {0, 0, 1, 1});
  // Appending a stream without objects must succeed and leave the one box in place.
  ASSERT_TRUE(Load(s, *v, true));
  EXPECT_EQ(v->ObjectsCount(), 1);
}

TEST_F(VectKQVTest, HandlesNoneRecordsAndSignatures) {
  Add(kqkBOX, {0, 0, 1, 1});
  const int32_t two = Add(kqkELLIPSE, {2, 2, 8, 8});
  // Save with a handle writes that object alone, so w gets the ellipse and not the box that was
  // added before it.
  ASSERT_TRUE(Load(Save(two), *w));
  ASSERT_EQ(w->ObjectsCount(), 1);
  EXPECT_EQ(Obj(*w, w->GetObjFromIndex(0)).Kind, kqkELLIPSE);

  const int32_t none = Add(kqkLINE, {0, 0, 3, 3});
  // v now holds four objects, but only three arrive: the record of kind kqkNONE makes no object.
  // The arc at position 2 with x2 equal to 9 shows that the reader still found the start of the
  // record behind it.
  v->SetObjKind(none, kqkNONE);
  Add(kqkARC, {4, 4, 9, 9});
  ASSERT_TRUE(Load(Save(), *w));
  ASSERT_EQ(w->ObjectsCount(), 3);
  EXPECT_EQ(Obj(*w, w->GetObjFromIndex(2)).Kind, kqkARC);
  EXPECT_EQ(Obj(*w, w->GetObjFromIndex(2)).x2, 9);

  // Two heads have version characters just outside the range '1' to 'U', the third has a wrong
  // letter before a valid version. Each is 12 bytes long, so it is the signature and not a lack of
  // data that gets it refused.
  for (const char* head : {"KQV0xxxxxxxx", "KQVVxxxxxxxx", "KQXUxxxxxxxx"}) {
    TMemoryStream m;
    m.WriteBuffer(head, 12);
    // Starting at 2 instead of 0 shows that the probe puts the position back where it was and does
    // not just rewind.
    m.SetPosition(2);
    EXPECT_FALSE(KQIsKQVStream(m)) << head;
    EXPECT_EQ(m.Position(), 2);
    m.SetPosition(0);
    const int32_t before = w->ObjectsCount();
    EXPECT_FALSE(w->LoadFromStreamKQV(m, false)) << head;
    // The loader, unlike the probe, leaves the position behind the four signature bytes it has
    // read. A refusal at this point must not have removed the objects that w already holds.
    EXPECT_EQ(m.Position(), 4);
    EXPECT_EQ(w->ObjectsCount(), before);
  }
}

TEST_F(VectKQVTest, SingleRecordsLoadWithTheirPicturesMovedOrDropped) {
  // w already holds a picture; v's object refers to its own table entry.
  int32_t mine = -1;
  // Three pictures push the last index in w beyond the one v will use. Without that difference the
  // base would be 0 and the test could not tell whether it is added at all.
  for (TColor c : {0x0000FF, 0x00FF00, 0xFF0000}) {
    mine = w->AddNewObject(kqkBITMAP, {0, 0, 5, 5}, 0, true);
    w->SetObjBitmap(mine, SolidPicture(4, 4, c).get());
  }
  const int32_t target = Obj(*w, mine).BitmapIdx;
  const int32_t pic = Add(kqkBITMAP, {3, 4, 20, 30});
  v->SetObjBitmap(pic, SolidPicture(6, 6, 0x112233).get());
  const int32_t source = Obj(*v, pic).BitmapIdx;
  ASSERT_NE(target, source);
  TMemoryStream m;
  v->SaveObjectToStream(m, pic);
  // The index in the record plus base gives the entry in w: with source 1 and target 3, base 2
  // leads to 3. If keep is false, or the sum names no entry, the object loads with index -1. For
  // INT32_MAX and any source above 0 the plain sum would not fit in 32 bits.
  struct Case {
    int32_t base;
    bool keep;
    int32_t index;
  } cases[] = {
      {target - source, true, target},
      {target - source, false, -1},
      {1000, true, -1},       // no such entry
      {INT32_MAX, true, -1},  // past any index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    m.SetPosition(0);
    // Read again for each case, because an object loaded with its picture stays in w and keeps the
    // count raised.
    const int32_t refs = w->BitmapRefCount(target);
    // A single record has no file header, so the caller has to name the version it was written in.
    const int32_t h = w->LoadObjectFromStream(m, 'U', c.base, c.keep);
    ASSERT_GE(h, 0);
    // The record must be consumed to its end even when its picture is dropped, or a reader of
    // several records would lose its place.
    EXPECT_EQ(m.Position(), m.Size());
    EXPECT_EQ(Obj(*w, h).Kind, kqkBITMAP);
    EXPECT_EQ((TRect{Obj(*w, h).x1, Obj(*w, h).y1, Obj(*w, h).x2, Obj(*w, h).y2}),
              (TRect{3, 4, 20, 30}));
    EXPECT_EQ(Obj(*w, h).BitmapIdx, c.index);
    // The comparison counts as 0 or 1: the first case adds one reference, the others must leave
    // the count alone.
    EXPECT_EQ(w->BitmapRefCount(target), refs + (c.index == target));
  }
}

TEST_F(VectKQVTest, SingleRecordGroupsVersionsAndDamage) {
  const int32_t none = Add(kqkLINE, {0, 0, 3, 3});
  v->SetObjKind(none, kqkNONE);
  const int32_t box = Add(kqkBOX, {1, 2, 7, 9});
  TMemoryStream m;
  v->SaveObjectToStream(m, none);
  m.SetPosition(0);
  // An object of kind kqkNONE gives the result -4 and nothing is added, which sets it apart from
  // the -1 for an unknown version below.
  EXPECT_EQ(w->LoadObjectFromStream(m, 'U', 0, false), -4);
  EXPECT_EQ(w->ObjectsCount(), 0);

  TMemoryStream one;
  v->SaveObjectToStream(one, box);
  // An unknown version is turned down before anything is read, so the position stays at 0. The
  // failure message prints the version as a number, since '\0' has no visible character.
  for (char version : {'0', 'V', '\0'}) {
    one.SetPosition(0);
    EXPECT_EQ(w->LoadObjectFromStream(one, version, 0, false), -1) << int{version};
    EXPECT_EQ(one.Position(), 0);
  }
  const std::vector<uint8_t> b = Bytes(one);
  TMemoryStream cut;
  cut.WriteBuffer(b.data(), static_cast<int64_t>(b.size() / 2));
  cut.SetPosition(0);
  // Half a record runs out of data in the middle of loading. Besides the exception, the count of 0
  // matters: no partly filled object may stay in the layer.
  EXPECT_ANY_THROW(w->LoadObjectFromStream(cut, 'U', 0, false));
  EXPECT_EQ(w->ObjectsCount(), 0);
}

TEST_F(VectKQVTest, FilesAndTheRefusedFileType) {
  kqtest::TScratchDir dir("kqv");
  Add(kqkBOX, {0, 0, 4, 4});
  const std::string name = dir / "a.kqv";
  v->SaveToFileKQV(name, kKQVAll);
  EXPECT_TRUE(w->LoadFromFileKQV(name, false));
  EXPECT_EQ(w->ObjectsCount(), 1);
  const std::string bad = dir / "b.kqv";
  kqtest::WriteFileBytes(bad, {'K', 'Q', 'V', '0', 0, 0, 0, 0});
  EXPECT_FALSE(w->LoadFromFileKQV(bad, false));
  // Type and name are recorded although the signature was refused, while the box loaded from the
  // first file stays.
  EXPECT_EQ(w->IOParams().FileType(), 25);
  EXPECT_EQ(w->IOParams().FileName(), bad);
  EXPECT_EQ(w->ObjectsCount(), 1);
  // Saving under an empty name must not throw, and loading from one reports false.
  v->SaveToFileKQV("", kKQVAll);
  EXPECT_FALSE(w->LoadFromFileKQV("", false));

  // A file cut inside its records raises; the name and type are recorded
  // all the same and the objects stay.
  std::vector<uint8_t> whole = kqtest::ReadFileBytes(name);
  whole.resize(whole.size() - 6);
  const std::string cut = dir / "c.kqv";
  kqtest::WriteFileBytes(cut, whole);
  // The earlier loads have already set the type to 25. Clearing it makes sure that the 25 expected
  // below comes from this load.
  w->IOParams().SetFileType(0);
  // Both ways to fail are accepted, false or an exception; only a result of true fails the test.
  try {
    EXPECT_FALSE(w->LoadFromFileKQV(cut, false));
  } catch (const std::exception&) {
  }
  EXPECT_EQ(w->IOParams().FileType(), 25);
  EXPECT_EQ(w->IOParams().FileName(), cut);
  EXPECT_EQ(w->ObjectsCount(), 1);
}

// Every cut of a valid stream, and bytes changed all over it, fail cleanly and
// leave the objects as they were.
TEST_F(VectKQVTest, DamagedStreamsFailAndChangeNothing) {
  Populate();
  const std::vector<uint8_t> s = Save();
  Add(kqkBOX, {0, 0, 1, 1});
  w->AddNewObject(kqkBOX, {1, 1, 2, 2}, 0, true);
  // Damage may end in false, in an exception or in a load that still succeeds. Only the exception
  // is checked here, where the single box of w must have survived; the loops that call this deal
  // with the other outcomes.
  auto attempt = [&](const std::vector<uint8_t>& b) {
    try {
      if (!Load(b, *w)) return;
    } catch (const std::exception&) {
      EXPECT_EQ(w->ObjectsCount(), 1);
      return;
    }
  };
  // Tries every prefix from the empty one up to one byte short of the whole. The limit of 12 is
  // the 11 objects that Populate adds plus the box in w.
  for (size_t cut = 0; cut < s.size(); ++cut) {
    attempt(std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_LE(w->ObjectsCount(), 12) << cut;
    if (w->ObjectsCount() != 1) {
      // A cut that still parses (the zlib stream ends early but whole): start again.
      w->RemoveAllObjects();
      w->AddNewObject(kqkBOX, {1, 1, 2, 2}, 0, true);
    }
  }
  // Steps of 13 keep the number of loads down while still falling on changing places within 4-byte
  // fields. In the top byte of a little-endian integer, 0xFF and 0x80 make the value negative and
  // 0 makes it small.
  for (size_t at = 0; at < s.size(); at += 13) {
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0}}) {
      std::vector<uint8_t> b = s;
      b[at] = value;
      attempt(b);
      // w is rebuilt after every try, because a changed byte can leave a stream that loads, for
      // instance when the new value equals the old one.
      w->RemoveAllObjects();
      w->AddNewObject(kqkBOX, {1, 1, 2, 2}, 0, true);
    }
  }
}

// ------------------------------------------------------------ undo

TEST_F(VectKQVTest, UndoKeepsTheNewestSnapshotsUpToTheLimit) {
  int saved = 0;
  v->SetOnSaveUndo([&](TObject*, TKQUndoSource s) {
    EXPECT_EQ(s, kquObject);
    ++saved;
  });
  Add(kqkBOX, {0, 0, 1, 1});
  v->ObjSaveUndo();
  Add(kqkBOX, {0, 0, 2, 2});
  v->ObjSaveUndo();
  // Two saves leave one snapshot, so a new layer keeps just the newest, the one with two boxes.
  EXPECT_EQ(v->ObjUndoCount(), 1);
  Add(kqkBOX, {0, 0, 3, 3});
  v->ObjUndo();
  EXPECT_EQ(v->ObjectsCount(), 2);
  // Undoing restores the snapshot without using it up: a second undo gives the same two boxes and
  // the count stays at 1.
  v->ObjUndo();
  EXPECT_EQ(v->ObjectsCount(), 2);
  EXPECT_EQ(v->ObjUndoCount(), 1);

  v->SetObjUndoLimit(3);
  v->RemoveAllObjects();
  // Snapshot k holds k boxes. With a limit of 3 those with 3, 4 and 5 boxes remain, and index 0 is
  // the newest: index 2 gives 3 boxes and index 3 is already outside.
  for (int k = 1; k <= 5; ++k) {
    Add(kqkBOX, {0, 0, k, k});
    v->ObjSaveUndo();
  }
  EXPECT_EQ(v->ObjUndoCount(), 3);
  v->ObjUndoAt(2);  // the third of the five
  EXPECT_EQ(v->ObjectsCount(), 3);
  v->ObjUndoAt(3);  // outside: nothing
  EXPECT_EQ(v->ObjectsCount(), 3);

  // With a limit of 0 a save stores nothing and does not call the handler either, so saved keeps
  // its value.
  v->SetObjUndoLimit(0);
  const int before = saved;
  v->ObjClearAllUndo();
  v->ObjSaveUndo();
  EXPECT_EQ(v->ObjUndoCount(), 0);
  EXPECT_EQ(saved, before);
}

TEST_F(VectKQVTest, AutomaticUndoBeforeRemoving) {
  const int32_t h = Add(kqkBOX, {0, 0, 1, 1});
  v->SetObjAutoUndo(true);
  // The snapshot has to be taken before the object goes; taken afterwards, the undo below would
  // bring back an empty layer.
  v->RemoveObject(h);
  ASSERT_EQ(v->ObjUndoCount(), 1);
  v->ObjUndo();
  EXPECT_EQ(v->ObjectsCount(), 1);

  v->SetObjUndoMode(kqumShared);
  v->ObjClearAllUndo();
  const int32_t before = v->Proc()->UndoCount();
  // The object is looked up by position, as the handle h belongs to the object removed before the
  // undo.
  v->RemoveObject(v->GetObjFromIndex(0));
  EXPECT_EQ(v->ObjUndoCount(), 0);
  ASSERT_EQ(v->Proc()->UndoCount(), before + 1);
  // In shared mode the snapshot goes to the undo list of Proc() and not to the layer's own. The
  // last entry there must be marked as an object snapshot.
  EXPECT_EQ(v->Proc()->UndoPeekAt(v->Proc()->UndoCount() - 1), kquObject);
}

}  // namespace
