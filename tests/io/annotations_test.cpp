// Imaging annotation marks (TIFF tag 32932) against buffers written by hand
// from the layout (tests/data/annot), and the library's own annotation block
// in buffers, streams, TIFF pages made by tiffcp, and TIFF and JPEG files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/annotations.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/tiff_handler.h"
#include "io_test_support.h"

namespace {

// The tests check that the result is not empty, or count the marks loaded from it, before they
// rely on it: an empty buffer loads no marks, so a comparison could otherwise pass on nothing.
std::vector<uint8_t> Fixture(const std::string& Name) {
  return ReadFileBytes(kqtest::TestDataPath("annot/" + Name));
}

// Adds to the marks already in a, so a test that counts marks starts with a fresh object.
void Load(TKQImagingAnnot& a, const std::vector<uint8_t>& b) {
  a.LoadFromStandardBuffer(b.data(), static_cast<int32_t>(b.size()));
}

// Puts the four bytes together with the first one lowest, so {0, 0, 255, 0} gives 0x00FF0000. The
// last byte is widened to unsigned first, because a value of 128 or more shifted left by 24 does
// not fit a signed int.
uint32_t QuadOf(const uint8_t (&q)[4]) {
  return q[0] | q[1] << 8 | q[2] << 16 | uint32_t{q[3]} << 24;
}

// Copies the bytes because the offset need not be aligned for an int32_t. They are taken in the
// host's byte order, so the value is right on a little-endian host; the caller makes sure that
// four bytes lie at the offset.
int32_t LE32At(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(ImagingAnnot, ReadsEveryMarkOfTheHandWrittenBuffer) {
  const std::vector<uint8_t> buf = Fixture("marks32.bin");
  ASSERT_FALSE(buf.empty());
  TKQImagingAnnot a(nullptr);
  // Set beforehand so that the false below can come only from the load.
  a.SetUserChanged(true);
  Load(a, buf);
  EXPECT_FALSE(a.UserChanged());
  ASSERT_EQ(a.ObjectsCount(), 10);
  const auto& o = a.Objects();
  std::vector<uint32_t> types;
  for (const auto& m : o) types.push_back(m->attrib.uType);
  // Marks keep the order of the buffer. The indexes below rest on it: 2 is the freehand line, 4
  // and 5 carry text, 6 the image.
  EXPECT_EQ(types, (std::vector<uint32_t>{5, 3, 4, 6, 7, 10, 1, 2, 11, 12}));

  EXPECT_EQ(o[0]->attrib.lrBounds, (TRect{10, 20, 110, 70}));
  EXPECT_EQ(QuadOf(o[0]->attrib.rgbColor1), 0x00FF0000u);  // blue, green, red, 0
  EXPECT_EQ(o[0]->attrib.uLineSize, 3u);
  EXPECT_EQ(o[0]->attrib.dwReserved4, 1046591u);
  EXPECT_EQ(o[1]->points, (std::vector<TPoint>{{0, 0}, {40, 20}}));
  EXPECT_EQ(o[1]->attrib.bHighlighting, 1);
  EXPECT_EQ(o[2]->points, (std::vector<TPoint>{{0, 0}, {10, 40}, {20, 0}, {30, 40}, {40, 20}}));
  // The text is held as UTF-8 (C3 B6 is one letter), and its line break stays CR LF.
  EXPECT_EQ(o[4]->text, "Hello\r\nw\xC3\xB6rld");
  EXPECT_STREQ(o[4]->attrib.lfFont.lfFaceName, "Arial");
  EXPECT_EQ(o[4]->attrib.lfFont.lfWeight, 700);
  // Heights come to the scale 7500: creation scale 0 counts as 7500 and
  // truncates twice (-40 -> -5 -> -37); scale 1000 gives -300.
  EXPECT_EQ(o[4]->attrib.lfFont.lfHeight, -37);
  EXPECT_EQ(o[5]->text, "Note");
  EXPECT_EQ(o[5]->attrib.lfFont.lfHeight, -300);
  ASSERT_NE(o[6]->image, nullptr);
  EXPECT_EQ(o[6]->image->Width(), 2);
  EXPECT_EQ(o[6]->image->Pixels(0, 0), (TRGB{0, 0, 255}));  // top row red, green
  EXPECT_EQ(o[6]->image->Pixels(1, 0), (TRGB{0, 255, 0}));
  // TRGB lists blue first, so this pixel of the second row is blue.
  EXPECT_EQ(o[6]->image->Pixels(0, 1), (TRGB{255, 0, 0}));
  for (int k : {7, 8, 9}) {
    EXPECT_TRUE(o[k]->points.empty());
    EXPECT_EQ(o[k]->image, nullptr);
  }

  // Loading appends.
  Load(a, buf);
  EXPECT_EQ(a.ObjectsCount(), 20);
}

TEST(ImagingAnnot, SaveAndLoadKeepEveryMark) {
  TKQImagingAnnot a(nullptr);
  Load(a, Fixture("marks32.bin"));
  ASSERT_EQ(a.ObjectsCount(), 10);
  const std::vector<uint8_t> saved = a.SaveToStandardBuffer();
  EXPECT_EQ(LE32At(saved, 0), 0);
  EXPECT_EQ(LE32At(saved, 4), 1);  // the 32-bit layout
  TKQImagingAnnot b(nullptr);
  Load(b, saved);
  ASSERT_EQ(b.ObjectsCount(), a.ObjectsCount());
  for (int32_t i = 0; i < a.ObjectsCount(); ++i) {
    SCOPED_TRACE(i);
    const TKQImagingObject& x = *a.Objects()[i];
    const TKQImagingObject& y = *b.Objects()[i];
    // Compares the whole structure byte by byte, reserved fields included, so a field that saving
    // drops or loading alters shows here even if no other check names it.
    EXPECT_EQ(std::memcmp(&x.attrib, &y.attrib, sizeof x.attrib), 0);
    EXPECT_EQ(x.points, y.points);
    EXPECT_EQ(x.text, y.text);
    // Stops the test when just one side has an image, since the block below reads through both
    // pointers.
    ASSERT_EQ(x.image != nullptr, y.image != nullptr);
    if (x.image) {
      EXPECT_EQ(y.image->Width(), x.image->Width());
      EXPECT_EQ(y.image->Pixels(1, 1), x.image->Pixels(1, 1));
    }
  }
  // Saving what was read gives the same bytes again.
  EXPECT_EQ(b.SaveToStandardBuffer(), saved);

  // Assign copies deeply.
  TKQImagingAnnot c(nullptr);
  c.Assign(&a);
  ASSERT_EQ(c.ObjectsCount(), 10);
  // Object 6 is the image mark. A different pointer here together with equal bytes below shows
  // that the image was copied and is not shared.
  EXPECT_NE(c.Objects()[6]->image.get(), a.Objects()[6]->image.get());
  EXPECT_EQ(c.SaveToStandardBuffer(), saved);
}

TEST(ImagingAnnot, RectangleAndFreehandLineRoundTrip) {
  TKQImagingAnnot a(nullptr);
  auto rect = std::make_unique<TKQImagingObject>();
  rect->attrib.uType = kqoiHollowRect;
  rect->attrib.lrBounds = TRect{10, 20, 110, 70};
  rect->attrib.rgbColor1[2] = 255;
  rect->attrib.uLineSize = 3;
  a.Objects().push_back(std::move(rect));
  auto line = std::make_unique<TKQImagingObject>();
  line->attrib.uType = kqoiFreehand;
  line->attrib.lrBounds = TRect{100, 100, 140, 130};
  // The points span 0 to 40 and 0 to 30, the width and height of the bounds, and not the bounds'
  // own coordinates of 100 to 140 and 100 to 130.
  line->points = {{0, 0}, {5, 30}, {10, 10}, {20, 25}, {40, 0}};
  a.Objects().push_back(std::move(line));

  const std::vector<uint8_t> saved = a.SaveToStandardBuffer();
  TKQImagingAnnot b(nullptr);
  Load(b, saved);
  ASSERT_EQ(b.ObjectsCount(), 2);
  const OIAN_MARK_ATTRIBUTES& r = b.Objects()[0]->attrib;
  EXPECT_EQ(r.uType, 5u);
  EXPECT_EQ(r.lrBounds, (TRect{10, 20, 110, 70}));
  EXPECT_EQ(QuadOf(r.rgbColor1), 0x00FF0000u);
  EXPECT_EQ(r.uLineSize, 3u);
  EXPECT_EQ(b.Objects()[1]->points,
            (std::vector<TPoint>{{0, 0}, {5, 30}, {10, 10}, {20, 25}, {40, 0}}));
  EXPECT_EQ(b.Objects()[1]->attrib.lrBounds, (TRect{100, 100, 140, 130}));
}

namespace {

// One typed-text mark of font height Height whose text block says it was
// made at creation scale Scale.
std::vector<uint8_t> TextMark(int32_t Scale, int32_t Height) {
  std::vector<uint8_t> b;
  const auto i32 = [&b](int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
  };
  i32(0);
  i32(1);
  i32(5);
  i32(164);
  // Zeroed, so that the type and the font height are the only fields with a value.
  OIAN_MARK_ATTRIBUTES a{};
  a.uType = kqoiTypedText;
  a.lfFont.lfHeight = Height;
  const auto* p = reinterpret_cast<const uint8_t*>(&a);
  // These are the 164 bytes announced above; the structure's size and that number must stay equal.
  b.insert(b.end(), p, p + sizeof a);
  i32(6);
  // 12 is the eight letters of the block's name plus the four bytes of the length that comes next.
  i32(12);
  b.insert(b.end(), {'O', 'i', 'A', 'n', 'T', 'e', 'x', 't'});
  // The length 16 + 3 covers the four words after it and the three text bytes. The last word, 3,
  // counts "ab" with its closing zero.
  for (int32_t v : {16 + 3, 0, 1000, Scale, 3}) i32(v);
  b.insert(b.end(), {'a', 'b', 0});
  return b;
}

}  // namespace

// At scale 2000 a height of -41 becomes -20.5, cut to -20, then -150. A stated scale of 7500
// leaves the height alone: cutting twice would turn -37 into -4 and then -30, so a height would
// shrink with each save and load.
TEST(ImagingAnnot, TextHeightsComeToTheKeptScale) {
  struct Case {
    int32_t scale, height, read;
  };
  // Other scales truncate twice: Trunc(Trunc(1000 / scale x h) x 7.5).
  for (const Case& c : {Case{0, -40, -37}, Case{1000, -40, -300}, Case{2000, -41, -150},
                        Case{7500, -37, -37}, Case{7500, 97, 97}}) {
    SCOPED_TRACE(c.scale);
    TKQImagingAnnot a(nullptr);
    Load(a, TextMark(c.scale, c.height));
    ASSERT_EQ(a.ObjectsCount(), 1);
    EXPECT_EQ(a.Objects()[0]->text, "ab");
    EXPECT_EQ(a.Objects()[0]->attrib.lfFont.lfHeight, c.read);
    // What is written is read back unchanged, however often.
    for (int k = 0; k < 3; ++k) {
      TKQImagingAnnot b(nullptr);
      Load(b, a.SaveToStandardBuffer());
      ASSERT_EQ(b.ObjectsCount(), 1);
      EXPECT_EQ(b.Objects()[0]->attrib.lfFont.lfHeight, c.read);
      // The next round saves what this one read, so a drift would add up over three generations.
      // The copy must replace a's mark and own its data, as b ends with the round.
      a.Assign(&b);
    }
  }
}

TEST(ImagingAnnot, EmptyAndSixteenBitLayoutsGiveNothing) {
  TKQImagingAnnot a(nullptr);
  // Without marks there are no bytes at all, not even the two leading words.
  EXPECT_TRUE(a.SaveToStandardBuffer().empty());
  // A null pointer with a length and a pointer with length 0 both have to be turned away before
  // any byte is read.
  a.LoadFromStandardBuffer(nullptr, 100);
  a.LoadFromStandardBuffer("x", 0);
  EXPECT_EQ(a.ObjectsCount(), 0);
  // The 16-bit layout's mark record is not known: its marks give no objects.
  const std::vector<uint8_t> wide16 = Fixture("marks16.bin");
  // Without this check a missing fixture would also give no objects and pass.
  ASSERT_FALSE(wide16.empty());
  Load(a, wide16);
  EXPECT_EQ(a.ObjectsCount(), 0);
}

TEST(ImagingAnnot, CutAndDamagedBuffersEndTheWalk) {
  const std::vector<uint8_t> buf = Fixture("marks32.bin");
  ASSERT_FALSE(buf.empty());
  // Every cut: no more marks than the whole, and never a read past the cut
  // (the copy is exactly as long as the cut, for the address sanitizer).
  int32_t last = 0;
  // Runs up to and including the full size, so the last round loads the whole buffer and must
  // reach all 10 marks.
  for (size_t n = 0; n <= buf.size(); ++n) {
    const std::vector<uint8_t> cut(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
    TKQImagingAnnot a(nullptr);
    Load(a, cut);
    ASSERT_LE(a.ObjectsCount(), 10);
    // A longer cut may not give fewer marks than a shorter one: marks complete before the cut
    // stay.
    ASSERT_GE(a.ObjectsCount(), last);
    last = a.ObjectsCount();
  }
  EXPECT_EQ(last, 10);

  // Counts larger than their block: no points, the walk goes on.
  struct Damage {
    const char* what;
    size_t at;  // offset of the count inside the freehand line's "OiAnoDat"
    int32_t value;
  };
  // The freehand line's data follow its mark: find them by their first count.
  const uint8_t needle[] = {5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto it = std::search(buf.begin(), buf.end(), std::begin(needle), std::end(needle));
  ASSERT_NE(it, buf.end());
  const size_t data = static_cast<size_t>(it - buf.begin());
  // 6 is the nearest wrong count, one more than the five points present. The two huge values sit
  // near the top of int32_t, where multiplying by a point's size or adding to a position overflows
  // 32 bits.
  for (const Damage& d : {Damage{"point count", data + 4, 0x7FFFFFFF},
                          Damage{"point count one too many", data + 4, 6},
                          Damage{"block length", data - 4, 0x7FFFFFF0}}) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = buf;
    std::memcpy(bad.data() + d.at, &d.value, 4);
    TKQImagingAnnot a(nullptr);
    Load(a, bad);
    // Guards the index 2 below: the damaged line itself must still be there, just without its
    // points.
    ASSERT_GE(a.ObjectsCount(), 3);
    EXPECT_TRUE(a.Objects()[2]->points.empty());
    // A length past the end ends the walk after the line; a bad count does not.
    EXPECT_EQ(a.ObjectsCount(), d.at < data ? 3 : 10);
  }
}

TEST(PictrelAnnot, BuffersAndStreamForm) {
  const std::string sig = "PICTRELANNOT";
  struct Case {
    std::string bytes;
    bool contains;
  };
  // The first case is one letter short of the signature. The signature alone counts as a block,
  // even with no data behind it.
  for (const Case& c : {Case{sig.substr(0, 11), false}, Case{sig, true}, Case{sig + "KQV", true},
                        Case{"PICTRELANNOX", false}, Case{"", false}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(TKQPictrelAnnot::BufferContainsPictrelAnnot(c.bytes.data(),
                                                          static_cast<int32_t>(c.bytes.size())),
              c.contains);
  }

  TKQPictrelAnnot a(nullptr);
  // Filled first, so that the load without a signature is seen to clear old data and not merely to
  // leave an empty object empty.
  a.SetData({1, 2});
  const std::string bare = "KQV7 no signature";
  a.LoadFromBuffer(bare.data(), static_cast<int32_t>(bare.size()));
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_TRUE(a.SaveToBuffer().empty());
  const std::string block = sig + "KQV";
  a.LoadFromBuffer(block.data(), static_cast<int32_t>(block.size()));
  // Data holds the bytes without the signature; SaveToBuffer puts it in front again.
  EXPECT_EQ(a.Data(), (std::vector<uint8_t>{'K', 'Q', 'V'}));
  const std::vector<uint8_t> saved = a.SaveToBuffer();
  EXPECT_EQ(std::string(saved.begin(), saved.end()), block);

  // The parameter stream's form: a length, then the bytes; 0 loads nothing.
  TMemoryStream s;
  a.SaveToStream(s);
  TKQPictrelAnnot empty(nullptr);
  empty.SaveToStream(s);
  // 4 bytes of length and 3 of data, then the length 0 of the empty block. The signature is not
  // part of this form.
  EXPECT_EQ(s.Size(), 4 + 3 + 4);
  s.SetPosition(0);
  TKQPictrelAnnot b(nullptr);
  b.LoadFromStream(s);
  EXPECT_EQ(b.Data(), a.Data());
  // Reads on from where the first load stopped. The length 0 must also clear the three bytes b
  // still holds.
  b.LoadFromStream(s);
  EXPECT_TRUE(b.IsEmpty());
  // A length past the end raises.
  TMemoryStream cut;
  // Claims 100 bytes where two follow.
  const int32_t n = 100;
  cut.WriteBuffer(&n, 4);
  cut.WriteBuffer("ab", 2);
  cut.SetPosition(0);
  EXPECT_THROW(b.LoadFromStream(cut), EReadError);
}

class AnnotFiles : public StartedLibrary {};

TEST_F(AnnotFiles, TIFFContainsPictrelAnnotOnItsPageOnly) {
  KQ_REQUIRE_PEERS("convert", "tiffcp");
  TTempDir dir;
  // Joined with && so that the failure of any step fails the whole command. Page 0 is the red
  // image, page 1 the blue one.
  ASSERT_TRUE(RunTool("cd " + dir.Dir() +
                      " && convert -size 8x6 xc:red a.tif && convert -size 5x4 xc:blue b.tif"
                      " && tiffcp a.tif b.tif two.tif"));
  const std::string tif = dir.Path("two.tif");
  const std::string block = std::string(TKQPictrelAnnot::kSignature) + "KQV";
  {
    TKQTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(tif));
    ASSERT_EQ(h.GetPagesCount(), 2);
    // Written as raw bytes, signature included, to page 1 alone. The tag number is taken from the
    // settings, so the test follows a changed setting.
    h.SetValueRAW(1, GlobalSettings().ObjectsTIFFTag(), ttByte, static_cast<int32_t>(block.size()),
                  block.data());
    ASSERT_TRUE(h.WriteFile(tif));
  }
  EXPECT_FALSE(TKQPictrelAnnot::TIFFContainsPictrelAnnot(tif, 0));
  EXPECT_TRUE(TKQPictrelAnnot::TIFFContainsPictrelAnnot(tif, 1));
  // The pages are 0 and 1, so 2 is just past the end; that and a missing file answer false instead
  // of raising.
  EXPECT_FALSE(TKQPictrelAnnot::TIFFContainsPictrelAnnot(tif, 2));
  EXPECT_FALSE(TKQPictrelAnnot::TIFFContainsPictrelAnnot(dir.Path("missing.tif"), 0));

  TKQWideFileStream f(tif, fmOpenRead | fmShareDenyWrite);
  for (int32_t page : {0, 1}) {
    // A position other than the start shows whether the check puts the stream back where it found
    // it, both when the block is found and when it is not.
    f.SetPosition(5);
    EXPECT_EQ(TKQPictrelAnnot::TIFFContainsPictrelAnnot(f, page), page == 1);
    EXPECT_EQ(f.Position(), 5);
  }
  // The TIFF reader takes the block of page 1 without its signature.
  TPictrelIO io(nullptr);
  // Counts from 0 and has to be set before the load, which reads that page.
  io.Params().SetTIFF_ImageIndex(1);
  ASSERT_TRUE(io.LoadFromFile(tif, -1));
  EXPECT_EQ(io.Params().PictrelAnnot().Data(), (std::vector<uint8_t>{'K', 'Q', 'V'}));
}

TEST_F(AnnotFiles, TravelThroughTIFFAndJPEGFiles) {
  const std::vector<uint8_t> marks = Fixture("marks32.bin");
  ASSERT_FALSE(marks.empty());
  TTempDir dir;
  struct Case {
    const char* name;
    bool imaging;  // JPEG files carry only the library's own block
  };
  for (const Case& c : {Case{"a.tif", true}, Case{"a.jpg", false}}) {
    SCOPED_TRACE(c.name);
    TPictrelIO io(nullptr);
    io.KQBitmap()->Allocate(16, 12, kq24RGB);
    io.KQBitmap()->Fill(clWhite);
    Load(io.Params().ImagingAnnot(), marks);
    io.Params().PictrelAnnot().SetData({'K', 'Q', 'V', '9'});
    const std::string name = dir.Path(c.name);
    io.SaveToFile(name, -1);
    ASSERT_FALSE(io.Aborting());

    // A fresh object, so the blocks compared below can only have come from the file.
    TPictrelIO back(nullptr);
    ASSERT_TRUE(back.LoadFromFile(name, -1));
    EXPECT_EQ(back.Params().PictrelAnnot().Data(), (std::vector<uint8_t>{'K', 'Q', 'V', '9'}));
    // Comparing the saved buffers covers every mark at once, with its points, text and image.
    if (c.imaging)
      EXPECT_EQ(back.Params().ImagingAnnot().SaveToStandardBuffer(),
                io.Params().ImagingAnnot().SaveToStandardBuffer());
  }
}
