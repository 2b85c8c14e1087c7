// libFuzzer target of the TIFF directory reader: the header, the walk to
// each of the first pages, every accessor on every entry, and the tags
// object with its EXIF and GPS sub-directories; never a crash, a hang or an
// allocation beyond the input's size.
#include <cstdint>
#include <vector>

#include "core/streams.h"
#include "io/tiff_ifd.h"

namespace {

void ReadEveryEntry(const TKQTIFFIFDReader& r) {
  for (int32_t i = 0; i < r.NumTags; ++i) {
    const uint16_t tag = r.Entries()[static_cast<size_t>(i)].IdTag;
    const int64_t n = r.GetDataNum(i);
    r.GetDataType(i);
    r.GetDataPos(i);
    r.GetDataLengthInBytes(i);
    for (const int64_t k : {int64_t(0), int64_t(1), n - 1, n, int64_t(-1)}) r.GetItem(i, k);
    r.ReadInteger(tag, n - 1, 0);
    r.ReadRational(tag, 0, 0);
    std::vector<int64_t> values;
    r.ReadArrayIntegers(values, tag);
    r.ReadRawDataAsArrayOfByte(tag);
    int32_t size = 0;
    r.ReadRawData(tag, size);
    r.ReadString(tag, false);
    r.ReadString(tag, true);
    r.ReadWideString(tag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TKQTIFFIFDReader r;
  int64_t first = 0;
  if (KQReadTIFFHeader(stream, r, first)) {
    int32_t pages = 0;
    for (int32_t page = 0; page < 4; ++page) {
      if (r.ReadIFD(page, first, pages)) ReadEveryEntry(r);
      if (page + 1 >= pages) break;
    }
  }
  stream.SetPosition(0);
  const auto tags = TKQTIFTagsReader::CreateFromStream(stream, 0);
  for (const uint16_t sub : {34665, 34853}) {
    const auto dir = TKQTIFTagsReader::CreateFromIFD(*tags, sub);
    ReadEveryEntry(dir->IFD());
    const auto interop = TKQTIFTagsReader::CreateFromIFD(*dir, 40965);
    ReadEveryEntry(interop->IFD());
  }
  return 0;
}
