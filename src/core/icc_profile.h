#pragma once

// A colour profile of an image: its bytes and whether a transform from it
// was already applied. Transforms and the built-in profiles' bytes come
// with colour management.

#include <cstdint>
#include <vector>

#include "core/defs.h"
#include "platform/object.h"

class TKQICC : public TObject {
 public:
  bool IsValid() const { return !fRaw.empty() || fBuiltinSRGB; }
  const std::vector<uint8_t>& Raw() const { return fRaw; }
  void LoadFromBuffer(const void* Buffer, int32_t Length);
  // Marks the profile as the library's built-in sRGB profile.
  void LoadBuiltinSRGB();
  bool IsBuiltinSRGB() const { return fBuiltinSRGB; }
  void Clear();
  void Assign(const TKQICC* Source);
  // A transform from this profile was applied to the decoded pixels.
  bool IsApplied() const { return fApplied; }
  void FreeTransform() { fApplied = true; }

 private:
  std::vector<uint8_t> fRaw;
  bool fBuiltinSRGB = false;
  bool fApplied = false;
};

// Count pixels through Profile's transform to Dest profile (made on demand
// for kqcmsCMYK to kqcmsBGR); with Weights the result is blended as in
// CMYKRowToRGB. False (Dest untouched) without a transform. Defined with
// colour management (io/color_management.cpp), declared here so that the
// bitmap's rendering reaches it without including upwards.
bool CMYKRowToRGBWithProfile(const TCMYK* Source, TRGB* Dest, int32_t Count, const int32_t* Weights,
                             const TKQICC& Profile, const TKQICC& Dest_);
