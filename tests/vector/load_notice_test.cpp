// Every kind of load ends with exactly one finish notification, whichever
// branch of the dispatch it takes (a picture, a retry by content, a layers
// or objects document into the attached viewer or drawn, a stream, a
// buffer) and whether it succeeds, fails or raises; refusals before any
// work send none.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "vect_fixture.h"

namespace {

// One row of the table: Load runs on a fresh TPictrelIO with the scratch folder and tells whether
// it succeeded; the other fields steer the set-up or hold what the test expects.
struct TLoadKind {
  const char* Name;
  // Whether the load goes into the attached vector layer.
  bool Attached;
  std::function<bool(TPictrelIO&, const kqtest::TScratchDir&)> Load;
  bool Succeeds;
  // Expected OnFinishWork calls: 1 once a load has begun, 0 when it is refused up front.
  int Finishes;
  // A load that throws returns nothing, so its row must also have Succeeds false: the test leaves
  // its own result at false.
  bool Raises = false;
};

std::vector<uint8_t> FileBytes(const std::string& name) { return kqtest::ReadFileBytes(name); }

// Format 0 goes to LoadFromStream, which is told no format; any other value is passed on as the
// format to read.
bool FromStream(TPictrelIO& io, const std::string& name, int32_t format) {
  TKQWideFileStream f(name, fmOpenRead);
  return format ? io.LoadFromStreamFormat(f, format) : io.LoadFromStream(f);
}

// The file names are those the test writes before its loop; none.bmp and none.lyr are never
// written. A missing picture raises, while a missing layers file just returns false.
const TLoadKind kKinds[] = {
    {"picture by name", false,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "picture.bmp", -1); }, true, 1},
    {"picture under another extension, found by content", false,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "png.bmp", -9); }, true, 1},
    {"picture by format number", false,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFileFormat(d / "picture.bmp", ioBMP); },
     true, 1},
    {"picture stream", false,
     [](TPictrelIO& io, const auto& d) { return FromStream(io, d / "picture.bmp", 0); }, true, 1},
    {"picture buffer", false,
     [](TPictrelIO& io, const auto& d) {
       const std::vector<uint8_t> b = FileBytes(d / "picture.bmp");
       // The outcome is taken from Aborting() here, so for the buffer rows the returned value and
       // the flag are one and the same check.
       io.LoadFromBuffer(b.data(), static_cast<int32_t>(b.size()), 0);
       return !io.Aborting();
     },
     true, 1},
    {"damaged picture", false,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "damaged.bmp", -1); }, false,
     1},
    {"missing picture", false,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "none.bmp", -1); }, false, 1,
     true},
    {"layers file into the viewer", true,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "layers.lyr", -1); }, true, 1},
    {"layers stream into the viewer", true,
     [](TPictrelIO& io, const auto& d) { return FromStream(io, d / "layers.lyr", ioLYR); }, true,
     1},
    {"damaged layers file", true,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "damaged.lyr", -1); }, false,
     1},
    {"missing layers file", true,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "none.lyr", -1); }, false, 1},
    {"objects file into the vector layer", true,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "objects.kqv", -1); }, true,
     1},
    {"layers and objects file into the vector layer", true,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "both.all", -1); }, true, 1},
    {"objects file drawn", false,
     [](TPictrelIO& io, const auto& d) { return io.LoadFromFile(d / "objects.kqv", -1); }, true, 1},
    {"objects stream without a vector layer", false,
     [](TPictrelIO& io, const auto& d) { return FromStream(io, d / "objects.kqv", ioKQV); }, false,
     1},
    // Refused before any work: the flag alone.
    {"stream nothing reads", false,
     [](TPictrelIO& io, const auto& d) { return FromStream(io, d / "damaged.bmp", 0); }, false, 0},
    {"no buffer", false,
     [](TPictrelIO& io, const auto&) {
       // A null buffer sets the aborting flag but sends no notification, which is why this row
       // expects 0 finishes.
       io.LoadFromBuffer(nullptr, 0, 0);
       return !io.Aborting();
     },
     false, 0},
};

// Writes the sample files once, then gives each row its own target and TPictrelIO, so that no
// flag, count or attachment carries over from the row before.
TEST(LoadNotice, EveryLoadKindSendsOneFinishNotification) {
  kqtest::TScratchDir dir("kqnotice");
  {
    auto v = OffscreenVect();
    v->SetLegacyBitmap(false);
    // One object and one extra layer give the objects, layers and combined files something to
    // hold.
    v->AddNewObject(kqkBOX, {5, 6, 50, 60}, 0x00FF00, true);
    v->LayersAdd(20, 10, kq24RGB, 3, 4);
    v->IO()->SaveToFile(dir / "picture.bmp", ioBMP);
    // PNG content under a .bmp name: the extension misleads, so the load succeeds only by looking
    // at the content.
    v->IO()->SaveToFile(dir / "png.bmp", ioPNG);
    v->LayersSaveToFile(dir / "layers.lyr", -1);
    v->SaveToFileKQV(dir / "objects.kqv", -1);
    v->SaveToFileAll(dir / "both.all", -1);
    // The BMP signature with three bytes after it, too short for a header. Loaded by name it fails
    // with a notification; as a stream without a format it is refused with none.
    kqtest::WriteFileBytes(dir / "damaged.bmp", {'B', 'M', 1, 2, 3});
    kqtest::WriteFileBytes(dir / "damaged.lyr", {'L', 'Y', 'R', 9, 9, 9, 9});
  }
  for (const TLoadKind& kind : kKinds) {
    SCOPED_TRACE(kind.Name);
    auto target = OffscreenVect();
    target->SetLegacyBitmap(false);
    TPictrelIO io(nullptr);
    // Unattached rows leave the target unused. This is what sends objects.kqv two ways: into the
    // vector layer when attached, drawn as a picture when not.
    if (kind.Attached) io.SetAttachedPictrel(target.get());
    int finishes = 0;
    bool abortingAtFinish = false;
    io.OnFinishWork = [&](TObject*) {
      ++finishes;
      // Takes the flag inside the handler, to prove that it already holds the outcome when the
      // notification arrives and is not set only afterwards.
      abortingAtFinish = io.Aborting();
    };
    bool loaded = false;
    if (kind.Raises) {
      EXPECT_ANY_THROW(kind.Load(io, dir));
    } else {
      loaded = kind.Load(io, dir);
    }
    EXPECT_EQ(loaded, kind.Succeeds);
    EXPECT_EQ(finishes, kind.Finishes);
    // The notification tells the load's outcome (a raised error tells it
    // by itself: some formats open their file before they set the flag).
    if (!kind.Raises) {
      EXPECT_EQ(io.Aborting(), !kind.Succeeds);
      // Without a notification abortingAtFinish still has its initial false and would say nothing
      // about the load.
      if (finishes == 1) EXPECT_EQ(abortingAtFinish, !kind.Succeeds);
    }
  }
}

}  // namespace
