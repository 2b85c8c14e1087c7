// A scanner library with one grey scanner whose page is four lines of 16 dots, handed over 16
// bytes a read. It writes down each start, read and cancel, so that a test can see in which
// order the library called them (kq_standin_calls).

#include <sane/sane.h>

#include <cstring>
#include <string>

namespace {

std::string gCalls;
int gLeft = 0;  // bytes of the page still to read
int gHandle = 0;

const SANE_Device gDevice{"standin:0", "Stand-in", "grey", "flatbed scanner"};
const SANE_Device* gDevices[] = {&gDevice, nullptr};

}  // namespace

#define KQ_STANDIN extern "C" __attribute__((visibility("default")))

KQ_STANDIN const char* kq_standin_calls() {
  return gCalls.c_str();
}

KQ_STANDIN void kq_standin_forget() {
  gCalls.clear();
}

KQ_STANDIN SANE_Status sane_init(SANE_Int* Version, SANE_Auth_Callback) {
  if (Version) *Version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

KQ_STANDIN void sane_exit() {}

KQ_STANDIN SANE_Status sane_get_devices(const SANE_Device*** List, SANE_Bool) {
  *List = gDevices;
  return SANE_STATUS_GOOD;
}

KQ_STANDIN SANE_Status sane_open(SANE_String_Const Name, SANE_Handle* H) {
  if (std::strcmp(Name, gDevice.name) != 0) return SANE_STATUS_INVAL;
  *H = &gHandle;
  return SANE_STATUS_GOOD;
}

KQ_STANDIN void sane_close(SANE_Handle) {}

KQ_STANDIN const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle, SANE_Int) {
  return nullptr;
}

KQ_STANDIN SANE_Status sane_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) {
  return SANE_STATUS_UNSUPPORTED;
}

KQ_STANDIN SANE_Status sane_start(SANE_Handle) {
  gCalls += "start ";
  gLeft = 64;
  return SANE_STATUS_GOOD;
}

KQ_STANDIN SANE_Status sane_get_parameters(SANE_Handle, SANE_Parameters* P) {
  *P = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 16, 16, 4, 8};
  return SANE_STATUS_GOOD;
}

KQ_STANDIN SANE_Status sane_read(SANE_Handle, SANE_Byte* Data, SANE_Int Max, SANE_Int* Length) {
  gCalls += "read ";
  *Length = 0;
  if (gLeft <= 0) return SANE_STATUS_EOF;
  const int n = Max < 16 ? Max : 16;
  std::memset(Data, 0x80, static_cast<size_t>(n));
  gLeft -= n;
  *Length = n;
  return SANE_STATUS_GOOD;
}

KQ_STANDIN void sane_cancel(SANE_Handle) {
  gCalls += "cancel ";
  gLeft = 0;
}
