// libFuzzer target of the DICOM tag list's stream form: any bytes load (the
// list adding what it reads), then the list is copied and saved; a cut or
// lying stream raises the stream's read error, never a crash, deep
// recursion or an allocation beyond the bytes left.
#include <cstdint>

#include "core/streams.h"
#include "io/dicom_tags.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream s(data, static_cast<int64_t>(size));
  TKQDicomTags tags;
  try {
    tags.LoadFromStream(s);
  } catch (const EStreamError&) {
  }
  TKQDicomTags copy;
  copy.Assign(&tags);
  TMemoryStream out;
  copy.SaveToStream(out);
  for (int32_t i = 0; i < copy.Count(); ++i) copy.GetTagString(i);
  return 0;
}
