// Files whose XMP packet is a long run of blanks before its text load in
// time: each load runs in a child under a 10 s alarm (how long it takes is
// measured in bench/xmp_blanks.cpp), and the packet comes back parsed.

#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "core/dictionary.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/stream.h"
#include "io_test_support.h"
#include "support/bounded_child.h"

namespace {

// The codecs are the library's: it is started for the test.
using XMPBlankRun = StartedLibrary;

TEST_F(XMPBlankRun, TIFFPSDAndJPEGLoadInTime) {
  const struct {
    const char* what;
    int32_t type;
    size_t blanks;  // JPEG: what one APP1 marker can carry
  } cases[] = {
      {"TIFF", ioTIFF, size_t(1) << 20},
      {"PSD", ioPSD, size_t(1) << 20},
      {"JPEG", ioJPEG, 64000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" +
                               std::string(c.blanks, ' ') +
                               "<dc:title>blank run</dc:title></x:xmpmeta>";
    TMemoryStream file;
    {
      TKQBitmap image(8, 8, kq24RGB);
      image.Fill(0x336699);
      TPictrelIO io(nullptr);
      io.SetAttachedKQBitmap(&image);
      io.Params().SetXMP_Info(packet);
      io.SaveToStream(file, c.type);
      ASSERT_FALSE(io.Aborting());
    }
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild([&] {
      TKQBitmap image;
      TPictrelIO io(nullptr);
      io.SetAttachedKQBitmap(&image);
      file.SetPosition(0);
      if (!io.LoadFromStreamFormat(file, c.type) || image.Width() != 8) return 1;
      if (io.Params().XMP_Info() != packet) return 2;
      TKQDictionary d;
      if (!d.Parse(io.Params().XMP_Info())) return 3;
      return d.GetString("dc:title", true) == "blank run" ? 0 : 4;
    });
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe();
  }
}

}  // namespace
