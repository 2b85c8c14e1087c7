/*
 * Wraps the lcms2 colour engine: profiles are opened from memory or built in, two of them make a
 * transform, and the transform converts runs of pixels. The engine is a library bound at run time,
 * so the functions that make profiles with it first ask whether it is available and give null or
 * empty bytes if not. Built-in profiles can also be had as file bytes, which pass through
 * SaveToBytes to get a creation date from the program's own clock. The CMYK printer profile is
 * embedded data and does not need the engine.
 */
#include "platform/color_transform.h"

#include <lcms2.h>

#include <cstddef>
#include <ctime>
#include <utility>

#include "platform/bound_library.h"
#include "platform/time_now.h"

// The colour engine, bound when a profile or transform is first made.
namespace kqlcms {

KQ_BOUND_LIBRARY(Lcms, "liblcms2.so.2")

KQ_BOUND_FUNCTION(Lcms, cmsBuildGamma);
KQ_BOUND_FUNCTION(Lcms, cmsCreateRGBProfile);
KQ_BOUND_FUNCTION(Lcms, cmsCreateTransform);
KQ_BOUND_FUNCTION(Lcms, cmsCreate_sRGBProfile);
KQ_BOUND_FUNCTION(Lcms, cmsDoTransform);
KQ_BOUND_FUNCTION(Lcms, cmsGetColorSpace);
KQ_BOUND_FUNCTION(Lcms, cmsMLUalloc);
KQ_BOUND_FUNCTION(Lcms, cmsMLUsetASCII);
KQ_BOUND_FUNCTION(Lcms, cmsOpenProfileFromMem);
KQ_BOUND_FUNCTION(Lcms, cmsSaveProfileToMem);
KQ_BOUND_FUNCTION(Lcms, cmsSetProfileVersion);
KQ_BOUND_FUNCTION(Lcms, cmsWhitePointFromTemp);
KQ_BOUND_FUNCTION(Lcms, cmsWriteTag);
KQ_BOUND_RELEASE(Lcms, cmsCloseProfile);
KQ_BOUND_RELEASE(Lcms, cmsDeleteTransform);
KQ_BOUND_RELEASE(Lcms, cmsFreeToneCurve);
KQ_BOUND_RELEASE(Lcms, cmsMLUfree);

}  // namespace kqlcms

// Owns the engine's handle and closes it on destruction, including when a factory gives up after
// creating the Impl. Copying one would close the same handle twice.
struct TKQCmsProfile::Impl {
  cmsHPROFILE handle = nullptr;
  ~Impl() {
    if (handle) kqlcms::cmsCloseProfile(handle);
  }
};

namespace {

cmsUInt32Number FormatterOf(TKQCmsPixelLayout Layout) {
  switch (Layout) {
    case kqplRGB8:
      return TYPE_RGB_8;
    case kqplBGR8:
      return TYPE_BGR_8;
    case kqplCMYK8Inverted:
      return TYPE_CMYK_8_REV;
    case kqplCMYK8Skip2:
      // Four ink bytes followed by two extra bytes that are not read as colour, so a pixel takes 6
      // bytes.
      return TYPE_CMYK_8 | EXTRA_SH(2);
    case kqplLab8:
      return TYPE_Lab_8;
    case kqplGray8:
      return TYPE_GRAY_8;
    case kqplRGB16:
      return TYPE_RGB_16;
    case kqplRGB16Swapped:
      return TYPE_RGB_16_SE;
    case kqplYCbCr8:
      return TYPE_YCbCr_8;
  }
  return 0;
}

// Must agree with FormatterOf: a new layout that is not RGB needs its own case here, or the
// default makes Create compare it with RGB.
cmsColorSpaceSignature SpaceOf(TKQCmsPixelLayout Layout) {
  switch (Layout) {
    case kqplCMYK8Inverted:
    case kqplCMYK8Skip2:
      return cmsSigCmykData;
    case kqplLab8:
      return cmsSigLabData;
    case kqplGray8:
      return cmsSigGrayData;
    case kqplYCbCr8:
      return cmsSigYCbCrData;
    default:
      return cmsSigRgbData;
  }
}

// The header's creation date (UTC, six big-endian 16-bit numbers at byte 24) from our own
// clock: the engine stamps the wall clock when it makes a profile, and a file that embeds the
// profile would change with every save however still the clock was held. No profile ID is
// written, so nothing else covers these bytes.
void StampCreationDate(std::vector<uint8_t>& Bytes) {
  // 128 bytes is the size of an ICC header. The test also lets the empty result of a failed save
  // through untouched.
  if (Bytes.size() < 128) return;
  const std::time_t now = static_cast<std::time_t>(KQTimeNow());
  std::tm utc{};
  if (!gmtime_r(&now, &utc)) return;
  const int fields[6] = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                         utc.tm_hour,        utc.tm_min,     utc.tm_sec};
  // High byte first: the year 2024 is 0x07E8, so byte 24 gets 07 and byte 25 gets E8.
  for (int i = 0; i < 6; ++i) {
    Bytes[24 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    Bytes[25 + 2 * i] = static_cast<uint8_t>(fields[i]);
  }
}

// Takes over the profile and closes it whether or not saving works, so callers must not use the
// handle afterwards. A null profile gives empty bytes.
std::vector<uint8_t> SaveToBytes(cmsHPROFILE profile) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only asks for the size; the second fills the buffer. A
  // failure in either leaves the result empty.
  if (profile && kqlcms::cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!kqlcms::cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) kqlcms::cmsCloseProfile(profile);
  StampCreationDate(bytes);
  return bytes;
}

}  // namespace

TKQCmsProfile::TKQCmsProfile(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}
TKQCmsProfile::~TKQCmsProfile() = default;

std::unique_ptr<TKQCmsProfile> TKQCmsProfile::FromMemory(const void* Data, size_t Length) {
  // Anything shorter than an ICC header cannot be a profile, and the upper limit keeps the cast to
  // the engine's 32-bit length from cutting the size.
  if (!Data || Length < 128 || Length > 0xFFFFFFFFu || !kqlcms::Lcms().Available()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->handle = kqlcms::cmsOpenProfileFromMem(Data, static_cast<cmsUInt32Number>(Length));
  if (!impl->handle) return nullptr;
  return std::unique_ptr<TKQCmsProfile>(new TKQCmsProfile(std::move(impl)));
}

std::unique_ptr<TKQCmsProfile> TKQCmsProfile::SRGB() {
  if (!kqlcms::Lcms().Available()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->handle = kqlcms::cmsCreate_sRGBProfile();
  if (!impl->handle) return nullptr;
  return std::unique_ptr<TKQCmsProfile>(new TKQCmsProfile(std::move(impl)));
}

std::string TKQCmsProfile::ColorSpace() const {
  const cmsUInt32Number sig = kqlcms::cmsGetColorSpace(fImpl->handle);
  std::string s(4, ' ');
  // The signature packs four characters, the highest byte first: 0x52474220 becomes "RGB " with
  // its trailing space.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((sig >> (24 - 8 * i)) & 0xFF);
  return s;
}

TKQCmsTransform::TKQCmsTransform(void* handle) : fHandle(handle) {}
TKQCmsTransform::~TKQCmsTransform() {
  kqlcms::cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fHandle));
}

std::unique_ptr<TKQCmsTransform> TKQCmsTransform::Create(const TKQCmsProfile& Source,
                                                         TKQCmsPixelLayout SourceLayout,
                                                         const TKQCmsProfile& Dest,
                                                         TKQCmsPixelLayout DestLayout) {
  cmsHPROFILE src = Source.impl()->handle;
  cmsHPROFILE dst = Dest.impl()->handle;
  // The engine asserts agreement of layout and profile; check it first so a
  // mismatch is a plain refusal.
  if (kqlcms::cmsGetColorSpace(src) != SpaceOf(SourceLayout) ||
      kqlcms::cmsGetColorSpace(dst) != SpaceOf(DestLayout))
    return nullptr;
  // No one-pixel cache: the transform is shared between threads.
  cmsHTRANSFORM t =
      kqlcms::cmsCreateTransform(src, FormatterOf(SourceLayout), dst, FormatterOf(DestLayout),
                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (!t) return nullptr;
  return std::unique_ptr<TKQCmsTransform>(new TKQCmsTransform(t));
}

// Count is in pixels, not bytes: with kqplRGB8 input, 10 pixels read 30 bytes. Zero or less does
// nothing, which also keeps a negative number from becoming a huge unsigned one.
void TKQCmsTransform::Apply(const void* Input, void* Output, int32_t Count) const {
  if (Count > 0)
    kqlcms::cmsDoTransform(static_cast<cmsHTRANSFORM>(fHandle), Input, Output,
                           static_cast<cmsUInt32Number>(Count));
}

std::vector<uint8_t> KQCmsAdobeRGB1998ProfileBytes() {
  if (!kqlcms::Lcms().Available()) return {};
  cmsCIExyY white;
  kqlcms::cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  // 563 / 256 is 2.19921875, the exact gamma of Adobe RGB (1998), not a rounded 2.2.
  cmsToneCurve* gamma = kqlcms::cmsBuildGamma(nullptr, 563.0 / 256.0);
  // All three channels share one curve, so it is freed once, and only after the profile has been
  // built from it.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = kqlcms::cmsCreateRGBProfile(&white, &primaries, curves);
  kqlcms::cmsFreeToneCurve(gamma);
  if (p) {
    kqlcms::cmsSetProfileVersion(p, 2.1);
    cmsMLU* desc = kqlcms::cmsMLUalloc(nullptr, 1);
    kqlcms::cmsMLUsetASCII(desc, "en", "US", "Adobe RGB (1998) compatible");
    kqlcms::cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    kqlcms::cmsMLUfree(desc);
  }
  return SaveToBytes(p);
}

std::vector<uint8_t> KQCmsSRGBProfileBytes() {
  if (!kqlcms::Lcms().Available()) return {};
  return SaveToBytes(kqlcms::cmsCreate_sRGBProfile());
}

// The bytes of src/platform/profiles/coated_press_cmyk.icc, embedded by the build.
namespace kq_cmyk_profile {
extern const unsigned char kBytes[];
extern const std::size_t kSize;
}  // namespace kq_cmyk_profile

std::vector<uint8_t> KQCmsCMYKPrinterProfileBytes() {
  // Copies the embedded bytes as they are; no creation date is stamped on them.
  return std::vector<uint8_t>(kq_cmyk_profile::kBytes,
                              kq_cmyk_profile::kBytes + kq_cmyk_profile::kSize);
}
