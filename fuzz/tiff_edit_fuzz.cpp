// libFuzzer target of the TIFF page editors: any bytes as a TIFF stream
// whose pages are counted, from which a page is deleted (at the index the
// first byte gives), into which a small page is inserted there and whose
// page there receives EXIF tags; never a crash, a hang or an allocation
// beyond the input's size.
#include <cstdint>

#include "codecs/codec_rows.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (KQRegisterBuiltinCodecs(), true);
  (void)registered;
  const int32_t index = size ? data[0] % 4 : 0;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.Seek(0, soBeginning);
  KQTIFFPageCount(s);
  KQDeleteTIFFPages(s, {index, index + 1});
  s.Seek(0, soBeginning);

  TKQBitmap page(5, 4, kq24RGB);
  for (int y = 0; y < 4; ++y) {
    auto* row = static_cast<TRGB*>(page.GetScanline(y));
    for (int x = 0; x < 5; ++x) row[x] = TRGB{uint8_t(x * 50), uint8_t(y * 60), 7};
  }
  TIOParamsVals params(nullptr);
  params.SetTIFF_ImageIndex(index);
  params.SetTIFF_Compression(ioTIFF_LZW);
  params.SetTIFF_LZWCompFunc(KQTIFFLZWCompress);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  KQEncodeTIFF(s, true, &page, params, progress);
  s.Seek(0, soBeginning);
  KQTIFFPageCount(s);

  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Make("Maker");
  params.SetEXIF_GPSVersionID("2.2");
  TMemoryStream out;
  s.Seek(0, soBeginning);
  KQCopyEXIFToTIFF(s, out, params, index);
  return 0;
}
