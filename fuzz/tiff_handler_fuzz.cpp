// libFuzzer target of the TIFF document editor: any bytes read as a
// document, every tag of every page read, a page moved, deleted and copied,
// and the document written and read back; never a crash, a hang or an
// allocation beyond twice the input's size.
#include <cstdint>

#include "core/streams.h"
#include "io/tiff_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream in(data, static_cast<int64_t>(size));
  TKQTIFFHandler doc;
  if (!doc.ReadStream(in)) return 0;
  for (int32_t p = 0; p < doc.GetPagesCount(); ++p)
    for (int32_t t = 0; t < doc.GetTagsCount(p); ++t) {
      doc.GetValue(p, t, 0);
      doc.GetValue(p, t, doc.GetTagLength(p, t) - 1);
      doc.GetString(p, t);
      doc.GetValueRAW(p, t, 0);
    }
  if (doc.GetPagesCount() > 1) {
    doc.MovePage(0, doc.GetPagesCount() - 1);
    doc.InsertPage(0, doc, 1);
    doc.DeletePage(1);
  }
  TMemoryStream out;
  if (!doc.WriteStream(out)) return 0;
  out.Seek(0, soBeginning);
  TKQTIFFHandler back(out);
  TMemoryStream again;
  back.WriteStream(again, 0);
  return 0;
}
