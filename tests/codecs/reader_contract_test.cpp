// Readers against their peers on the variants they used to get wrong: each
// row makes a small file with the peer named in it, loads it through the
// component and compares pixels and alpha with what the peer decodes from
// the same source (within 1), or expects the load refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

struct TReaderCase {
  const char* Name;
  std::vector<std::string> Peers;
  // Shell commands run in the scratch folder; they leave "in.<Ext>" there.
  const char* Make;
  const char* Ext;
  // A command whose standard output is the PNM/PAM the file should load
  // as (run in the folder); null when the load is to be refused.
  const char* Reference;
};

// The source pictures the rows start from, written as PAM: a 9 x 6 picture
// with gradients, edges and an alpha ramp, in colour and in grey.
void WriteSources(const std::string& Dir) {
  const TRGBAImage photo = MakePicture(9, 6);
  WritePAM(Dir + "/rgba.pam", photo, true);
  WritePAM(Dir + "/rgba16.pam", photo, true, false, 65535);
  WritePAM(Dir + "/ga16.pam", photo, true, true, 65535);
  WritePAM(Dir + "/ga8.pam", photo, true, true);
  WritePAM(Dir + "/rgb.pam", photo, false);
}

// ga16.pam as a TIFF of separate planes, laid out here: the peers write
// 16-bit grey and alpha only interleaved. Little-endian, one uncompressed
// strip per plane, the alpha unassociated.
const char* kPlanarGreyAlpha16 = R"(/usr/bin/python3 - <<'EOF'
import struct
head, px = open('ga16.pam', 'rb').read().split(b'ENDHDR\n', 1)
f = dict(l.split(b' ', 1) for l in head.split(b'\n')[1:] if b' ' in l)
w, h, d = int(f[b'WIDTH']), int(f[b'HEIGHT']), int(f[b'DEPTH'])
s = struct.unpack('>%dH' % (len(px) // 2), px)
planes = [struct.pack('<%dH' % (w * h), *s[k::d]) for k in (0, d - 1)]
tags = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 2, 16 | 16 << 16), (259, 3, 1, 1),
        (262, 3, 1, 1), (273, 4, 2, 0), (277, 3, 1, 2), (278, 3, 1, h), (279, 4, 2, 0),
        (284, 3, 1, 2), (338, 3, 1, 2)]
extra = 8 + 2 + 12 * len(tags) + 4
data = extra + 16
out = b'II*\0' + struct.pack('<IH', 8, len(tags))
for tag, kind, count, value in tags:
    value = {273: extra, 279: extra + 8}.get(tag, value)
    out += struct.pack('<HHII', tag, kind, count, value)
out += struct.pack('<I2I2I', 0, data, data + len(planes[0]), len(planes[0]), len(planes[1]))
open('in.tif', 'wb').write(out + planes[0] + planes[1])
EOF
)";

const TReaderCase kReaderCases[] = {
    // 16-bit grey with unassociated alpha used to load all black.
    {"TiffGreyAlpha16", {"convert"}, "convert ga16.pam -define tiff:alpha=unassociated in.tif",
     "tif", "convert in.tif -depth 8 pam:-"},
    // (ImageMagick misreads this layout: the source is the reference.)
    {"TiffGreyAlpha16Planar", {"convert"}, kPlanarGreyAlpha16, "tif",
     "convert ga16.pam -depth 8 pam:-"},
    // The fourth sample of 16-bit RGBA is alpha, not dropped.
    {"TiffRGBA16", {"convert"}, "convert rgba16.pam -define tiff:alpha=unassociated in.tif", "tif",
     "convert in.tif -depth 8 pam:-"},
    // Grey of 5 bits a sample, scaled so that 31 is white.
    {"TiffGrey5", {"convert"}, "convert rgb.pam -colorspace Gray -depth 5 in.tif", "tif",
     "convert in.tif -depth 8 pam:-"},
    // Floating-point samples have no conversion: refused, never blank.
    {"TiffFloat",
     {"convert"},
     // ImageMagick warns of the predictor tag it cannot set for floats.
     "convert rgb.pam -define quantum:format=floating-point -depth 32 -compress none in.tif "
     "2>/dev/null; test -s in.tif",
     "tif",
     nullptr},
    // Interleaved alpha (JxrEncApp -a 3) used to load fully transparent.
    {"HDPhotoBGRA32Interleaved",
     {"convert", "JxrEncApp"},
     "convert rgba.pam -define bmp:format=bmp4 src.bmp && "
     "JxrEncApp -i src.bmp -o in.jxr -c 22 -a 3 -q 1",
     "jxr",
     "convert src.bmp -depth 8 pam:-"},
    {"HDPhotoBGRA32Planar",
     {"convert", "JxrEncApp"},
     "convert rgba.pam -define bmp:format=bmp4 src.bmp && "
     "JxrEncApp -i src.bmp -o in.jxr -c 22 -a 2 -q 1",
     "jxr",
     "convert src.bmp -depth 8 pam:-"},
    {"HDPhotoRGBA64Interleaved",
     {"convert", "JxrEncApp"},
     "convert rgba16.pam -define tiff:alpha=unassociated src.tif && "
     "JxrEncApp -i src.tif -o in.jxr -c 23 -a 3 -q 1",
     "jxr",
     "convert src.tif -depth 8 pam:-"},
    // 5-5-5 pixels: 31 is full intensity. (netpbm decodes: ImageMagick
    // reads the rows of its own Targa files in the other order.)
    {"Targa555", {"convert", "tgatoppm"}, "convert rgb.pam -type TrueColor -depth 5 in.tga",
     "tga", "tgatoppm in.tga"},
    // Opacity components, as opj_compress marks them in a JP2 (from a TIFF:
    // the colours of a PNG it would scale by their alpha).
    {"JP2RGBA", {"convert", "opj_compress"},
     "convert rgba.pam -define tiff:alpha=unassociated src.tif && "
     "opj_compress -n 2 -i src.tif -o in.jp2",
     "jp2", "cat rgba.pam"},
    {"JP2GreyAlpha", {"convert", "opj_compress"},
     "convert ga8.pam -define tiff:alpha=unassociated src.tif && "
     "opj_compress -n 2 -i src.tif -o in.jp2",
     "jp2", "cat ga8.pam"},
    // A bare code stream names no opacity: the component after the colours is it.
    {"J2KRGBA", {"convert", "opj_compress"},
     "convert rgba.pam -define tiff:alpha=unassociated src.tif && "
     "opj_compress -n 2 -i src.tif -o in.j2k",
     "j2k", "cat rgba.pam"},
    // Two-colour images whose palette is not black and white.
    {"BMPOneBitRedBlue",
     {"ppmtobmp", "bmptopnm"},
     "printf 'P3\\n4 2\\n255\\n255 0 0  0 0 255  0 0 255  255 0 0\\n"
     "0 0 255  0 0 255  255 0 0  255 0 0\\n' > two.ppm && ppmtobmp -bpp 1 two.ppm > in.bmp",
     "bmp",
     "bmptopnm in.bmp"},
    {"PCXOneBitRedBlue",
     {"ppmtopcx", "pcxtoppm"},
     "printf 'P3\\n4 2\\n255\\n255 0 0  0 0 255  0 0 255  255 0 0\\n"
     "0 0 255  0 0 255  255 0 0  255 0 0\\n' > two.ppm && ppmtopcx two.ppm > in.pcx",
     "pcx",
     "pcxtoppm in.pcx"},
};

void PrintTo(const TReaderCase& c, std::ostream* os) { *os << c.Name; }

class ReaderContract : public StartedLibrary, public testing::WithParamInterface<TReaderCase> {};

TEST_P(ReaderContract, LoadsAsThePeerDecodes) {
  const TReaderCase& c = GetParam();
  std::vector<std::string> peers = c.Peers;
  const std::string missing = [&] {
    std::string m;
    for (const std::string& p : peers)
      if (!HaveTool(p)) m += p + " ";
    return m;
  }();
  if (!missing.empty()) KQ_MISSING_PREREQUISITE("missing peers: " + missing);
  TScratchDir dir("kqreader");
  WriteSources(dir.Dir());
  ASSERT_TRUE(RunTool("cd " + dir.Dir() + " && " + c.Make)) << c.Make;
  const std::string file = dir / (std::string("in.") + c.Ext);

  TPictrelIO io(nullptr);
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  const bool loaded = io.LoadFromFile(file, -1);
  EXPECT_EQ(finishes, 1);
  if (!c.Reference) {
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(io.Aborting());
    return;
  }
  ASSERT_TRUE(loaded);
  TRGBAImage expected;
  ASSERT_TRUE(PeerDecode("cd " + dir.Dir() + " && " + c.Reference, expected));
  const TRGBAImage ours = FromBitmap(*io.KQBitmap());
  // Alpha is compared whenever the peer's decode has it: a load without
  // an alpha channel reads as opaque.
  const int worst = MaxDifference(ours, expected, expected.hasAlpha);
  EXPECT_GE(worst, 0) << "size " << ours.w << "x" << ours.h << " vs " << expected.w << "x"
                      << expected.h;
  EXPECT_LE(worst, 1) << Diff(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Peers, ReaderContract, testing::ValuesIn(kReaderCases),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
