// libFuzzer target of the processing dialog's parameter record: any bytes
// load (fields the record does not reach keep their values), never a crash.
#include <cstdint>

#include "core/streams.h"
#include "proc/proc_dialog_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TIPDialogParams params;
  params.LoadFromStream(stream);
  // What was loaded writes out again.
  TMemoryStream out;
  params.SaveToStream(out);
  return 0;
}
