/*
 * Keeps the scanner settings of one owner: plain choices, and a capability cache that is filled on
 * demand. A capability getter goes through Cached, which calls CheckCapabilities before it hands
 * out the field, so a mere read can lead to scanner calls; the setters write into the cache
 * without that check. The engine reaches the same fields through Capabilities() and marks their
 * state with SetCapabilitiesValid. The cache describes one source at a time, so a source is
 * selected before its capabilities are read. Source entries, capability lists and saved settings
 * are owned here, and pointers to them are borrowed.
 */
#pragma once

// TKQTwainParams: the scanner side of an acquisition. It lists and selects
// the installed sources, keeps the settings the user wants, caches what the
// selected source can do, and holds the application identity, the source's
// saved private settings, the shared manager state and the last error. It
// does no scanner work itself: lists, capability reads and releases call the
// scanner engine (twain_engine.h). User-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/lists.h"
#include "platform/component.h"
#include "platform/messages.h"
#include "platform/stream.h"
#include "platform/twain/twain.h"

// The manager library and the hidden parent window that the connections of
// one parameter object share.
struct KQ_API TKQTwainShared {
  // DSM_Entry is a function inside the library behind hDSMLib, so it can be called only while that
  // library stays loaded.
  uintptr_t hDSMLib = 0;
  DSMENTRYPROC DSM_Entry = nullptr;
  HWND hproxy = 0;
};

struct KQ_API TKQDRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

enum TKQTWFilter : int {
  // Takes 0, so each colour is one higher than its TWFT_ constant in twain.h: kqtwRed is 1 where
  // TWFT_RED is 0. A plain cast between the two would pick the neighbouring colour.
  kqtwUndefined,
  kqtwRed,
  kqtwGreen,
  kqtwBlue,
  kqtwNone,
  kqtwWhite,
  kqtwCyan,
  kqtwMagenta,
  kqtwYellow,
  kqtwBlack
};

// Facts about the source and choices of the user share this record. The list pointers do not own
// anything: assigning one record to another makes both share the same lists instead of duplicating
// them.
struct KQ_API TKQTWSourceCaps {
  TKQDoubleList* fXResolution = nullptr;
  TKQDoubleList* fYResolution = nullptr;
  TKQDoubleList* fXScaling = nullptr;
  TKQDoubleList* fYScaling = nullptr;
  TKQIntegerList* fPixelType = nullptr;
  TKQIntegerList* fBitDepth = nullptr;
  double fGamma = 2.2;
  double fPhysicalHeight = 0;
  double fPhysicalWidth = 0;
  bool fFeederEnabled = false;
  TKQIntegerList* fOrientation = nullptr;
  bool fIndicators = true;
  TKQDRect fAcquireFrame;
  bool fBufferedTransfer = true;
  bool fUseMemoryHandle = true;
  bool fFileTransfer = false;
  bool fDuplexEnabled = false;
  bool fAcquireFrameEnabled = false;
  bool fFeederLoaded = false;
  bool fDuplexSupported = false;
  bool fPaperDetectable = false;
  TKQDoubleList* fContrast = nullptr;
  TKQDoubleList* fBrightness = nullptr;
  TKQDoubleList* fThreshold = nullptr;
  TKQDoubleList* fRotation = nullptr;
  bool fUndefinedImageSize = false;
  TKQIntegerList* fStandardSize = nullptr;
  bool fAutoFeed = false;
  bool fAutoDeskew = false;
  bool fAutoBorderDetection = false;
  bool fAutoBright = false;
  bool fAutoRotate = false;
  int32_t fAutoDiscardBlankPages = -2;
  TKQTWFilter fFilter = kqtwUndefined;
  double fHighlight = -1;
  double fShadow = -1;
  int32_t fAcceptedImages = -2;
  bool fAutoScan = false;
  bool fDeviceOnline = false;
};

// Whether an owner is a multi-image input/output component, whose scans
// default to the feeder; the multi-image component installs it.
using TKQTwainOwnerTest = std::function<bool(TComponent* Owner)>;
KQ_INTERNAL void KQSetTwainMultiImageOwnerTest(TKQTwainOwnerTest Test);

class KQ_API TKQTwainParams : public TObject {
 public:
  explicit TKQTwainParams(TComponent* Owner);
  ~TKQTwainParams() override;
  // A memberwise copy would leave the new object's fCapabilities pointing at lists owned by the
  // old one, so copying is ruled out.
  TKQTwainParams(const TKQTwainParams&) = delete;
  TKQTwainParams& operator=(const TKQTwainParams&) = delete;

  TComponent* Owner() const { return fOwner; }

  bool VisibleDialog() const { return fVisibleDialog; }
  void SetVisibleDialog(bool v) { fVisibleDialog = v; }
  bool ShowSettingsOnly() const { return fShowSettingsOnly; }
  void SetShowSettingsOnly(bool v) { fShowSettingsOnly = v; }
  // Borrowed pointer: fSourceSettings keeps ownership, so callers must not delete the stream.
  TMemoryStream* SourceSettings() { return fSourceSettings.get(); }
  int32_t SourceCount();
  int32_t SelectedSource() const { return fSelectedSource; }
  // A new index invalidates the cache and reads it again from that source.
  void SetSelectedSource(int32_t v);
  std::string LogFile() const;
  void SetLogFile(const std::string& v);
  bool CompatibilityMode() const { return fCompatibilityMode; }
  void SetCompatibilityMode(bool v) { fCompatibilityMode = v; }
  bool CapabilitiesValid() const { return fCapabilitiesValid; }
  uint16_t Language() const { return fLanguage; }
  void SetLanguage(uint16_t v) { fLanguage = v; }
  uint16_t Country() const { return fCountry; }
  void SetCountry(uint16_t v) { fCountry = v; }

  // Cached capabilities: a read first fills the cache when it is not valid.
  TKQDoubleList* XResolution() { return Cached(fCapabilities.fXResolution); }
  // The list getters have no matching setters: a caller works on the returned list itself, which
  // stays owned by fLists or fIntLists.
  TKQDoubleList* YResolution() { return Cached(fCapabilities.fYResolution); }
  TKQDoubleList* XScaling() { return Cached(fCapabilities.fXScaling); }
  TKQDoubleList* YScaling() { return Cached(fCapabilities.fYScaling); }
  TKQIntegerList* PixelType() { return Cached(fCapabilities.fPixelType); }
  TKQIntegerList* BitDepth() { return Cached(fCapabilities.fBitDepth); }
  TKQIntegerList* Orientation() { return Cached(fCapabilities.fOrientation); }
  TKQIntegerList* StandardSize() { return Cached(fCapabilities.fStandardSize); }
  TKQDoubleList* Contrast() { return Cached(fCapabilities.fContrast); }
  TKQDoubleList* Brightness() { return Cached(fCapabilities.fBrightness); }
  TKQDoubleList* Threshold() { return Cached(fCapabilities.fThreshold); }
  TKQDoubleList* Rotation() { return Cached(fCapabilities.fRotation); }
  double Gamma() { return Cached(fCapabilities.fGamma); }
  double PhysicalHeight() { return Cached(fCapabilities.fPhysicalHeight); }
  double PhysicalWidth() { return Cached(fCapabilities.fPhysicalWidth); }
  bool FeederEnabled() { return Cached(fCapabilities.fFeederEnabled); }
  // Neither calls CheckCapabilities nor touches fCapabilitiesValid, so setting a value causes no
  // scanner call. The other capability setters follow the same pattern.
  void SetFeederEnabled(bool v) { fCapabilities.fFeederEnabled = v; }
  bool AutoFeed() { return Cached(fCapabilities.fAutoFeed); }
  void SetAutoFeed(bool v) { fCapabilities.fAutoFeed = v; }
  bool AutoDeskew() { return Cached(fCapabilities.fAutoDeskew); }
  void SetAutoDeskew(bool v) { fCapabilities.fAutoDeskew = v; }
  bool AutoBorderDetection() { return Cached(fCapabilities.fAutoBorderDetection); }
  void SetAutoBorderDetection(bool v) { fCapabilities.fAutoBorderDetection = v; }
  bool AutoBright() { return Cached(fCapabilities.fAutoBright); }
  void SetAutoBright(bool v) { fCapabilities.fAutoBright = v; }
  bool AutoRotate() { return Cached(fCapabilities.fAutoRotate); }
  void SetAutoRotate(bool v) { fCapabilities.fAutoRotate = v; }
  int32_t AutoDiscardBlankPages() { return Cached(fCapabilities.fAutoDiscardBlankPages); }
  void SetAutoDiscardBlankPages(int32_t v) { fCapabilities.fAutoDiscardBlankPages = v; }
  TKQTWFilter Filter() { return Cached(fCapabilities.fFilter); }
  void SetFilter(TKQTWFilter v) { fCapabilities.fFilter = v; }
  double Highlight() { return Cached(fCapabilities.fHighlight); }
  void SetHighlight(double v) { fCapabilities.fHighlight = v; }
  double Shadow() { return Cached(fCapabilities.fShadow); }
  void SetShadow(double v) { fCapabilities.fShadow = v; }
  int32_t AcceptedImages() { return Cached(fCapabilities.fAcceptedImages); }
  void SetAcceptedImages(int32_t v) { fCapabilities.fAcceptedImages = v; }
  bool AutoScan() { return Cached(fCapabilities.fAutoScan); }
  void SetAutoScan(bool v) { fCapabilities.fAutoScan = v; }
  // A snapshot from the last cache fill, as are FeederLoaded and PaperDetectable: paper put in
  // later does not show while the cache stays valid. SetCapabilitiesValid(false) makes the next
  // read ask the source again.
  bool DeviceOnline() { return Cached(fCapabilities.fDeviceOnline); }
  bool FeederLoaded() { return Cached(fCapabilities.fFeederLoaded); }
  bool PaperDetectable() { return Cached(fCapabilities.fPaperDetectable); }
  bool ProgressIndicators() { return Cached(fCapabilities.fIndicators); }
  void SetProgressIndicators(bool v) { fCapabilities.fIndicators = v; }
  double AcquireFrameLeft() { return Cached(fCapabilities.fAcquireFrame.Left); }
  void SetAcquireFrameLeft(double v) { fCapabilities.fAcquireFrame.Left = v; }
  double AcquireFrameTop() { return Cached(fCapabilities.fAcquireFrame.Top); }
  void SetAcquireFrameTop(double v) { fCapabilities.fAcquireFrame.Top = v; }
  double AcquireFrameRight() { return Cached(fCapabilities.fAcquireFrame.Right); }
  void SetAcquireFrameRight(double v) { fCapabilities.fAcquireFrame.Right = v; }
  double AcquireFrameBottom() { return Cached(fCapabilities.fAcquireFrame.Bottom); }
  void SetAcquireFrameBottom(double v) { fCapabilities.fAcquireFrame.Bottom = v; }
  // Read without Cached, as are UseMemoryHandle, FileTransfer and UndefinedImageSize: they hold
  // the application's choice, so no source is needed to answer. This matters for UseMemoryHandle,
  // which the buffered transfer reads while an image is in progress and a capability fill would be
  // out of place.
  bool BufferedTransfer() const { return fCapabilities.fBufferedTransfer; }
  void SetBufferedTransfer(bool v) { fCapabilities.fBufferedTransfer = v; }
  bool UseMemoryHandle() const { return fCapabilities.fUseMemoryHandle; }
  void SetUseMemoryHandle(bool v) { fCapabilities.fUseMemoryHandle = v; }
  bool FileTransfer() const { return fCapabilities.fFileTransfer; }
  void SetFileTransfer(bool v) { fCapabilities.fFileTransfer = v; }
  bool DuplexEnabled() { return Cached(fCapabilities.fDuplexEnabled); }
  void SetDuplexEnabled(bool v) { fCapabilities.fDuplexEnabled = v; }
  bool DuplexSupported() { return Cached(fCapabilities.fDuplexSupported); }
  bool AcquireFrameEnabled() { return Cached(fCapabilities.fAcquireFrameEnabled); }
  void SetAcquireFrameEnabled(bool v) { fCapabilities.fAcquireFrameEnabled = v; }
  bool UndefinedImageSize() const { return fCapabilities.fUndefinedImageSize; }
  void SetUndefinedImageSize(bool v) { fCapabilities.fUndefinedImageSize = v; }

  // Identity texts: the first 32 characters are kept.
  const std::string& AppVersionInfo() const { return fAppVersionInfo; }
  // A shorter or empty text is kept whole. Thirty-two bytes and a terminator fit the 34-byte
  // TW_STR32 fields of TW_IDENTITY.
  void SetAppVersionInfo(const std::string& v) { fAppVersionInfo = v.substr(0, 32); }
  const std::string& AppManufacturer() const { return fAppManufacturer; }
  void SetAppManufacturer(const std::string& v) { fAppManufacturer = v.substr(0, 32); }
  const std::string& AppProductFamily() const { return fAppProductFamily; }
  void SetAppProductFamily(const std::string& v) { fAppProductFamily = v.substr(0, 32); }
  const std::string& AppProductName() const { return fAppProductName; }
  void SetAppProductName(const std::string& v) { fAppProductName = v.substr(0, 32); }

  void SetDefaultParams();
  void Assign(TKQTwainParams* Source);
  bool SelectSourceByName(const std::string& sn);
  int32_t SourceNameToIndex(const std::string& sName);
  int32_t GetDefaultSource();
  void Update();
  void FreeResources();
  bool GetFromScanner();
  void FillSourceList();
  void CheckCapabilities();
  std::string GetSourceName(int32_t idx);

  // The cache and the installed sources, for the engine.
  TKQTWSourceCaps& Capabilities() { return fCapabilities; }
  // Pass true only after the fields behind Capabilities() are complete, because later reads then
  // hand them out without another fill.
  void SetCapabilitiesValid(bool v) { fCapabilitiesValid = v; }
  // The identity of the selected source, nullptr outside the list.
  const TW_IDENTITY* SelectedSourceIdentity() const;
  // Each entry is held by unique_ptr, so its address survives growth of the vector but not
  // ClearSourceList. Fetch an identity pointer again after the list has been rebuilt.
  const std::vector<std::unique_ptr<TW_IDENTITY>>& SourceListData() const {
    return fSourceListData;
  }

  TKQTwainShared TwainShared;
  int32_t LastError = 0;
  std::string LastErrorStr;

 private:
  // The reference is bound before the check runs, yet it shows the refreshed value, because
  // fCapabilities is a member and a fill writes to the same address. Getters that return by value
  // therefore copy after the fill.
  template <typename T>
  T& Cached(T& v) {
    CheckCapabilities();
    return v;
  }
  // Destroys the entries but leaves fSourceListDataValid and fSelectedSource as they were; the
  // caller has to bring both into line.
  void ClearSourceList() { fSourceListData.clear(); }
  bool OwnerIsMultiImage() const;

  TComponent* fOwner;
  bool fVisibleDialog = true;
  bool fShowSettingsOnly = false;
  std::vector<std::unique_ptr<TW_IDENTITY>> fSourceListData;
  // Index into fSourceListData. The default 0 is out of range while that list is empty, so check
  // it against the size before use.
  int32_t fSelectedSource = 0;
  // Kept apart from the vector because an empty list can be a valid result, on a machine without
  // any installed source.
  bool fSourceListDataValid = false;
  bool fCapabilitiesValid = false;
  TKQTWSourceCaps fCapabilities;
  std::string fAppVersionInfo, fAppManufacturer, fAppProductFamily, fAppProductName;
  bool fCompatibilityMode = false;
  uint16_t fLanguage = 65535;
  uint16_t fCountry = 1;
  std::unique_ptr<TMemoryStream> fSourceSettings;
  // The twelve capability lists, owned here.
  std::unique_ptr<TKQDoubleList> fLists[8];
  // Eight double and four integer lists match the twelve pointers in TKQTWSourceCaps; a new list
  // capability needs a slot here as well as a pointer there.
  std::unique_ptr<TKQIntegerList> fIntLists[4];
};
