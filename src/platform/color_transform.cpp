#include "platform/color_transform.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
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
KQ_BOUND_FUNCTION(Lcms, cmsCreateProfilePlaceholder);
KQ_BOUND_FUNCTION(Lcms, cmsSetDeviceClass);
KQ_BOUND_FUNCTION(Lcms, cmsSetColorSpace);
KQ_BOUND_FUNCTION(Lcms, cmsSetPCS);
KQ_BOUND_FUNCTION(Lcms, cmsPipelineAlloc);
KQ_BOUND_FUNCTION(Lcms, cmsPipelineInsertStage);
KQ_BOUND_FUNCTION(Lcms, cmsStageAllocCLut16bit);
KQ_BOUND_FUNCTION(Lcms, cmsStageAllocToneCurves);
KQ_BOUND_FUNCTION(Lcms, cmsStageSampleCLut16bit);
KQ_BOUND_RELEASE(Lcms, cmsCloseProfile);
KQ_BOUND_RELEASE(Lcms, cmsDeleteTransform);
KQ_BOUND_RELEASE(Lcms, cmsFreeToneCurve);
KQ_BOUND_RELEASE(Lcms, cmsMLUfree);
KQ_BOUND_RELEASE(Lcms, cmsPipelineFree);
KQ_BOUND_RELEASE(Lcms, cmsStageFree);

}  // namespace kqlcms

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

// The header's creation date (UTC, six big-endian 16-bit numbers at byte 24) from our own
// clock: the engine stamps the wall clock when it makes a profile, and a file that embeds the
// profile would change with every save however still the clock was held. No profile ID is
// written, so nothing else covers these bytes.
void StampCreationDate(std::vector<uint8_t>& Bytes) {
  if (Bytes.size() < 128) return;
  const std::time_t now = static_cast<std::time_t>(KQTimeNow());
  std::tm utc{};
  if (!gmtime_r(&now, &utc)) return;
  const int fields[6] = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                         utc.tm_hour,        utc.tm_min,     utc.tm_sec};
  for (int i = 0; i < 6; ++i) {
    Bytes[24 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    Bytes[25 + 2 * i] = static_cast<uint8_t>(fields[i]);
  }
}

std::vector<uint8_t> SaveToBytes(cmsHPROFILE profile) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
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
  cmsHTRANSFORM t = kqlcms::cmsCreateTransform(src, FormatterOf(SourceLayout), dst, FormatterOf(DestLayout),
                                       INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (!t) return nullptr;
  return std::unique_ptr<TKQCmsTransform>(new TKQCmsTransform(t));
}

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
  cmsToneCurve* gamma = kqlcms::cmsBuildGamma(nullptr, 563.0 / 256.0);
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

// ---------------------------------------------------------------- the CMYK printer profile

namespace {

// A coated-paper press by a density model: each ink (after a dot gain of
// 15 % at mid tone) adds its solid densities in the red, green and blue
// bands; band reflectances relative to the paper are linear RGB, seen
// through the D50-adapted sRGB primaries. The separation inverts the model
// with a grey-component black.
struct TPress {
  // Solid densities: rows are the bands, columns cyan, magenta, yellow.
  static constexpr double kInk[3][3] = {{1.45, 0.12, 0.02}, {0.55, 1.40, 0.10}, {0.25, 0.65, 1.05}};
  static constexpr double kBlack[3] = {1.75, 1.75, 1.70};
  static constexpr double kGain = 0.6;        // a + kGain a (1 - a)
  static constexpr double kBlackStart = 0.3;  // neutral density where black begins
  static constexpr double kToXYZ[3][3] = {
      {0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}};
  static constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};

  static double Gain(double a) { return a + kGain * a * (1 - a); }
  static double Ungain(double g) {
    g = std::clamp(g, 0.0, 1.0);
    return (1 + kGain - std::sqrt((1 + kGain) * (1 + kGain) - 4 * kGain * g)) / (2 * kGain);
  }
  static double LabF(double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  }
  static double LabFInv(double f) {
    return f * f * f > 216.0 / 24389 ? f * f * f : (116 * f - 16) * 27 / 24389;
  }

  // Ink amounts 0..1 to Lab (D50, paper white = L 100).
  static void ToLab(const double ink[4], double lab[3]) {
    double rgb[3];
    for (int j = 0; j < 3; ++j) {
      double d = kBlack[j] * Gain(ink[3]);
      for (int i = 0; i < 3; ++i) d += kInk[j][i] * Gain(ink[i]);
      rgb[j] = std::pow(10.0, -d);
    }
    double f[3];
    for (int k = 0; k < 3; ++k)
      f[k] = LabF((kToXYZ[k][0] * rgb[0] + kToXYZ[k][1] * rgb[1] + kToXYZ[k][2] * rgb[2]) /
                  kWhite[k]);
    lab[0] = 116 * f[1] - 16;
    lab[1] = 500 * (f[0] - f[1]);
    lab[2] = 200 * (f[1] - f[2]);
  }

  // Lab to ink amounts 0..1; colours the press cannot print are clipped.
  static void ToInk(const double lab[3], double ink[4]) {
    const double fy = (lab[0] + 16) / 116;
    const double xyz[3] = {kWhite[0] * LabFInv(fy + lab[1] / 500), kWhite[1] * LabFInv(fy),
                           kWhite[2] * LabFInv(fy - lab[2] / 200)};
    double m[3][3];
    Inverse(kToXYZ, m);
    double d[3];
    for (int j = 0; j < 3; ++j) {
      const double r = m[j][0] * xyz[0] + m[j][1] * xyz[1] + m[j][2] * xyz[2];
      d[j] = -std::log10(std::clamp(r, 1e-4, 1.0));
    }
    const double neutral = std::min({d[0], d[1], d[2]});
    const double k = std::clamp((neutral - kBlackStart) / (kBlack[2] - kBlackStart), 0.0, 1.0);
    for (int j = 0; j < 3; ++j) d[j] = std::max(d[j] - kBlack[j] * k, 0.0);
    double inv[3][3];
    Inverse(kInk, inv);
    for (int i = 0; i < 3; ++i)
      ink[i] = Ungain(inv[i][0] * d[0] + inv[i][1] * d[1] + inv[i][2] * d[2]);
    ink[3] = Ungain(k);
  }

  static void Inverse(const double a[3][3], double r[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
        r[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
      }
  }
};

// Version 4 encodings of the connection space and of the ink amounts.
cmsUInt16Number Word(double v, double scale) {
  return static_cast<cmsUInt16Number>(std::lround(std::clamp(v * scale, 0.0, 65535.0)));
}

cmsInt32Number SampleInkToLab(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
  double ink[4], lab[3];
  for (int i = 0; i < 4; ++i) ink[i] = In[i] / 65535.0;
  TPress::ToLab(ink, lab);
  Out[0] = Word(lab[0], 655.35);
  Out[1] = Word(lab[1] + 128, 257);
  Out[2] = Word(lab[2] + 128, 257);
  return 1;
}

cmsInt32Number SampleLabToInk(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
  const double lab[3] = {In[0] / 655.35, In[1] / 257.0 - 128, In[2] / 257.0 - 128};
  double ink[4];
  TPress::ToInk(lab, ink);
  for (int i = 0; i < 4; ++i) Out[i] = Word(ink[i], 65535);
  return 1;
}

// Identity curves, a table sampled from the model, identity curves: the
// shape the engine writes as a version 4 lookup table.
cmsPipeline* SampledLut(int In, int Out, int Grid, cmsSAMPLER16 Sampler) {
  cmsPipeline* lut = kqlcms::cmsPipelineAlloc(nullptr, In, Out);
  if (!lut) return nullptr;
  cmsStage* stages[3] = {kqlcms::cmsStageAllocToneCurves(nullptr, In, nullptr),
                         kqlcms::cmsStageAllocCLut16bit(nullptr, Grid, In, Out, nullptr),
                         kqlcms::cmsStageAllocToneCurves(nullptr, Out, nullptr)};
  bool ok = stages[0] && stages[1] && stages[2] &&
            kqlcms::cmsStageSampleCLut16bit(stages[1], Sampler, nullptr, 0);
  for (cmsStage*& st : stages) {
    if (ok && kqlcms::cmsPipelineInsertStage(lut, cmsAT_END, st)) st = nullptr;
    else ok = false;
    if (st) kqlcms::cmsStageFree(st);
  }
  if (!ok) {
    kqlcms::cmsPipelineFree(lut);
    return nullptr;
  }
  return lut;
}

}  // namespace

std::vector<uint8_t> KQCmsCMYKPrinterProfileBytes() {
  if (!kqlcms::Lcms().Available()) return {};
  cmsHPROFILE p = kqlcms::cmsCreateProfilePlaceholder(nullptr);
  if (!p) return {};
  kqlcms::cmsSetProfileVersion(p, 4.3);
  kqlcms::cmsSetDeviceClass(p, cmsSigOutputClass);
  kqlcms::cmsSetColorSpace(p, cmsSigCmykData);
  kqlcms::cmsSetPCS(p, cmsSigLabData);
  bool ok = true;
  const std::pair<cmsTagSignature, const char*> texts[] = {
      {cmsSigProfileDescriptionTag, "Coated press CMYK (generated)"},
      {cmsSigCopyrightTag, "No copyright, use freely"}};
  for (const auto& [tag, text] : texts) {
    cmsMLU* mlu = kqlcms::cmsMLUalloc(nullptr, 1);
    ok = ok && mlu && kqlcms::cmsMLUsetASCII(mlu, "en", "US", text) &&
         kqlcms::cmsWriteTag(p, tag, mlu);
    if (mlu) kqlcms::cmsMLUfree(mlu);
  }
  cmsCIEXYZ white = {TPress::kWhite[0], TPress::kWhite[1], TPress::kWhite[2]};
  ok = ok && kqlcms::cmsWriteTag(p, cmsSigMediaWhitePointTag, &white);
  cmsPipeline* toLab = SampledLut(4, 3, 13, SampleInkToLab);
  cmsPipeline* toInk = SampledLut(3, 4, 25, SampleLabToInk);
  ok = ok && toLab && toInk && kqlcms::cmsWriteTag(p, cmsSigAToB0Tag, toLab) &&
       kqlcms::cmsWriteTag(p, cmsSigBToA0Tag, toInk);
  if (toLab) kqlcms::cmsPipelineFree(toLab);
  if (toInk) kqlcms::cmsPipelineFree(toInk);
  if (!ok) {
    kqlcms::cmsCloseProfile(p);
    return {};
  }
  return SaveToBytes(p);
}
