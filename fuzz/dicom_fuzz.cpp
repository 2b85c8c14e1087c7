// libFuzzer target of the DICOM reader: any bytes read as a file or a bare
// data set, in full and as a preview, and a tag list that reads written
// back with one small frame; never a crash, a hang or an oversized
// allocation (the writer may refuse a tag list with its exception).
#include <cstdint>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool dictionary = (KQSetDicomDictionary(KQFindDICOMDictionaryEntry), true);
  (void)dictionary;
  for (int preview = 0; preview < 2; ++preview) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeDICOM(stream, params, &bitmap, progress, preview == 1);
    if (preview == 0) continue;
    TKQBitmap frame;
    if (!frame.Allocate(3, 2, kq8g)) continue;
    params.SetBitsPerSample(8);
    params.SetSamplesPerPixel(1);
    params.SetWidth(3);
    params.SetHeight(2);
    params.SetDICOM_Range(kqdrAdjust);
    TMemoryStream out;
    TProgressRec w;
    bool writeAbort = false;
    w.Aborting = &writeAbort;
    try {
      auto c = KQBeginDICOMWrite(out, params, 1, w);
      KQWriteDICOMImage(c.get(), &frame);
      KQEndDICOMWrite(std::move(c));
    } catch (const EKQException&) {
    }
  }
  return 0;
}
