// libFuzzer target of the scanner capability container readers (what a data
// source hands back for a capability): the first two bytes are the container
// type, the rest is the container's block. Every reader must stay inside it.
#include <cstdint>
#include <cstring>
#include <string>

#include "acquire/twain_caps.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TW_CAPABILITY cap{ICAP_XRESOLUTION, 0, nullptr};
  std::memcpy(&cap.ConType, data, 2);
  cap.hContainer = GlobalAlloc(GMEM_MOVEABLE, size - 2);
  if (!cap.hContainer) return 0;
  if (size > 2) std::memcpy(GlobalLock(cap.hContainer), data + 2, size - 2);
  GlobalUnlock(cap.hContainer);
  TW_UINT32 item = 0;
  KQTW_OneValueItem(cap, item);
  TKQDoubleList d;
  KQTW_ContainerToDoubleList(cap, ICAP_XRESOLUTION, &d);
  KQTW_ContainerToDoubleList(cap, ICAP_CONTRAST, &d);
  TKQIntegerList i;
  KQTW_ContainerToIntegerList(cap, &i);
  std::string text;
  KQTwainReadContainerText(cap, text);
  for (int bytes : {0, 1, 2, 4, 3}) {
    TKQTwainContainer c;
    KQTwainReadContainer(cap, bytes, c);
  }
  GlobalFree(cap.hContainer);
  return 0;
}
