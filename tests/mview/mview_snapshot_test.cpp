/*
 * Checks that a viewer's images, texts, settings and file parameters survive being saved as a
 * snapshot and loaded into another viewer. Fill builds a varied source and ExpectSameContent
 * compares it with the target record by record. Further tests compare the compressed form with the
 * plain one, read streams of an older layout, and feed in cut or altered bytes. Streams written by
 * the viewer have to be rewound to 0 before they are loaded. The damage tests also pin down which
 * faults return false, which raise, and what is left in the viewer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "core/compression_streams.h"
#include "core/streams.h"
#include "core/virtual_image_list.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

using mviewtest::FormWithMView;
using mviewtest::Solid;

namespace {

// Copies the whole stream from its start whatever its position, so it can be used right after
// saving.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Five images: pictures of their own colours, texts, identifiers, a record
// without picture; painted once so that thumbnails are cached.
void Fill(FormWithMView& f) {
  TPictrelMView& v = *f.view;
  // Each picture has its own width, 40 to 43, and its own colour, so pictures that change places
  // are noticed.
  for (int i = 0; i < 4; ++i)
    v.AppendImage(Solid(40 + i, 30, TRGB{uint8_t(i * 50), 100, uint8_t(200 - i)}).get());
  // This becomes image 4, the record without a picture. Its name holds a non-ASCII letter in
  // UTF-8, which has to come back unchanged.
  v.InsertImageEx(v.ImageCount(), imsNever);
  v.SetImageFileName(4, "/no/such/picture-\xc3\xa9.png");
  v.SetImageTopText(1, "top \xe2\x82\xac");
  v.SetImageInfoText(1, "info");
  v.SetImageBottomText(2, "$KQM_FILENAME$");
  v.SetImageID(3, 7);
  v.SetImageTag(0, -5);
  v.SetImageDelayTime(2, 12.5);
  v.SetImageBackground(3, 0x123456);
  v.ImageInfo(1)->Checked = true;
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  v.PaintTo(&b);
}

// The cache argument tells whether thumbnails were saved. A failed ASSERT leaves only this helper;
// the calling test goes on.
void ExpectSameContent(TPictrelMView& a, TPictrelMView& b, bool cache) {
  ASSERT_EQ(a.ImageCount(), b.ImageCount());
  for (int32_t i = 0; i < a.ImageCount(); ++i) {
    SCOPED_TRACE(i);
    const TKQImageInfo &x = *a.ImageInfo(i), &y = *b.ImageInfo(i);
    EXPECT_EQ(x.Filename, y.Filename);
    EXPECT_EQ(x.TopText, y.TopText);
    EXPECT_EQ(x.InfoText, y.InfoText);
    EXPECT_EQ(x.BottomText, y.BottomText);
    EXPECT_EQ(x.ID, y.ID);
    EXPECT_EQ(x.tag, y.tag);
    EXPECT_EQ(x.DTime, y.DTime);
    EXPECT_EQ(x.Background, y.Background);
    EXPECT_EQ(x.Checked, y.Checked);
    EXPECT_EQ(x.image == nullptr, y.image == nullptr);
    // The loaded viewer has a cached thumbnail just where thumbnails were saved and the source had
    // one; without the option there must be none.
    EXPECT_EQ(cache && x.cacheImage, y.cacheImage != nullptr);
    if (x.image && y.image) {
      TKQBitmap p, q;
      a.CopyToKQBitmap(i, &p);
      b.CopyToKQBitmap(i, &q);
      ASSERT_EQ(p.Width(), q.Width());
      ASSERT_EQ(p.Height(), q.Height());
      // Three bytes a pixel are compared, so padding at the end of a row cannot cause a
      // difference.
      for (int32_t r = 0; r < p.Height(); ++r)
        EXPECT_EQ(std::memcmp(p.GetScanline(r), q.GetScanline(r), size_t(p.Width()) * 3), 0);
    }
  }
}

TEST(MViewSnapshot, RoundTrips) {
  FormWithMView source;
  Fill(source);
  source.view->SetThumbnailSize(120, 90);
  source.view->SetTextMargin(3);
  source.view->SetSideGap(4);
  source.view->SetUpperGap(30);
  source.view->SetBottomGap(31);
  source.view->SetStoreType(kqtThumb);
  TPictrelMIO* sourceMIO = source.view->MIO();
  sourceMIO->Params(1)->SetJPEG_Quality(33);
  sourceMIO->Params(3)->SetFileName("/pictures/frame.tif");
  sourceMIO->Params(3)->SetTIFF_Compression(ioTIFF_LZW);
  sourceMIO->Params(4)->SetDpiX(300);
  // The three low bits of the number switch the options, so 0 to 7 covers every combination: 5,
  // for example, saves thumbnails and parameters without compression.
  for (int variant = 0; variant < 8; ++variant) {
    const bool cache = variant & 1, compressed = variant & 2, params = variant & 4;
    SCOPED_TRACE(std::string(cache ? "cache" : "no cache") + (compressed ? ", deflated" : "") +
                 (params ? ", parameters" : ""));
    TMemoryStream s;
    int extraSeen = -1;
    // The callback adds two bytes of its own, and the one given to the loader has to find the same
    // two. That fails if loading reads too much or too little before calling it.
    source.view->SaveSnapshotEx(s, cache, compressed, params,
                                [](TObject*, TStream& S, uint8_t) { S.WriteBuffer("XY", 2); });
    s.SetPosition(0);
    FormWithMView target;
    target.view->AppendImage(8, 8, kq24RGB);  // replaced
    TPictrelMIO* mio = target.view->MIO();
    ASSERT_TRUE(target.view->LoadSnapshotEx(s, [&](TObject*, TStream& S, uint8_t version) {
      char xy[2] = {};
      S.ReadBuffer(xy, 2);
      // Wrong bytes give -2, while -1 means the callback never ran; only the right bytes pass on
      // the version.
      extraSeen = xy[0] == 'X' && xy[1] == 'Y' ? version : -2;
    }));
    EXPECT_EQ(extraSeen, 8);
    EXPECT_EQ(target.view->ThumbWidth(), 120);
    EXPECT_EQ(target.view->ThumbHeight(), 90);
    EXPECT_EQ(target.view->TextMargin(), 3);
    EXPECT_EQ(target.view->SideGap(), 4);
    EXPECT_EQ(target.view->UpperGap(), 30);
    EXPECT_EQ(target.view->BottomGap(), 31);
    EXPECT_EQ(target.view->StoreType(), kqtThumb);
    ExpectSameContent(*source.view, *target.view, cache);
    ASSERT_EQ(mio->ParamsCount(), target.view->ImageCount());
    // When parameters were not saved, the loaded ones must equal those of a freshly made object.
    // Image 0 was never changed, so its quality is the default in either case.
    EXPECT_EQ(mio->Params(1)->JPEG_Quality(), params ? 33 : TIOParamsVals(nullptr).JPEG_Quality());
    EXPECT_EQ(mio->Params(3)->FileName(), params ? "/pictures/frame.tif" : "");
    EXPECT_EQ(mio->Params(3)->TIFF_Compression() == ioTIFF_LZW, params);
    EXPECT_EQ(mio->Params(4)->DpiX() == 300, params);
    EXPECT_EQ(mio->Params(0)->JPEG_Quality(), TIOParamsVals(nullptr).JPEG_Quality());
  }
  {
    SCOPED_TRACE("an empty viewer");
    FormWithMView empty, target;
    TMemoryStream s;
    empty.view->SaveSnapshot(s, true, false, false);
    // Images already in the target show that loading an empty snapshot clears the list.
    target.Append(2);
    s.SetPosition(0);
    ASSERT_TRUE(target.view->LoadSnapshot(s));
    EXPECT_EQ(target.view->ImageCount(), 0);
    EXPECT_EQ(s.Position(), s.Size());
  }
  {
    SCOPED_TRACE("through a file");
    kqtest::TScratchDir dir("kqsnap");
    source.view->SaveSnapshot(dir / "s.snap", true, true, false);
    FormWithMView target;
    ASSERT_TRUE(target.view->LoadSnapshot(dir / "s.snap"));
    ExpectSameContent(*source.view, *target.view, true);
  }
}

TEST(MViewSnapshot, CompressedPayloadIsTheZlibFormOfThePlainOne) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  FormWithMView f;
  Fill(f);
  TMemoryStream plain, packed;
  f.view->SaveSnapshot(plain, true, false, false);
  f.view->SaveSnapshot(packed, true, true, false);
  const std::vector<uint8_t> a = Bytes(plain), b = Bytes(packed);
  // The checks on size come first because the offsets below would otherwise run past the data and
  // size - 19 would wrap round.
  ASSERT_GT(a.size(), 19u);
  ASSERT_GT(b.size(), 19u);
  // The first 18 bytes agree in both forms; byte 18 tells whether the rest is compressed, and the
  // payload starts at byte 19.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 18), 0);
  EXPECT_EQ(a[18], 0);
  EXPECT_EQ(b[18], 1);
  kqtest::TScratchDir dir("kqsnap");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(dir / "packed.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()) + 19, std::streamsize(b.size() - 19));
  // Python's zlib does the unpacking, so a mistake shared by the library's own packing and
  // unpacking would still show.
  const std::vector<uint8_t> inflated = kqtest::RunCapture(
      "/usr/bin/python3 -c \"import sys,zlib; "
      "sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read()))\" " +
      dir / "packed.bin");
  EXPECT_EQ(inflated, std::vector<uint8_t>(a.begin() + 19, a.end()));
}

// A version 1 stream: 8-bit file name, int32 display time, old text records.
TEST(MViewSnapshot, VersionOneReads) {
  TMemoryStream s;
  auto i32 = [&](int32_t v) { s.WriteBuffer(&v, 4); };
  auto u8 = [&](uint8_t v) { s.WriteBuffer(&v, 1); };
  auto ansi = [&](const std::string& t) {
    i32(int32_t(t.size()));
    s.WriteBuffer(t.data(), int64_t(t.size()));
  };
  auto wide = [&](const std::string& t) {
    // The length counts characters, not bytes: "top" writes 3 and then six bytes.
    i32(int32_t(t.size()));
    for (char c : t) {
      // Going through uint8_t keeps a character above 0x7F from being sign-extended.
      const uint16_t w = uint8_t(c);
      s.WriteBuffer(&w, 2);
    }
  };
  // The numbers around the text differ from one another, but only the text is checked after
  // loading.
  auto legacy = [&](const std::string& t) {
    u8(1), wide(t), u8(2), i32(3), i32(4), ansi("Arial"), u8(5), u8(6), i32(7), u8(8), u8(9),
        u8(10);
  };
  ansi("MVIEWSNAPSHOT");
  u8(1), u8(0), i32(140), i32(110);
  {
    // An empty store is written, so neither record has a picture to point to and both carry -1 as
    // position.
    TKQVirtualImageList store("ILIST", false);
    store.SaveToStream(s);
  }
  u8(0), i32(2);
  // The name holds one byte, 0xE9, for the accented letter; after loading it is expected as the
  // two UTF-8 bytes C3 A9.
  for (const char* name : {"caf\xe9.png", "b.png"}) {
    i32(-1), i32(0x00FF00), ansi(name), i32(-1), i32(40), legacy("top"), legacy(""),
        legacy("bottom");
  }
  s.SetPosition(0);
  FormWithMView f;
  // Set beforehand to show that a setting this version does not store keeps its value.
  f.view->SetUpperGap(5);
  ASSERT_TRUE(f.view->LoadSnapshot(s));
  ASSERT_EQ(f.view->ImageCount(), 2);
  EXPECT_EQ(f.view->ImageFileName(0), "caf\xc3\xa9.png");
  EXPECT_EQ(f.view->ImageDelayTime(1), 40.0);
  EXPECT_EQ(f.view->ImageTopText(0), "top");
  EXPECT_EQ(f.view->ImageInfoText(0), "");
  EXPECT_EQ(f.view->ImageBottomText(1), "bottom");
  EXPECT_EQ(f.view->ImageBackground(1), TColor(0x00FF00));
  EXPECT_FALSE(f.view->ImageInfo(0)->Checked);
  EXPECT_EQ(f.view->ThumbWidth(), 140);
  EXPECT_EQ(f.view->UpperGap(), 5);  // not in version 1
}

// The fuzz seeds are streams of the layout written by hand: each one reads.
TEST(MViewSnapshot, HandWrittenStreamsRead) {
  const std::string corpus = kqtest::SourcePath("fuzz/corpus/mview_snapshot/");
  struct TCase {
    const char* name;
    int32_t count;
    bool picture0;
  } cases[] = {{"two-images.snap", 3, true},
               {"two-images-deflated.snap", 3, true},
               {"empty.snap", 0, false},
               {"version1.snap", 1, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormWithMView f;
    ASSERT_TRUE(f.view->LoadSnapshot(corpus + c.name));
    ASSERT_EQ(f.view->ImageCount(), c.count);
    if (c.count > 0) EXPECT_EQ(f.view->ImageInfo(0)->image != nullptr, c.picture0);
    // Three records are expected here: the last has a file name but no picture.
    if (c.count == 3) {
      EXPECT_EQ(f.view->ImageWidth(0), 10);
      EXPECT_EQ(f.view->ImageInfo(2)->image, nullptr);
      EXPECT_EQ(f.view->ImageFileName(2), "c.png");
    }
  }
}

TEST(MViewSnapshot, DamagedStreamsAreRefused) {
  FormWithMView f;
  Fill(f);
  TMemoryStream plain, packed;
  // Parameters in the plain one: their stream's own length checks are met too.
  f.view->SaveSnapshot(plain, true, false, true);
  f.view->SaveSnapshot(packed, false, true, false);
  {
    SCOPED_TRACE("the magic in other letter case leaves the viewer alone");
    std::vector<uint8_t> b = Bytes(plain);
    // The magic starts after its four-byte length, so index 4 is its first letter. The three
    // images have to stay, which means the magic is checked before the list is cleared.
    b[4] = 'm';
    TKQMemStream s(b.data(), int64_t(b.size()));
    FormWithMView target;
    target.Append(3);
    EXPECT_FALSE(target.view->LoadSnapshot(s));
    EXPECT_EQ(target.view->ImageCount(), 3);
  }
  // One viewer takes all the damaged streams in turn, so each load also starts from whatever the
  // one before left behind.
  FormWithMView target;
  for (TMemoryStream* whole : {&plain, &packed}) {
    const std::vector<uint8_t> b = Bytes(*whole);
    // Every length below 64 is tried, then about 400 more at most: 40000 bytes give steps of 100.
    // The full length is left out, since that stream is whole.
    const size_t stride = std::max<size_t>(7, b.size() / 400);
    for (size_t n = 0; n < b.size(); n += (n < 64 ? 1 : stride)) {
      SCOPED_TRACE(n);
      TKQMemStream s(b.data(), int64_t(n));
      // Starting from true makes the check below fail as well if loading throws before it can
      // assign a result.
      bool ok = true;
      EXPECT_NO_THROW(ok = target.view->LoadSnapshot(s));
      EXPECT_FALSE(ok);
      EXPECT_EQ(target.view->ImageCount(), 0);
    }
  }
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 random(85);
  for (TMemoryStream* whole : {&plain, &packed}) {
    const std::vector<uint8_t> b = Bytes(*whole);
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> m = b;
      // Bytes from 18 on are changed, which keeps the start of the header intact and lets the
      // damage get past the magic check. The compression byte itself may be hit.
      for (int k = 0; k < 4; ++k) m[18 + random() % (m.size() - 18)] = uint8_t(random());
      TKQMemStream s(m.data(), int64_t(m.size()));
      try {
        // The result is not checked, because a changed pixel, for instance, still leaves a
        // readable stream. The round only has to end normally or with a standard exception.
        target.view->LoadSnapshot(s);
      } catch (const std::exception&) {
        // Damaged deflate data may be reported by the inflater.
      }
    }
  }
}

// A record naming a picture the store does not hold raises the store's index
// error, and deflate data that is damaged the inflater's error; the viewer
// is left empty.
TEST(MViewSnapshot, BadPositionsAndDamagedDeflateDataRaise) {
  FormWithMView f;
  f.view->AppendImage(Solid(6, 4, TRGB{10, 20, 30}).get());
  TMemoryStream plain, packed;
  f.view->SaveSnapshot(plain, false, false, false);
  f.view->SaveSnapshot(packed, false, true, false);
  FormWithMView target;
  {
    // The one record is the last 42 bytes; its first field is the position.
    std::vector<uint8_t> b = Bytes(plain);
    ASSERT_GT(b.size(), 42u);
    const int32_t five = 5;
    // The store holds one picture, so position 5 is outside it. The 42 bytes fit this record as
    // saved here, without name or texts; a change to the record's layout has to be followed here.
    std::memcpy(&b[b.size() - 42], &five, 4);
    TKQMemStream s(b.data(), int64_t(b.size()));
    target.Append(2);
    try {
      target.view->LoadSnapshot(s);
      ADD_FAILURE() << "no error";
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "List index out of bounds (5)");
    }
    EXPECT_EQ(target.view->ImageCount(), 0);
  }
  {
    std::vector<uint8_t> b = Bytes(packed);
    ASSERT_GT(b.size(), 30u);
    // A zlib stream names its method in the low four bits of this byte, and 0 is not deflate, so
    // the inflater refuses it at once.
    b[19] = 0x00;  // the zlib header
    TKQMemStream s(b.data(), int64_t(b.size()));
    // The images added before each load show that the list is emptied even when loading ends in an
    // exception.
    target.Append(2);
    EXPECT_THROW(target.view->LoadSnapshot(s), EZDecompressionError);
    EXPECT_EQ(target.view->ImageCount(), 0);
  }
}

}  // namespace
