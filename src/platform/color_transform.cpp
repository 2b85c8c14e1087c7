#include "platform/color_transform.h"

#include <lcms2.h>

struct TKQCmsProfile::Impl {
  cmsHPROFILE handle = nullptr;
  ~Impl() {
    if (handle) cmsCloseProfile(handle);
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

std::vector<uint8_t> SaveToBytes(cmsHPROFILE profile) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

TKQCmsProfile::TKQCmsProfile(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}
TKQCmsProfile::~TKQCmsProfile() = default;

std::unique_ptr<TKQCmsProfile> TKQCmsProfile::FromMemory(const void* Data, size_t Length) {
  if (!Data || Length < 128 || Length > 0xFFFFFFFFu) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->handle = cmsOpenProfileFromMem(Data, static_cast<cmsUInt32Number>(Length));
  if (!impl->handle) return nullptr;
  return std::unique_ptr<TKQCmsProfile>(new TKQCmsProfile(std::move(impl)));
}

std::unique_ptr<TKQCmsProfile> TKQCmsProfile::SRGB() {
  auto impl = std::make_unique<Impl>();
  impl->handle = cmsCreate_sRGBProfile();
  if (!impl->handle) return nullptr;
  return std::unique_ptr<TKQCmsProfile>(new TKQCmsProfile(std::move(impl)));
}

std::string TKQCmsProfile::ColorSpace() const {
  const cmsUInt32Number sig = cmsGetColorSpace(fImpl->handle);
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((sig >> (24 - 8 * i)) & 0xFF);
  return s;
}

TKQCmsTransform::TKQCmsTransform(void* handle) : fHandle(handle) {}
TKQCmsTransform::~TKQCmsTransform() {
  cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fHandle));
}

std::unique_ptr<TKQCmsTransform> TKQCmsTransform::Create(const TKQCmsProfile& Source,
                                                         TKQCmsPixelLayout SourceLayout,
                                                         const TKQCmsProfile& Dest,
                                                         TKQCmsPixelLayout DestLayout) {
  cmsHPROFILE src = Source.impl()->handle;
  cmsHPROFILE dst = Dest.impl()->handle;
  // The engine asserts agreement of layout and profile; check it first so a
  // mismatch is a plain refusal.
  if (cmsGetColorSpace(src) != SpaceOf(SourceLayout) ||
      cmsGetColorSpace(dst) != SpaceOf(DestLayout))
    return nullptr;
  // No one-pixel cache: the transform is shared between threads.
  cmsHTRANSFORM t = cmsCreateTransform(src, FormatterOf(SourceLayout), dst, FormatterOf(DestLayout),
                                       INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (!t) return nullptr;
  return std::unique_ptr<TKQCmsTransform>(new TKQCmsTransform(t));
}

void TKQCmsTransform::Apply(const void* Input, void* Output, int32_t Count) const {
  if (Count > 0)
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fHandle), Input, Output,
                   static_cast<cmsUInt32Number>(Count));
}

std::vector<uint8_t> KQCmsAdobeRGB1998ProfileBytes() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  if (p) {
    cmsSetProfileVersion(p, 2.1);
    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Adobe RGB (1998) compatible");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
  }
  return SaveToBytes(p);
}

std::vector<uint8_t> KQCmsSRGBProfileBytes() {
  return SaveToBytes(cmsCreate_sRGBProfile());
}
