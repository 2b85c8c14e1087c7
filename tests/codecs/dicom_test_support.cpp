/*
 * Gives the DICOM tests two independent views of the same data, one from our code and one from
 * dcmtk's tools. For tags, a text dump becomes a file through dump2dcm, and both dcmdump's
 * printout and our tag list are reduced to TDumpedElement rows that can be compared one by one.
 * For pixels, bitmaps painted from a seed go through our writer, and the tests compare them with
 * what the tools or our reader get back. The helpers share no changing state except the files in
 * the folder a caller passes, where fixed names are used again on each call.
 */
#include "codecs/dicom_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <sstream>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_read_context.h"
#include "core/bitmap.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

namespace kqtest {

// The raw string keeps the backslashes that separate multiple values. Pixel Data has 24 bytes, 00
// to 17 hex, for 2 frames of 3 rows by 4 columns at one byte each. The highest value, 23, also
// fits the 6 stored bits as a signed number.
const char* const kDicomSampleDump = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.3.4.5]
(0008,0020) DA [20240102]
(0008,0119) UC [a long code value]
(0008,1140) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,1150) UI [1.2.3]
    (0008,1155) UI [1.2.3.4]
  (fffe,e00d) na (ItemDelimitationItem)
  (fffe,e000) na (Item with undefined length)
    (0008,1150) UI [1.2.4]
    (0040,a730) SQ (Sequence with undefined length)
      (fffe,e000) na (Item with undefined length)
        (0040,a010) CS [CONTAINS]
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0010,0010) PN [Doe^John]
(0018,1063) DS [33.3]
(0028,0002) US 1
(0028,0004) CS [PALETTE COLOR]
(0028,0008) IS [2]
(0028,0010) US 3
(0028,0011) US 4
(0028,0100) US 8
(0028,0101) US 6
(0028,0102) US 5
(0028,0103) US 1
(0028,0106) SS -5
(0028,1050) DS [40\60]
(0028,1051) DS [80.5]
(0028,1052) DS [-1024]
(0028,1053) DS [2.5]
(0028,1201) OW 0000\1111\2222\ffff
(0029,0010) LO [ACME]
(0029,1001) FD 1.5
(7fe0,0010) OB 00\01\02\03\04\05\06\07\08\09\0a\0b\0c\0d\0e\0f\10\11\12\13\14\15\16\17
)";

// Options goes into the command as it stands, so it may be empty or hold several switches. A
// second call with the same Dir replaces a.dump and a.dcm.
bool SampleDicomFile(const std::string& Dir, const std::string& Options) {
  WriteFileBytes(
      Dir + "/a.dump",
      std::vector<uint8_t>(kDicomSampleDump, kDicomSampleDump + strlen(kDicomSampleDump)));
  return RunTool("dump2dcm -q " + Options + " " + Dir + "/a.dump " + Dir + "/a.dcm");
}

std::vector<TDumpedElement> ParseDcmdump(const std::string& Text) {
  std::vector<TDumpedElement> out;
  std::istringstream in(Text);
  std::string line;
  // Captures the indentation, group, element, representation and value. The value ends at the
  // first blanks followed by #, where dcmdump's own remark begins. Headings and empty lines do not
  // match.
  static const std::regex re(R"(^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) (\S\S) (.*?)\s+#.*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, re)) continue;
    TDumpedElement e;
    // dcmdump indents by two blanks a level, and an item line is a level of its own. An element
    // inside a first sequence thus has four blanks and depth 2.
    e.Depth = static_cast<int>(m[1].length()) / 2;
    e.Group = static_cast<uint16_t>(std::stoul(m[2], nullptr, 16));
    e.Element = static_cast<uint16_t>(std::stoul(m[3], nullptr, 16));
    if (e.Group == 0xFFFE) continue;
    e.VR = m[4];
    std::string v = m[5];
    // Texts are printed in brackets and numbers are not. The size test keeps a lone bracket from
    // being taken for a pair.
    if (v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
    e.Value = v;
    out.push_back(e);
  }
  return out;
}

std::vector<TDumpedElement> FlattenTags(const TKQDicomTags& Tags, int Depth) {
  std::vector<TDumpedElement> out;
  for (int32_t i = 0; i < Tags.Count(); ++i) {
    const TKQDicomTag& t = *Tags.GetTag(i);
    TDumpedElement e;
    e.Depth = Depth;
    e.Group = t.Group;
    e.Element = t.Element;
    e.VR = KQDicomVRToString(t.DataType);
    // A text may carry a blank that pads it to an even length; trailing blanks are removed so that
    // they do not count as a difference.
    e.Value = Tags.GetTagString(i);
    while (!e.Value.empty() && (e.Value.back() == ' ')) e.Value.pop_back();
    out.push_back(e);
    for (const auto& item : t.Children) {
      // Two levels per sequence, one for the sequence and one for its item, to match the depth
      // ParseDcmdump computes. The children follow their parent directly, as in the printout.
      const auto nested = FlattenTags(*item, Depth + 2);
      out.insert(out.end(), nested.begin(), nested.end());
    }
  }
  return out;
}

std::vector<uint8_t> ExportPixelData(const std::string& File, const std::string& Dir) {
  if (!RunTool("dcmdump -q +W '" + Dir + "' '" + File + "' > /dev/null")) return {};
  // The name dcmdump gives its export is found by pattern. The first match wins, so Dir should
  // hold no earlier export.
  for (const std::string& name : FolderEntries(Dir))
    if (name.find("7fe0,0010") != std::string::npos || name.find(".raw") != std::string::npos)
      return ReadFileBytes(Dir + "/" + name);
  return {};
}

std::vector<uint16_t> DicomSamples(TKQBitmap& b) {
  std::vector<uint16_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
    for (int x = 0; x < b.Width(); ++x) {
      switch (b.PixelFormat()) {
        case kq8g:
          out.push_back(row[x]);
          break;
        case kq16g:
          out.push_back(reinterpret_cast<const uint16_t*>(row)[x]);
          break;
        case kq24RGB:
          // The 24-bit rows store blue first, so offset 2 is red. The 48-bit rows below are taken
          // in their stored order.
          out.push_back(row[3 * x + 2]), out.push_back(row[3 * x + 1]), out.push_back(row[3 * x]);
          break;
        case kq48RGB:
          for (int c = 0; c < 3; ++c)
            out.push_back(reinterpret_cast<const uint16_t*>(row)[3 * x + c]);
          break;
        case kq1g:
          // The leftmost pixel is the top bit: x = 0 shifts by 7 and x = 7 by 0.
          out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
          break;
        // Other formats add no samples, so the result is empty for them.
        default:
          break;
      }
    }
  }
  return out;
}

TDicomDescription DescribeDicom(const std::vector<uint8_t>& Bytes) {
  TMemoryStream s;
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.Seek(0, soBeginning);
  TIOParamsVals params(nullptr);
  TProgressRec progress;
  TDicomReadContext c(s, progress);
  c.ReadHeader();
  c.ReadTags(params);
  // The fields are read after both calls on the context and are copied out before it is destroyed.
  return {c.PhotometricInterpretation, c.PlanarConfiguration};
}

// A smooth picture with some noise, so that JPEG stays within a small
// tolerance and RLE sees both runs and literals.
void Paint(TKQBitmap& b, int w, int h, TKQPixelFormat pf, uint32_t seed) {
  EXPECT_TRUE(b.Allocate(w, h, pf));
  // The standard fixes this generator's output, and no distribution is used, so a seed paints the
  // same picture on each platform.
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.Scanline(y));
    for (int x = 0; x < w; ++x) {
      const int flat = x < w / 3;  // a flat band for runs
      // For example x = 10, y = 2 gives 70 + 10 plus 0 to 2, so 80 to 82. In the flat band the
      // generator is not called for this value.
      const uint32_t v = flat ? 100 : (x * 7 + y * 5 + (rng() % 3)) & 0xFF;
      switch (pf) {
        case kq1g:
          // Both branches write the bit, so the result does not depend on what the fresh bitmap
          // held.
          if ((x + y + (rng() % 2)) % 3 == 0)
            row[x / 8] |= uint8_t(0x80 >> (x % 8));
          else
            row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
          break;
        case kq8g:
          row[x] = uint8_t(v);
          break;
        case kq16g:
          // The largest value is 255 * 251 + 199 = 64204, which still fits 16 bits.
          reinterpret_cast<uint16_t*>(row)[x] = uint16_t(flat ? 40000 : v * 251 + (rng() % 200));
          break;
        // Takes pf to be 24-bit colour. The flat band gets 100, 155 and 7, three different values,
        // so swapped channels show.
        default:
          row[3 * x] = uint8_t(v);
          row[3 * x + 1] = uint8_t(255 - v);
          row[3 * x + 2] = uint8_t(flat ? 7 : (v + y * 3) & 0xFF);
          break;
      }
    }
  }
}

// Each frame gets its own seed, so frames in the wrong order are noticed. The pointers in frames
// belong to owned and are valid as long as this object lives.
TPaintedFrames::TPaintedFrames(int Count, int w, int h, TKQPixelFormat pf, uint32_t Seed) {
  for (int i = 0; i < Count; ++i) {
    owned.push_back(std::make_unique<TKQBitmap>());
    Paint(*owned.back(), w, h, pf, Seed + static_cast<uint32_t>(i));
    frames.push_back(owned.back().get());
  }
}
// Defined here because the header only declares TKQBitmap, and deleting the owned bitmaps needs
// the complete type.
TPaintedFrames::~TPaintedFrames() = default;

void WriteFrames(TMemoryStream& s, TIOParamsVals& params, std::vector<TKQBitmap*> frames) {
  TProgressRec progress;
  bool aborting = false;
  progress.Aborting = &aborting;
  // The frame count is announced before the first frame is written. KQEndDICOMWrite takes over the
  // context, which must not be used after it.
  auto c = KQBeginDICOMWrite(s, params, static_cast<int32_t>(frames.size()), progress);
  for (TKQBitmap* b : frames) KQWriteDICOMImage(c.get(), b);
  KQEndDICOMWrite(std::move(c));
  EXPECT_FALSE(aborting);
}

void SetShape(TIOParamsVals& p, TKQBitmap& b) {
  const TKQPixelFormat pf = b.PixelFormat();
  p.SetBitsPerSample(pf == kq1g ? 1 : pf == kq16g ? 16 : 8);
  p.SetSamplesPerPixel(pf == kq24RGB ? 3 : 1);
  p.SetWidth(b.Width());
  p.SetHeight(b.Height());
}

// Copies the whole contents whatever the current position, so no seek is needed first.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

}  // namespace kqtest
