#pragma once

// A colour profile of an image: its bytes and whether a transform from it
// was already applied. Transforms and the built-in profiles' bytes come
// with colour management.

#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "platform/object.h"

class TStream;
class TKQBaseBitmap;
class TKQBitmap;

class KQ_API TKQICC : public TObject {
 public:
  // True when the colour engine opens the profile: bytes it refuses are kept
  // (and saved) but never taken for a profile.
  bool IsValid() const { return fUsable; }
  const std::vector<uint8_t>& Raw() const { return fRaw; }
  int32_t RawLength() const { return static_cast<int32_t>(fRaw.size()); }
  void LoadFromBuffer(const void* Buffer, int32_t Length);
  // Marks the profile as the library's built-in sRGB profile.
  void LoadBuiltinSRGB();
  bool IsBuiltinSRGB() const { return fBuiltinSRGB; }
  void Clear();
  void Assign(const TKQICC* Source);
  // Exchanges the two profiles' contents; allocates nothing.
  void Swap(TKQICC& Other) noexcept;

  // StandardICC: the profile's bytes alone (the rest of the stream);
  // otherwise a 32-bit little-endian length, then the bytes. The built-in
  // sRGB profile is written as the engine's sRGB bytes, so it survives.
  void SaveToStream(TStream& Stream, bool StandardICC) const;
  // Clears first. StandardICC: every byte from the position to the end;
  // otherwise the length-prefixed form. EReadError when the stream ends
  // before the stored length (nothing is allocated beyond what it holds).
  void LoadFromStream(TStream& Stream, bool StandardICC);
  // The whole file as a profile; the file's errors reach the caller.
  void LoadFromFile(const std::string& FileName);

  // The built-in profiles.
  void Assign_sRGBProfile() { LoadBuiltinSRGB(); }
  void Assign_AdobeRGB1998();
  // The library's coated-paper CMYK printer profile (made by the colour
  // engine; none without it).
  void Assign_CMYKProfile();
  // Synthetic profiles are not built: each leaves the object without a profile.
  void Assign_LabProfile(double WhitePoint_x, double WhitePoint_y, double WhitePoint_Y_);
  void Assign_LabProfileFromTemp(int32_t TempK);
  void Assign_LabProfileD50() { Clear(); }
  void Assign_XYZProfile() { Clear(); }
  // A transform from this profile was applied to the decoded pixels.
  bool IsApplied() const { return fApplied; }
  void FreeTransform() { fApplied = true; }

  // Transforms from this profile to Destination (io/color_management.cpp).
  // The engine keeps one transform per profile pair and row layouts, with
  // the perceptual intent: Intent and Flags are accepted and not used.
  bool InitTransform(const TKQICC* Destination, TKQColorSpace InputFormat,
                     TKQColorSpace OutputFormat, int32_t Intent, int32_t Flags) const;
  bool IsTransforming() const;
  bool CheckTransform(TKQColorSpace InputFormat) const;
  // One row of ImageWidth pixels.
  bool Transform(const TKQICC* Destination, TKQColorSpace InputFormat, TKQColorSpace OutputFormat,
                 int32_t Intent, int32_t Flags, const void* InputBuffer, void* OutputBuffer,
                 int32_t ImageWidth) const;
  // DestinationBitmap takes SourceBitmap's size (its own pixel format kept)
  // and gets every row transformed, stopping at the first row that fails;
  // the answer is that of the last row, false without rows.
  bool Apply(TKQBaseBitmap* SourceBitmap, TKQColorSpace SourceFormat,
             TKQBaseBitmap* DestinationBitmap, TKQColorSpace DestinationFormat,
             const TKQICC* DestinationProfile, int32_t Intent, int32_t Flags) const;
  // The same in place: each row is written back at its own address.
  bool Apply2(TKQBaseBitmap* Bitmap, TKQColorSpace SourceFormat, TKQColorSpace DestinationFormat,
              const TKQICC* DestinationProfile, int32_t Intent, int32_t Flags) const;
  // The whole bitmap into DestPixelFormat under DestProfile; marks this
  // profile applied. False, bitmap untouched, when it cannot be done.
  bool ConvertBitmap(TKQBitmap* Bitmap, TKQPixelFormat DestPixelFormat, const TKQICC* DestProfile);

 private:
  // Asks the engine whether it opens the bytes held now.
  void Validate();

  std::vector<uint8_t> fRaw;
  bool fBuiltinSRGB = false;
  bool fUsable = false;
  bool fApplied = false;
};

// Count pixels through Profile's transform to Dest profile (made on demand
// for kqcmsCMYK to kqcmsBGR); with Weights the result is blended as in
// CMYKRowToRGB. False (Dest untouched) without a transform. Defined with
// colour management (io/color_management.cpp), declared here so that the
// bitmap's rendering reaches it without including upwards.
KQ_API bool CMYKRowToRGBWithProfile(const TCMYK* Source, TRGB* Dest, int32_t Count, const int32_t* Weights,
                             const TKQICC& Profile, const TKQICC& Dest_);
