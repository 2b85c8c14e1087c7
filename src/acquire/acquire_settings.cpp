// The generic scanner settings of the acquisition front: each reads or
// writes the selected back end's own setting (the scanner parameters'
// current values, or the image-acquisition device's properties); camera
// folders and no source have fixed answers and ignore writes.

#include <cmath>

#include "acquire/acquire_params.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "core/lists.h"

namespace {

// Published property numbers the settings use beyond the device service's.
constexpr uint32_t kWiaDocumentHandlingCapabilities = 3086;
constexpr uint32_t kWiaDocumentHandlingStatus = 3087;

constexpr int32_t kFeeder = 1, kFlatbed = 2, kDuplex = 4, kAutoAdvance = 512;

int32_t AsInt(const TKQVariant& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<int32_t>(*d);
  return 0;
}

}  // namespace

// ---- WIA helpers ---------------------------------------------------------------------

int32_t TKQAcquireParams::WiaDeviceInt(uint32_t Id) {
  return fWiaParams ? AsInt(fWiaParams->GetDeviceProperty(Id)) : 0;
}

int32_t TKQAcquireParams::WiaItemInt(uint32_t Id) {
  return fWiaParams ? AsInt(fWiaParams->GetItemProperty(Id, nullptr)) : 0;
}

bool TKQAcquireParams::WiaFlag(uint32_t Id, int32_t m) {
  return (WiaDeviceInt(Id) & m) == m;
}

void TKQAcquireParams::SetWiaFlag(uint32_t Id, int32_t m, bool on) {
  if (!fWiaParams) return;
  int32_t v = WiaDeviceInt(Id);
  if (on) {
    v |= m;
    if (m == kFeeder) v &= ~kFlatbed;
  } else {
    v &= ~m;
    if (m == kFeeder) v |= kFlatbed;
  }
  fWiaParams->SetDeviceProperty(Id, v);
}

// The scan frame in inches: left and top from the item's position, right
// and bottom as margins from the bed's far edges.
double TKQAcquireParams::WiaFrame(bool x, bool far) {
  const int32_t res = WiaItemInt(x ? WIA_IPS_XRES : WIA_IPS_YRES);
  if (res == 0) return 0;
  const int32_t pos = WiaItemInt(x ? WIA_IPS_XPOS : WIA_IPS_YPOS);
  if (!far) return static_cast<double>(pos) / res;
  const int32_t extent = WiaItemInt(x ? WIA_IPS_XEXTENT : WIA_IPS_YEXTENT);
  const int32_t bed = x ? PhysicalWidthPixels() : PhysicalHeightPixels();
  return static_cast<double>(bed - (pos + extent)) / res;
}

void TKQAcquireParams::SetWiaFrame(bool x, bool far, double v) {
  if (!fWiaParams) return;
  const int32_t res = WiaItemInt(x ? WIA_IPS_XRES : WIA_IPS_YRES);
  if (!far) {
    fWiaParams->SetItemProperty(x ? WIA_IPS_XPOS : WIA_IPS_YPOS,
                                static_cast<int32_t>(std::trunc(res * v)), nullptr);
    return;
  }
  const int32_t pos = WiaItemInt(x ? WIA_IPS_XPOS : WIA_IPS_YPOS);
  const int32_t bed = x ? PhysicalWidthPixels() : PhysicalHeightPixels();
  fWiaParams->SetItemProperty(x ? WIA_IPS_XEXTENT : WIA_IPS_YEXTENT,
                              static_cast<int32_t>(std::trunc(bed - pos - res * v)), nullptr);
}

// ---- the settings -------------------------------------------------------------------------

#define KQ_TWAIN (api == kqaTwain && fTwainParams)
#define KQ_WIA (api == kqaWIA && fWiaParams)

bool TKQAcquireParams::VisibleDialog() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->VisibleDialog();
  if (api == kqaWIA) return fWiaVisibleDialog;
  return false;
}

void TKQAcquireParams::SetVisibleDialog(bool v) {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) fTwainParams->SetVisibleDialog(v);
  if (api == kqaWIA) fWiaVisibleDialog = v;
}

namespace {

// A double setting: the current value of a scanner list, or an item property.
template <typename GetList>
double ReadDouble(TKQAcquireApi api, TKQTwainParams* t, TKQWia* w, GetList list, uint32_t wiaId) {
  if (api == kqaTwain && t) return list(t)->CurrentValue();
  if (api == kqaWIA && w) return AsInt(w->GetItemProperty(wiaId, nullptr));
  return 0;
}

template <typename GetList>
void WriteDouble(TKQAcquireApi api, TKQTwainParams* t, TKQWia* w, GetList list, uint32_t wiaId,
                 double v) {
  if (api == kqaTwain && t) list(t)->SetCurrentValue(v);
  if (api == kqaWIA && w) w->SetItemProperty(wiaId, static_cast<int32_t>(std::trunc(v)), nullptr);
}

}  // namespace

#define KQ_DOUBLE_SETTING(Name, WiaId)                                                         \
  double TKQAcquireParams::Name() {                                                            \
    const TKQAcquireApi api = SelectedSourceApi();                                             \
    return ReadDouble(                                                                         \
        api, fTwainParams, fWiaParams, [](TKQTwainParams* t) { return t->Name(); }, WiaId);    \
  }                                                                                            \
  void TKQAcquireParams::Set##Name(double v) {                                                 \
    const TKQAcquireApi api = SelectedSourceApi();                                             \
    WriteDouble(                                                                               \
        api, fTwainParams, fWiaParams, [](TKQTwainParams* t) { return t->Name(); }, WiaId, v); \
  }

KQ_DOUBLE_SETTING(XResolution, WIA_IPS_XRES)
KQ_DOUBLE_SETTING(YResolution, WIA_IPS_YRES)
KQ_DOUBLE_SETTING(Contrast, WIA_IPS_CONTRAST)
KQ_DOUBLE_SETTING(Brightness, WIA_IPS_BRIGHTNESS)
KQ_DOUBLE_SETTING(Threshold, WIA_IPS_THRESHOLD)

TKQAcquireRotation TKQAcquireParams::Rotation() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) {
    const auto r = static_cast<int32_t>(std::trunc(fTwainParams->Rotation()->CurrentValue()));
    if (r == 90 || r == -270) return kqar90CW;
    if (r == 270 || r == -90) return kqar270CW;
    if (r == 180 || r == -180) return kqar180CW;
    return kqarNone;
  }
  if (KQ_WIA) {
    switch (WiaItemInt(WIA_IPS_ROTATION)) {
      case 1:
        return kqar270CW;
      case 2:
        return kqar180CW;
      case 3:
        return kqar90CW;
      default:
        return kqarNone;
    }
  }
  return kqarNone;
}

void TKQAcquireParams::SetRotation(TKQAcquireRotation v) {
  const TKQAcquireApi api = SelectedSourceApi();
  static const double degrees[] = {0, 90, 180, 270};
  static const int32_t wia[] = {0, 3, 2, 1};
  if (KQ_TWAIN) fTwainParams->Rotation()->SetCurrentValue(degrees[v]);
  if (KQ_WIA) fWiaParams->SetItemProperty(WIA_IPS_ROTATION, wia[v], nullptr);
}

TKQAcquireOrientation TKQAcquireParams::Orientation() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) {
    switch (fTwainParams->Orientation()->CurrentValue()) {
      case 1:
        return kqaoRotate90;
      case 2:
        return kqaoRotate180;
      case 3:
        return kqaoLandscape;
      default:
        return kqaoPortrait;
    }
  }
  if (KQ_WIA) {
    switch (WiaItemInt(WIA_IPS_ORIENTATION)) {
      case 1:
        return kqaoLandscape;
      case 2:
        return kqaoRotate180;
      case 3:
        return kqaoRotate90;
      default:
        return kqaoPortrait;
    }
  }
  return kqaoPortrait;
}

void TKQAcquireParams::SetOrientation(TKQAcquireOrientation v) {
  const TKQAcquireApi api = SelectedSourceApi();
  // Portrait, landscape, rotate 90, rotate 180.
  static const int32_t twain[] = {0, 3, 1, 2};
  static const int32_t wia[] = {0, 1, 3, 2};
  if (KQ_TWAIN) fTwainParams->Orientation()->SetCurrentValue(twain[v]);
  if (KQ_WIA) fWiaParams->SetItemProperty(WIA_IPS_ORIENTATION, wia[v], nullptr);
}

namespace {

// (kind, depth) pairs: pixel type and bit depth for the scanner, bits per
// channel and channels for the device.
struct PixelPair {
  TKQAcquirePixelType type;
  int32_t twainType, twainDepth, bits, channels;
};
const PixelPair kPixelPairs[] = {
    {kqapMonochrome, 0, -1, 1, 1},      {kqap8BitGrayScale, 1, 8, 8, 1},
    {kqap16BitGrayScale, 1, 16, 16, 1}, {kqapFullColor, 2, 8, 8, 3},
    {kqapFullColor16, 2, 16, 16, 3},
};

}  // namespace

TKQAcquirePixelType TKQAcquireParams::PixelType() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) {
    const int32_t t = fTwainParams->PixelType()->CurrentValue();
    const int32_t d = fTwainParams->BitDepth()->CurrentValue();
    for (const PixelPair& p : kPixelPairs)
      if (t == p.twainType && (p.twainDepth < 0 || d == p.twainDepth)) return p.type;
    return kqapOther;
  }
  if (KQ_WIA) {
    const int32_t b = WiaItemInt(WIA_IPA_BITS_PER_CHANNEL),
                  c = WiaItemInt(WIA_IPA_CHANNELS_PER_PIXEL);
    for (const PixelPair& p : kPixelPairs)
      if (b == p.bits && c == p.channels) return p.type;
    return kqapOther;
  }
  return kqapFullColor;
}

void TKQAcquireParams::SetPixelType(TKQAcquirePixelType v) {
  const TKQAcquireApi api = SelectedSourceApi();
  if (v == kqapOther) return;
  const PixelPair& p = kPixelPairs[v];
  if (KQ_TWAIN) {
    fTwainParams->PixelType()->SetCurrentValue(p.twainType);
    if (p.twainDepth >= 0) fTwainParams->BitDepth()->SetCurrentValue(p.twainDepth);
  }
  if (KQ_WIA) {
    fWiaParams->SetItemProperty(WIA_IPA_BITS_PER_CHANNEL, p.bits, nullptr);
    fWiaParams->SetItemProperty(WIA_IPA_CHANNELS_PER_PIXEL, p.channels, nullptr);
  }
}

int32_t TKQAcquireParams::BitDepth() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->BitDepth()->CurrentValue();
  if (KQ_WIA) return WiaItemInt(WIA_IPA_DEPTH);
  return 8;
}

void TKQAcquireParams::SetBitDepth(int32_t v) {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) fTwainParams->BitDepth()->SetCurrentValue(v);
  if (KQ_WIA) fWiaParams->SetItemProperty(WIA_IPA_DEPTH, v, nullptr);
}

double TKQAcquireParams::PhysicalWidth() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->PhysicalWidth();
  if (KQ_WIA) return WiaDeviceInt(WIA_DPS_HORIZONTAL_BED_SIZE) / 1000.0;
  return 0;
}

double TKQAcquireParams::PhysicalHeight() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->PhysicalHeight();
  if (KQ_WIA) return WiaDeviceInt(WIA_DPS_VERTICAL_BED_SIZE) / 1000.0;
  return 0;
}

int32_t TKQAcquireParams::PhysicalWidthPixels() {
  return static_cast<int32_t>(std::trunc(XResolution() * PhysicalWidth()));
}

int32_t TKQAcquireParams::PhysicalHeightPixels() {
  return static_cast<int32_t>(std::trunc(YResolution() * PhysicalHeight()));
}

#define KQ_BOOL_SETTING(Name, Flag)                                     \
  bool TKQAcquireParams::Name() {                                       \
    const TKQAcquireApi api = SelectedSourceApi();                      \
    if (KQ_TWAIN) return fTwainParams->Name();                          \
    if (KQ_WIA) return WiaFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, Flag); \
    return false;                                                       \
  }                                                                     \
  void TKQAcquireParams::Set##Name(bool v) {                            \
    const TKQAcquireApi api = SelectedSourceApi();                      \
    if (KQ_TWAIN) fTwainParams->Set##Name(v);                           \
    if (KQ_WIA) SetWiaFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, Flag, v);  \
  }

KQ_BOOL_SETTING(FeederEnabled, kFeeder)
KQ_BOOL_SETTING(AutoFeed, kAutoAdvance)

bool TKQAcquireParams::DuplexEnabled() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->DuplexEnabled();
  if (KQ_WIA) return WiaFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, kDuplex);
  return false;
}

void TKQAcquireParams::SetDuplexEnabled(bool v) {
  fDuplex = v;
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) fTwainParams->SetDuplexEnabled(v);
  if (KQ_WIA) SetWiaFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, kDuplex, v);
}

bool TKQAcquireParams::FeederLoaded() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->FeederLoaded();
  if (KQ_WIA) return WiaFlag(kWiaDocumentHandlingStatus, 1);
  return false;
}

bool TKQAcquireParams::PaperDetectable() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->PaperDetectable();
  if (KQ_WIA) return WiaFlag(kWiaDocumentHandlingCapabilities, 32);
  return false;
}

bool TKQAcquireParams::DuplexSupported() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->DuplexSupported();
  if (KQ_WIA) return WiaFlag(kWiaDocumentHandlingCapabilities, 256);
  return false;
}

bool TKQAcquireParams::AcquireFrameEnabled() {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) return fTwainParams->AcquireFrameEnabled();
  return true;
}

void TKQAcquireParams::SetAcquireFrameEnabled(bool v) {
  const TKQAcquireApi api = SelectedSourceApi();
  if (KQ_TWAIN) fTwainParams->SetAcquireFrameEnabled(v);
}

#define KQ_FRAME_SETTING(Name, X, Far)             \
  double TKQAcquireParams::Name() {                \
    const TKQAcquireApi api = SelectedSourceApi(); \
    if (KQ_TWAIN) return fTwainParams->Name();     \
    if (KQ_WIA) return WiaFrame(X, Far);           \
    return 0;                                      \
  }                                                \
  void TKQAcquireParams::Set##Name(double v) {     \
    const TKQAcquireApi api = SelectedSourceApi(); \
    if (KQ_TWAIN) fTwainParams->Set##Name(v);      \
    if (KQ_WIA) SetWiaFrame(X, Far, v);            \
  }

KQ_FRAME_SETTING(AcquireFrameLeft, true, false)
KQ_FRAME_SETTING(AcquireFrameTop, false, false)
KQ_FRAME_SETTING(AcquireFrameRight, true, true)
KQ_FRAME_SETTING(AcquireFrameBottom, false, true)
