/*
 * Holds a colour profile either as raw bytes in fRaw or as the built-in sRGB flag, and records in
 * fUsable whether the colour library can open it. Loading clears the old state first, then stores
 * the new data and validates it. Streams carry the bytes bare or behind a 4-byte length, chosen by
 * StandardICC, which must match between saving and loading.
 */
#include "core/icc_profile.h"

#include <algorithm>
#include <utility>

#include "core/streams.h"
#include "platform/color_transform.h"
#include "platform/stream.h"

void TKQICC::LoadFromBuffer(const void* Buffer, int32_t Length) {
  Clear();
  if (Buffer && Length > 0) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    // Copies the bytes, so the caller keeps ownership of its buffer.
    fRaw.assign(p, p + Length);
  }
  Validate();
}

void TKQICC::Validate() {
  // The opened profile is only compared with null, not kept; run this after each change to fRaw or
  // fBuiltinSRGB.
  fUsable = fBuiltinSRGB ? TKQCmsProfile::SRGB() != nullptr
                         : TKQCmsProfile::FromMemory(fRaw.data(), fRaw.size()) != nullptr;
}

void TKQICC::LoadBuiltinSRGB() {
  Clear();
  // fRaw stays empty in this state; SaveToStream fetches the sRGB bytes when it needs them.
  fBuiltinSRGB = true;
  Validate();
}

void TKQICC::Clear() {
  fRaw.clear();
  fBuiltinSRGB = false;
  fUsable = false;
  fApplied = false;
}

void TKQICC::Swap(TKQICC& Other) noexcept {
  fRaw.swap(Other.fRaw);
  std::swap(fBuiltinSRGB, Other.fBuiltinSRGB);
  std::swap(fUsable, Other.fUsable);
  std::swap(fApplied, Other.fApplied);
}

void TKQICC::Assign(const TKQICC* Source) {
  if (!Source || Source == this) return;
  fRaw = Source->fRaw;
  fBuiltinSRGB = Source->fBuiltinSRGB;
  fUsable = Source->fUsable;
  fApplied = Source->fApplied;
}

void TKQICC::SaveToStream(TStream& Stream, bool StandardICC) const {
  const std::vector<uint8_t> srgb = fBuiltinSRGB ? KQCmsSRGBProfileBytes() : std::vector<uint8_t>();
  // Refers to one of the two vectors without copying, so srgb has to be a named local that lives
  // until the write.
  const std::vector<uint8_t>& bytes = fBuiltinSRGB ? srgb : fRaw;
  if (!StandardICC) {
    const int32_t n = static_cast<int32_t>(bytes.size());
    // Written even for an empty profile, as a zero, because LoadFromStream expects the length
    // first.
    Stream.WriteBuffer(&n, 4);
  }
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TKQICC::LoadFromStream(TStream& Stream, bool StandardICC) {
  Clear();
  const int64_t left = std::max<int64_t>(Stream.Size() - Stream.Position(), 0);
  int64_t n = left;
  if (!StandardICC) {
    int32_t stored = 0;
    Stream.ReadBuffer(&stored, 4);
    // left was taken before the length was read, hence the 4: with 100 bytes left, at most 96 can
    // be profile data. Checking before the allocation keeps a bad length from reserving memory.
    if (stored < 0 || stored > left - 4) throw EReadError("Stream read error");
    n = stored;
  }
  // An empty profile is no error; the object stays cleared and not usable.
  if (n <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  Stream.ReadBuffer(bytes.data(), n);
  // Moved in only after a full read, so a failed read leaves the object empty.
  fRaw = std::move(bytes);
  Validate();
}

void TKQICC::LoadFromFile(const std::string& FileName) {
  TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file, true);
}

void TKQICC::Assign_AdobeRGB1998() {
  // Built on the first call and reused by later ones.
  static const std::vector<uint8_t> bytes = KQCmsAdobeRGB1998ProfileBytes();
  LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TKQICC::Assign_CMYKProfile() {
  static const std::vector<uint8_t> bytes = KQCmsCMYKPrinterProfileBytes();
  LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TKQICC::Assign_LabProfile(double, double, double) {
  Clear();
}

void TKQICC::Assign_LabProfileFromTemp(int32_t) {
  Clear();
}
