#pragma once

// ICC profiles and colour transforms between pixel rows, over the colour
// management engine. Nothing of the engine shows here: profiles and
// transforms are opaque objects. A transform may be used from several
// threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The row layouts a transform reads or writes (one byte per channel unless said).
enum TKQCmsPixelLayout : int {
  kqplRGB8,           // red, green, blue
  kqplBGR8,           // blue, green, red
  kqplCMYK8Inverted,  // cyan, magenta, yellow, black; 255 = no ink
  kqplCMYK8Skip2,     // four ink amounts (0 = no ink), then 2 bytes skipped
  kqplLab8,           // L 0..255 for 0..100, a and b offset by 128
  kqplGray8,
  kqplRGB16,         // machine-order 16-bit words
  kqplRGB16Swapped,  // byte-swapped 16-bit words
  kqplYCbCr8,
};

class TKQCmsProfile {
 public:
  ~TKQCmsProfile();
  TKQCmsProfile(const TKQCmsProfile&) = delete;
  TKQCmsProfile& operator=(const TKQCmsProfile&) = delete;

  // nullptr when the bytes are not a profile the engine can use.
  static std::unique_ptr<TKQCmsProfile> FromMemory(const void* Data, size_t Length);
  static std::unique_ptr<TKQCmsProfile> SRGB();
  // The four-character data colour space of the header ("RGB ", "CMYK", ...).
  std::string ColorSpace() const;

  struct Impl;
  Impl* impl() const { return fImpl.get(); }

 private:
  explicit TKQCmsProfile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> fImpl;
};

class TKQCmsTransform {
 public:
  ~TKQCmsTransform();
  TKQCmsTransform(const TKQCmsTransform&) = delete;
  TKQCmsTransform& operator=(const TKQCmsTransform&) = delete;

  // Perceptual intent, the engine's default precision. nullptr when the
  // layouts do not fit the profiles' colour spaces or the engine refuses.
  static std::unique_ptr<TKQCmsTransform> Create(const TKQCmsProfile& Source,
                                                 TKQCmsPixelLayout SourceLayout,
                                                 const TKQCmsProfile& Dest,
                                                 TKQCmsPixelLayout DestLayout);
  // Count pixels from Input to Output (the rows must not overlap unless equal
  // in layout size).
  void Apply(const void* Input, void* Output, int32_t Count) const;

 private:
  explicit TKQCmsTransform(void* handle);
  void* fHandle;
};

// A display-class Adobe RGB (1998) profile built by the engine (D65 white,
// the Adobe primaries, gamma 563/256), as ICC bytes.
std::vector<uint8_t> KQCmsAdobeRGB1998ProfileBytes();
// The library's CMYK printer profile, as ICC bytes (with or without the
// engine): sheet-fed offset on coated art paper, characterised from the
// press's published measurements (scripts/make_cmyk_profile); tables both
// ways, Lab connection space, version 2.
std::vector<uint8_t> KQCmsCMYKPrinterProfileBytes();
// The engine's sRGB profile as ICC bytes.
std::vector<uint8_t> KQCmsSRGBProfileBytes();
