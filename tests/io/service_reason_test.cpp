// The reason a missing service gives belongs to the operation that needed
// it: content detection that merely tries a module records nothing, every
// entry that reads or writes a file starts without the reason of an earlier
// one, and each thread keeps its own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/hdphoto/wic_reader.h"
#include "io/tiff_ifd.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/pictrel_io.h"
#include "mview/mview_test_support.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bound_library.h"
#include "platform/detail.h"
#include "platform/raw_decoder.h"
#include "support/dng_files.h"
#include "support/files.h"
#include "support/library.h"
#include "support/metafiles.h"
#include "vector/vect_fixture.h"

using namespace kqtest;

namespace {

using ServiceReason = StartedLibrary;

// In order, with the raw decoder's module taken away: what each load
// answers and which module its reason names (nullptr: no reason).
struct TReasonCase {
  const char* file;
  bool loads;
  const char* names;
};

TEST_F(ServiceReason, EachLoadAnswersWithItsOwnReason) {
  TScratchDir dir("kqreason");
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 7919) >> 3);
  WriteFileBytes(dir / "noise.dat", noise);
  WriteFileBytes(dir / "camera.dng", MakeDNG(DngLayout{}));
  {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 6, kq24RGB));
    io.SaveToFile(dir / "plain.png", -1);
    ASSERT_FALSE(io.Aborting());
  }
  const TReasonCase cases[] = {
      {"noise.dat", false, nullptr},  // detection tried the raw module: not its reason
      {"camera.dng", false, "libkq_raw.so"},
      {"plain.png", true, nullptr},  // the earlier reason is gone
      {"camera.dng", false, "libkq_raw.so"},
      {"noise.dat", false, nullptr},
  };
  KQRawModule().SetMissing(true);
  for (const TReasonCase& c : cases) {
    SCOPED_TRACE(c.file);
    TPictrelIO io(nullptr);
    EXPECT_EQ(io.LoadFromFileAuto(dir / c.file), c.loads);
    const std::string reason = KQServiceError();
    if (c.names)
      EXPECT_NE(reason.find(std::string("The module ") + c.names), std::string::npos) << reason;
    else
      EXPECT_EQ(reason, "");
  }
  KQRawModule().SetMissing(false);
  TPictrelIO io(nullptr);
  EXPECT_TRUE(io.LoadFromFileAuto(dir / "camera.dng"));
  EXPECT_EQ(KQServiceError(), "");
}

// A load that fails for want of a module names that module, whatever is
// done after the failure: with the windowing module missing too, the
// thumbnail viewer's stand-in for the picture (the desktop's icon for the
// file) does not put the windowing module's reason in its place.
TEST_F(ServiceReason, AFailedLoadNamesTheModuleItNeeded) {
  TScratchDir dir("kqreason");
  const std::string dng = dir / "camera.dng";
  WriteFileBytes(dng, MakeDNG(DngLayout{}));
  const struct {
    const char* name;
    std::function<void()> load;
  } entries[] = {
      {"TPictrelIO::LoadFromFileAuto",
       [&] { EXPECT_FALSE(TPictrelIO(nullptr).LoadFromFileAuto(dng)); }},
      {"TPictrelMIO::LoadFromFileAuto",
       [&] { EXPECT_FALSE(TPictrelMIO(nullptr).LoadFromFileAuto(dng)); }},
      {"TPictrelMView::AppendImage",
       [&] {
         TPictrelMView view(nullptr);
         EXPECT_EQ(view.AppendImage(dng), 0);
       }},
      {"TPictrelMView::SetImageFromFile",
       [&] {
         TPictrelMView view(nullptr);
         view.AppendImage(4, 3, kq24RGB);
         EXPECT_FALSE(view.SetImageFromFile(0, dng));
       }},
  };
  struct TMissing {
    TMissing() {
      KQRawModule().SetMissing(true);
      platform_detail::GuiModuleLibrary().SetMissing(true);
    }
    ~TMissing() {
      platform_detail::GuiModuleLibrary().SetMissing(false);
      KQRawModule().SetMissing(false);
    }
  } missing;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    e.load();
    const std::string reason = KQServiceError();
    EXPECT_EQ(reason.rfind("The module libkq_raw.so", 0), 0u) << reason;
  }
}

// Every entry that reads or writes a file or stream, on a picture it
// handles; each starts an operation of its own.
struct TReasonEntry {
  const char* name;
  std::function<void(TPictrelIO& io, const std::string& Png, const std::string& Out)> run;
};

// The file of another kind made beside Png ("plain.png" -> "plain.tif").
std::string Sibling(const std::string& Png, const char* Ext) {
  return Png.substr(0, Png.size() - 3) + Ext;
}

const TReasonEntry kReasonEntries[] = {
    {"LoadFromFileAuto",
     [](TPictrelIO& io, const std::string& Png, const std::string&) { io.LoadFromFileAuto(Png); }},
    {"LoadFromFile",
     [](TPictrelIO& io, const std::string& Png, const std::string&) { io.LoadFromFile(Png, -1); }},
    {"LoadFromStream",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       const std::vector<uint8_t> bytes = ReadFileBytes(Png);
       TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
       io.LoadFromStream(s);
     }},
    {"ParamsFromFile",
     [](TPictrelIO& io, const std::string& Png, const std::string&) { io.ParamsFromFile(Png); }},
    {"ParamsFromStream",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       const std::vector<uint8_t> bytes = ReadFileBytes(Png);
       TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
       io.ParamsFromStream(s);
     }},
    {"SaveToFile",
     [](TPictrelIO& io, const std::string&, const std::string& Out) {
       ASSERT_TRUE(io.KQBitmap()->Allocate(4, 3, kq24RGB));
       io.SaveToFile(Out, -1);
     }},
    // Metadata queries of a file opened by name and of a stream (the PNG
    // holds none: an empty answer is no failure).
    {"QueryMetadata of a file",
     [](TPictrelIO&, const std::string& Png, const std::string&) {
       TKQWICReader reader;
       ASSERT_TRUE(reader.Open(Png, 0));
       bool aborting = false;
       reader.GetFrame(0, nullptr, nullptr, &aborting);
       ASSERT_FALSE(aborting);
       EXPECT_EQ(reader.QueryMetadata("/ifd/{ushort=271}").vt, VT_EMPTY);
     }},
    {"QueryMetadata of a stream",
     [](TPictrelIO&, const std::string& Png, const std::string&) {
       const std::vector<uint8_t> bytes = ReadFileBytes(Png);
       TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
       TKQWICReader reader;
       ASSERT_TRUE(reader.Open(s, 8));
       bool aborting = false;
       reader.GetFrame(0, nullptr, nullptr, &aborting);
       ASSERT_FALSE(aborting);
       EXPECT_EQ(reader.QueryMetadata("/xmp/dc:title").vt, VT_EMPTY);
     }},
    // Entries that edit a file in place or read one of another kind, on
    // the files beside the PNG (Sibling).
    {"ImportMetafile",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       EXPECT_TRUE(io.ImportMetafile(Sibling(Png, "emf"), -1, -1, false));
     }},
    {"MergeMetafile",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       ASSERT_TRUE(io.KQBitmap()->Allocate(30, 20, kq24RGB));
       io.MergeMetafile(Sibling(Png, "emf"), 0, 0, 20, 10);
     }},
    {"InjectJpegEXIF",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       EXPECT_TRUE(io.InjectJpegEXIF(Sibling(Png, "jpg")));
     }},
    {"InsertToFileTIFF",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       ASSERT_TRUE(io.KQBitmap()->Allocate(4, 3, kq24RGB));
       EXPECT_GT(io.InsertToFileTIFF(Sibling(Png, "tif")), 0);
     }},
    {"InjectTIFFEXIF",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       EXPECT_TRUE(io.InjectTIFFEXIF(Sibling(Png, "tif"), 0));
     }},
    {"InsertToFileGIF",
     [](TPictrelIO& io, const std::string& Png, const std::string&) {
       ASSERT_TRUE(io.KQBitmap()->Allocate(4, 3, kq24RGB));
       EXPECT_GT(io.InsertToFileGIF(Sibling(Png, "gif")), 0);
     }},
    {"TKQTIFTagsReader::CreateFromFile",
     [](TPictrelIO&, const std::string& Png, const std::string&) {
       EXPECT_NE(TKQTIFTagsReader::CreateFromFile(Sibling(Png, "tif"), 0), nullptr);
     }},
};

// Per entry: a failed raw load leaves its reason; the entry, run after it
// on the same thread, clears it; run on another thread meanwhile, it
// neither clears nor replaces the first thread's reason, and a failure
// there stays there.
TEST_F(ServiceReason, EveryEntryStartsItsOwnReasonOnItsOwnThread) {
  TScratchDir dir("kqreason");
  WriteFileBytes(dir / "camera.dng", MakeDNG(DngLayout{}));
  {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 6, kq24RGB));
    io.SaveToFile(dir / "plain.png", -1);
    ASSERT_FALSE(io.Aborting());
  }
  for (const char* ext : {"jpg", "tif", "gif"}) {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 6, kq24RGB));
    io.SaveToFile(dir / (std::string("plain.") + ext), -1);
    ASSERT_FALSE(io.Aborting()) << ext;
  }
  WriteFileBytes(dir / "plain.emf", kqtest::MakeEMF(20, 10, {}));
  const std::string png = dir / "plain.png", dng = dir / "camera.dng";
  const auto failRaw = [&dng] {
    TPictrelIO io(nullptr);
    return !io.LoadFromFileAuto(dng) &&
           KQServiceError().find("The module libkq_raw.so") != std::string::npos;
  };
  KQRawModule().SetMissing(true);
  for (const TReasonEntry& e : kReasonEntries) {
    SCOPED_TRACE(e.name);
    const std::string out = dir / (std::string(e.name) + ".png");
    // The same thread: the entry starts without the earlier reason.
    ASSERT_TRUE(failRaw());
    {
      TPictrelIO io(nullptr);
      e.run(io, png, out);
      EXPECT_FALSE(io.Aborting());
    }
    EXPECT_EQ(KQServiceError(), "");

    // Another thread runs the entry while this one holds a reason, then
    // fails on its own: this thread's reason stays, and this thread's
    // success leaves the other's alone.
    ASSERT_TRUE(failRaw());
    const std::string mine = KQServiceError();
    std::string otherAfterEntry = "unset", otherAfterFailure;
    bool otherFailed = false;
    std::thread other([&] {
      {
        TPictrelIO io(nullptr);
        e.run(io, png, out);
      }
      otherAfterEntry = KQServiceError();
      otherFailed = failRaw();
      otherAfterFailure = KQServiceError();
    });
    other.join();
    EXPECT_EQ(otherAfterEntry, "");
    EXPECT_TRUE(otherFailed);
    EXPECT_EQ(KQServiceError(), mine);
    {
      TPictrelIO io(nullptr);
      e.run(io, png, out);
    }
    EXPECT_EQ(KQServiceError(), "");
  }
  KQRawModule().SetMissing(false);
}

// The entries of the multi-picture reader, the vector layer, the viewer's
// layers and the thumbnail viewer, each on files it handles (made first by
// the same classes). They make controls, so they run on the test thread.
struct TReasonFiles {
  std::string dir, png, tif, kqv, all, lyr, snap;
  std::string Out(const std::string& Name) const { return dir + "/out-" + Name; }
};

struct TOtherEntry {
  const char* name;
  std::function<void(const TReasonFiles&)> run;
};

// The multi-picture reader's frame loops and file forms, reached directly
// as a subclass may: each starts an operation itself, whatever called it.
class TOpenMIO : public TPictrelMIO {
 public:
  using TPictrelMIO::LoadFrames;
  using TPictrelMIO::LoadFramesFromFile;
  using TPictrelMIO::SaveFramesToFile;
  using TPictrelMIO::TPictrelMIO;
  // A per-format loader that starts no operation of its own.
  bool ReadOneByte(TStream& Stream) {
    uint8_t b = 0;
    return Stream.Read(&b, 1) == 1;
  }
};

const TOtherEntry kOtherEntries[] = {
    {"TPictrelMIO::LoadFromFile",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       EXPECT_TRUE(m.view->MIO()->LoadFromFile(f.tif));
     }},
    {"TPictrelMIO::LoadFromFileTIFF",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       EXPECT_TRUE(m.view->MIO()->LoadFromFileTIFF(f.tif));
     }},
    {"TPictrelMIO::SaveToFile",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       m.view->AppendImage(4, 3, kq24RGB);
       m.view->MIO()->SaveToFile(f.Out("mio.tif"));
       EXPECT_FALSE(m.view->MIO()->Aborting());
     }},
    {"TPictrelMIO::SaveToFileTIFF",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       m.view->AppendImage(4, 3, kq24RGB);
       m.view->MIO()->SaveToFileTIFF(f.Out("mio2.tif"));
       EXPECT_FALSE(m.view->MIO()->Aborting());
     }},
    {"TPictrelMIO::LoadFramesFromFile",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       TOpenMIO mio(nullptr);
       mio.SetAttachedMView(m.view);
       EXPECT_TRUE(mio.LoadFramesFromFile(
           f.tif, static_cast<bool (TPictrelMIO::*)(TStream&)>(&TOpenMIO::ReadOneByte)));
     }},
    {"TPictrelMIO::LoadFrames",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       TOpenMIO mio(nullptr);
       mio.SetAttachedMView(m.view);
       const std::vector<uint8_t> bytes = ReadFileBytes(f.tif);
       TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
       EXPECT_TRUE(mio.LoadFrames(s, 1));  // TIFF
       EXPECT_EQ(m.view->ImageCount(), 1);
     }},
    {"TPictrelMIO::SaveFramesToFile",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       TOpenMIO mio(nullptr);
       mio.SetAttachedMView(m.view);
       mio.SaveFramesToFile(f.Out("frames.bin"), [](TStream& s) { s.Write("kq", 2); });
       EXPECT_FALSE(mio.Aborting());
     }},
    {"TPictrelMView::LoadFromFileOnDemand",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       m.view->LoadFromFileOnDemand(f.tif, false);
       EXPECT_EQ(m.view->ImageCount(), 1);
     }},
    {"TPictrelMView::SetImageFromFile",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       m.view->AppendImage(4, 3, kq24RGB);
       EXPECT_TRUE(m.view->SetImageFromFile(0, f.png));
     }},
    {"TPictrelMView::GetImageToFile",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       m.view->AppendImage(4, 3, kq24RGB);
       m.view->GetImageToFile(0, f.Out("one.png"));
     }},
    {"TPictrelMView::LoadSnapshot",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       EXPECT_TRUE(m.view->LoadSnapshot(f.snap));
     }},
    {"TPictrelMView::SaveSnapshot",
     [](const TReasonFiles& f) {
       mviewtest::FormWithMView m;
       m.view->AppendImage(4, 3, kq24RGB);
       m.view->SaveSnapshot(f.Out("snap"), false, false, true);
     }},
    {"TPictrelVect::LoadFromFileKQV",
     [](const TReasonFiles& f) { EXPECT_TRUE(OffscreenVect()->LoadFromFileKQV(f.kqv, false)); }},
    {"TPictrelVect::SaveToFileKQV",
     [](const TReasonFiles& f) { OffscreenVect()->SaveToFileKQV(f.Out("a.kqv"), -1); }},
    {"TPictrelVect::LoadFromFileAll",
     [](const TReasonFiles& f) { EXPECT_TRUE(OffscreenVect()->LoadFromFileAll(f.all)); }},
    {"TPictrelVect::SaveToFileAll",
     [](const TReasonFiles& f) { OffscreenVect()->SaveToFileAll(f.Out("a.all"), -1); }},
    {"TPictrelView::LayersLoadFromFile",
     [](const TReasonFiles& f) { EXPECT_TRUE(OffscreenVect()->LayersLoadFromFile(f.lyr)); }},
    {"TPictrelView::LayersSaveToFile",
     [](const TReasonFiles& f) { OffscreenVect()->LayersSaveToFile(f.Out("a.lyr"), -1); }},
};

// After a failed raw load, each of them starts without that reason.
TEST_F(ServiceReason, EveryClassesFileEntryStartsWithoutAnEarlierReason) {
  TScratchDir dir("kqreason");
  WriteFileBytes(dir / "camera.dng", MakeDNG(DngLayout{}));
  TReasonFiles f{dir.Dir(), dir / "plain.png", dir / "plain.tif", dir / "plain.kqv",
                 dir / "plain.all", dir / "plain.lyr", dir / "plain.snap"};
  {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 6, kq24RGB));
    io.SaveToFile(f.png, -1);
    io.SaveToFile(f.tif, -1);
    ASSERT_FALSE(io.Aborting());
    auto v = OffscreenVect();
    v->AddNewObject(kqkBOX, {5, 6, 50, 60}, 0x00FF00, true);
    v->SaveToFileKQV(f.kqv, -1);
    v->SaveToFileAll(f.all, -1);
    v->LayersSaveToFile(f.lyr, -1);
    mviewtest::FormWithMView m;
    m.view->AppendImage(4, 3, kq24RGB);
    m.view->SaveSnapshot(f.snap, false, false, true);
  }
  const std::string dng = dir / "camera.dng";
  KQRawModule().SetMissing(true);
  for (const TOtherEntry& e : kOtherEntries) {
    SCOPED_TRACE(e.name);
    {
      TPictrelIO io(nullptr);
      ASSERT_FALSE(io.LoadFromFileAuto(dng));
    }
    ASSERT_NE(KQServiceError().find("The module libkq_raw.so"), std::string::npos);
    e.run(f);
    EXPECT_EQ(KQServiceError(), "");
  }
  KQRawModule().SetMissing(false);
}

}  // namespace
