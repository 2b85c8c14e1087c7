// libFuzzer target of the formatted-text clipboard block: any bytes give at
// most the characters whose records lie inside the block, and the editor
// takes them (references, counts, clean-up) without a crash.
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "vector/text_control.h"
#include "vector/text_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  std::vector<TKQCharInfo> formats;
  KQReadTextMemoBlock(data, size, text, formats);
  const size_t n = text.size();
  if (formats.size() != n) std::abort();
  if (n > 0 && 2 * n + 2 + kKQCharInfoSize * n > size) std::abort();
  TKQTextControl control(nullptr);
  control.SetText(text);
  control.TextFormat() = formats;
  control.TextFormatRef().resize(text.size());
  std::iota(control.TextFormatRef().begin(), control.TextFormatRef().end(), 0);
  control.Init();
  control.RemoveUnreferenced();
  for (const TKQCharInfo& f : control.TextFormat())
    if (f.refcount <= 0 || f.align > kqjJustify || f.brushStyle > bsDiagCross) std::abort();
  return 0;
}
