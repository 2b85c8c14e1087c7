#include "core/icc_profile.h"

void TKQICC::LoadFromBuffer(const void* Buffer, int32_t Length) {
  Clear();
  if (Buffer && Length > 0) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    fRaw.assign(p, p + Length);
  }
}

void TKQICC::LoadBuiltinSRGB() {
  Clear();
  fBuiltinSRGB = true;
}

void TKQICC::Clear() {
  fRaw.clear();
  fBuiltinSRGB = false;
  fApplied = false;
}

void TKQICC::Assign(const TKQICC* Source) {
  if (!Source || Source == this) return;
  fRaw = Source->fRaw;
  fBuiltinSRGB = Source->fBuiltinSRGB;
  fApplied = Source->fApplied;
}
