/*
 * Holds the scanner settings of one component, together with what the engine reported about the
 * installed sources and the selected one. The source list and the capabilities are each read on
 * demand and kept behind a valid flag of their own. FillSourceList loads the first;
 * CheckCapabilities loads the second, which selecting another source discards. Calls into the
 * engine share the TwainShared record, so the manager and its parent window can outlast a single
 * call until FreeResources or the destructor releases them.
 */
#include "acquire/twain_params.h"

#include <algorithm>
#include <cctype>

#include "acquire/acquire_params.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"
#include "core/drawing_routines.h"
#include "core/text_routines.h"
#include "platform/twain/source_manager.h"

namespace {

// Built on first use, so a test can be registered even while other files' static objects are being
// constructed.
TKQTwainOwnerTest& OwnerTest() {
  static TKQTwainOwnerTest test;
  return test;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void KQSetTwainMultiImageOwnerTest(TKQTwainOwnerTest Test) {
  OwnerTest() = std::move(Test);
}

TKQTwainParams::TKQTwainParams(TComponent* Owner)
    : fOwner(Owner), fSourceSettings(std::make_unique<TMemoryStream>()) {
  for (auto& l : fLists) l = std::make_unique<TKQDoubleList>();
  for (auto& l : fIntLists) l = std::make_unique<TKQIntegerList>();
  // The capability record only borrows these lists; fLists and fIntLists own them. The pointers
  // must be set before the record is handed to the engine and must keep pointing to this object's
  // own lists.
  TKQTWSourceCaps& c = fCapabilities;
  c.fXResolution = fLists[0].get();
  c.fYResolution = fLists[1].get();
  c.fXScaling = fLists[2].get();
  c.fYScaling = fLists[3].get();
  c.fContrast = fLists[4].get();
  c.fBrightness = fLists[5].get();
  c.fThreshold = fLists[6].get();
  c.fRotation = fLists[7].get();
  c.fPixelType = fIntLists[0].get();
  c.fBitDepth = fIntLists[1].get();
  c.fOrientation = fIntLists[2].get();
  c.fStandardSize = fIntLists[3].get();
  SetDefaultParams();
}

TKQTwainParams::~TKQTwainParams() {
  // Every component owns one, wherever it is freed: only a manager or proxy
  // window left behind by a connection needs the owner's window.
  if (TwainShared.hproxy || TwainShared.hDSMLib)
    KQTW_FreeShared(&TwainShared, KQOwnerWindowHandle(fOwner));
  SetDefaultParams();
}

bool TKQTwainParams::OwnerIsMultiImage() const {
  // With no test registered the owner counts as single-image, which leaves feeder, duplex and
  // automatic feeding off by default.
  return OwnerTest() && OwnerTest()(fOwner);
}

void TKQTwainParams::SetDefaultParams() {
  ClearSourceList();
  fVisibleDialog = true;
  fShowSettingsOnly = false;
  fCompatibilityMode = false;
  fLanguage = 65535;
  fCountry = 1;
  fSelectedSource = 0;
  fSourceListDataValid = false;
  fCapabilitiesValid = false;
  fSourceSettings->Clear();
  // The lists are emptied, not replaced, so the pointers in fCapabilities stay valid.
  for (auto& l : fLists) l->Clear();
  for (auto& l : fIntLists) l->Clear();
  TKQTWSourceCaps& c = fCapabilities;
  c.fGamma = 2.2;
  c.fPhysicalHeight = 0;
  c.fPhysicalWidth = 0;
  bool multi = OwnerIsMultiImage();
  c.fFeederEnabled = multi;
  c.fDuplexEnabled = multi;
  c.fAutoFeed = multi;
  c.fAutoDeskew = c.fAutoBorderDetection = c.fAutoBright = c.fAutoRotate = false;
  c.fAutoDiscardBlankPages = -2;
  c.fFilter = kqtwUndefined;
  c.fHighlight = -1;
  c.fShadow = -1;
  c.fAcceptedImages = -2;
  c.fAutoScan = c.fDeviceOnline = c.fAcquireFrameEnabled = false;
  c.fIndicators = true;
  c.fAcquireFrame = TKQDRect{};
  c.fBufferedTransfer = true;
  c.fUseMemoryHandle = true;
  c.fFileTransfer = false;
  c.fUndefinedImageSize = false;
  fAppVersionInfo = fAppManufacturer = fAppProductFamily = fAppProductName = "n/a";
  LastError = 0;
  LastErrorStr.clear();
}

void TKQTwainParams::Assign(TKQTwainParams* Source) {
  // Assigning an object to itself has to stop here, because the steps below clear the settings
  // stream and source list before copying them.
  if (!Source || Source == this) return;
  fVisibleDialog = Source->fVisibleDialog;
  fShowSettingsOnly = Source->fShowSettingsOnly;
  fCompatibilityMode = Source->fCompatibilityMode;
  fLanguage = Source->fLanguage;
  fCountry = Source->fCountry;
  fSelectedSource = Source->fSelectedSource;
  fSourceListDataValid = Source->fSourceListDataValid;
  fSourceSettings->Clear();
  Source->fSourceSettings->SaveToStream(*fSourceSettings);
  ClearSourceList();
  // Each identity is duplicated, as both objects own and free their own list.
  for (auto& id : Source->fSourceListData)
    fSourceListData.push_back(std::make_unique<TW_IDENTITY>(*id));
  for (int i = 0; i < 8; ++i) fLists[i]->Assign(Source->fLists[i].get());
  for (int i = 0; i < 4; ++i) fIntLists[i]->Assign(Source->fIntLists[i].get());
  // Everything but the list pointers, the read-only findings and the cache flag.
  TKQTWSourceCaps keep = fCapabilities;
  // The plain copy also brings over Source's list pointers, which would dangle once Source is
  // freed. The saved pointers are therefore put back; the list contents were already copied above.
  fCapabilities = Source->fCapabilities;
  fCapabilities.fXResolution = keep.fXResolution;
  fCapabilities.fYResolution = keep.fYResolution;
  fCapabilities.fXScaling = keep.fXScaling;
  fCapabilities.fYScaling = keep.fYScaling;
  fCapabilities.fPixelType = keep.fPixelType;
  fCapabilities.fBitDepth = keep.fBitDepth;
  fCapabilities.fOrientation = keep.fOrientation;
  fCapabilities.fContrast = keep.fContrast;
  fCapabilities.fBrightness = keep.fBrightness;
  fCapabilities.fThreshold = keep.fThreshold;
  fCapabilities.fRotation = keep.fRotation;
  fCapabilities.fStandardSize = keep.fStandardSize;
  fCapabilities.fFeederLoaded = keep.fFeederLoaded;
  fCapabilities.fPaperDetectable = keep.fPaperDetectable;
  fCapabilities.fDuplexSupported = keep.fDuplexSupported;
  fAppVersionInfo = Source->fAppVersionInfo;
  fAppManufacturer = Source->fAppManufacturer;
  fAppProductFamily = Source->fAppProductFamily;
  fAppProductName = Source->fAppProductName;
}

std::string TKQTwainParams::LogFile() const {
  return KQTW_LogFile();
}
void TKQTwainParams::SetLogFile(const std::string& v) {
  KQTW_SetLogFile(v);
}

int32_t TKQTwainParams::SourceCount() {
  FillSourceList();
  return static_cast<int32_t>(fSourceListData.size());
}

void TKQTwainParams::SetSelectedSource(int32_t v) {
  // Announced even when the index stays the same, since choosing a source also chooses the TWAIN
  // interface.
  KQAnnounceAcquireApi(fOwner, kqaTwain);
  if (v == fSelectedSource) return;
  fSelectedSource = v;
  // The cached capabilities describe the previous source, so they are dropped and read again at
  // once, which opens a connection to the new one.
  fCapabilitiesValid = false;
  CheckCapabilities();
}

// Does not load the list itself: the result is nullptr while the list is empty or the index lies
// outside it.
const TW_IDENTITY* TKQTwainParams::SelectedSourceIdentity() const {
  if (fSelectedSource < 0 || fSelectedSource >= static_cast<int32_t>(fSourceListData.size()))
    return nullptr;
  return fSourceListData[fSelectedSource].get();
}

void TKQTwainParams::FillSourceList() {
  if (fSourceListDataValid) return;
  ClearSourceList();
  // A failed query leaves the flag false, so the next caller asks the manager again.
  fSourceListDataValid =
      KQTW_GetSourceList(fSourceListData, &TwainShared, KQOwnerWindowHandle(fOwner));
}

std::string TKQTwainParams::GetSourceName(int32_t idx) {
  FillSourceList();
  if (idx < 0 || idx >= static_cast<int32_t>(fSourceListData.size())) return {};
  return KQTwainStr32(fSourceListData[idx]->ProductName);
}

// Looks for an equal name first, ignoring case and blanks around the product name, and only then
// for the longest match over the shorter of the two lengths. Asked for "Flat Scan 2" with sources
// "Flat" and "Flat Scan", the second pass matches 4 and then 9 characters and picks "Flat Scan".
bool TKQTwainParams::SelectSourceByName(const std::string& sn) {
  FillSourceList();
  std::string t = Upper(sn);
  int32_t found = -1;
  for (size_t i = 0; i < fSourceListData.size() && found < 0; ++i)
    if (Upper(KQTrimA(KQTwainStr32(fSourceListData[i]->ProductName))) == t)
      found = static_cast<int32_t>(i);
  if (found < 0) {
    size_t bestLen = 0;
    for (size_t i = 0; i < fSourceListData.size(); ++i) {
      std::string n = KQTrimA(KQTwainStr32(fSourceListData[i]->ProductName));
      size_t l = std::min(n.size(), t.size());
      // The strict comparison keeps the earlier source on a tie and rejects empty names, whose
      // length 0 never exceeds bestLen.
      if (l > bestLen && Upper(n.substr(0, l)) == t.substr(0, l)) {
        bestLen = l;
        found = static_cast<int32_t>(i);
      }
    }
  }
  if (found < 0) return false;
  if (found != fSelectedSource) SetSelectedSource(found);
  KQAnnounceAcquireApi(fOwner, kqaTwain);
  return true;
}

// Unlike SelectSourceByName, this accepts only a whole-name match, without trimming, and leaves
// the selection alone. Of duplicate names the first one counts.
int32_t TKQTwainParams::SourceNameToIndex(const std::string& sName) {
  FillSourceList();
  std::string t = Upper(sName);
  for (size_t i = 0; i < fSourceListData.size(); ++i)
    if (Upper(KQTwainStr32(fSourceListData[i]->ProductName)) == t) return static_cast<int32_t>(i);
  return -1;
}

int32_t TKQTwainParams::GetDefaultSource() {
  std::string def;
  KQTW_GetDefaultSourceName(&TwainShared, KQOwnerWindowHandle(fOwner), def);
  FillSourceList();
  if (fSourceListData.empty()) return -1;
  std::string t = Upper(def);
  // Each product name is cut to the length of the default name, so a default of "Flat" also finds
  // "Flat Scan". If nothing matches, the first source stands in; -1 is returned only for an empty
  // list.
  for (size_t i = 0; i < fSourceListData.size(); ++i)
    if (Upper(KQTwainStr32(fSourceListData[i]->ProductName).substr(0, t.size())) == t)
      return static_cast<int32_t>(i);
  return 0;
}

void TKQTwainParams::Update() {
  // The true argument sends the current parameters to the source before reading back, so the cache
  // shows what the source made of them. GetFromScanner passes false and only reads.
  KQTW_GetSourceCaps(this, fCapabilities, true, KQOwnerWindowHandle(fOwner), &TwainShared);
  fCapabilitiesValid = true;
}

void TKQTwainParams::FreeResources() {
  KQTW_FreeShared(&TwainShared, KQOwnerWindowHandle(fOwner));
  // A blank record keeps later calls and the destructor from using handles that were just
  // released.
  TwainShared = TKQTwainShared{};
}

bool TKQTwainParams::GetFromScanner() {
  bool ok =
      KQTW_GetSourceCaps(this, fCapabilities, false, KQOwnerWindowHandle(fOwner), &TwainShared);
  // Set even when the source could not be opened, so an absent scanner is not tried again by each
  // CheckCapabilities. Callers that need to know whether the read worked must use the result.
  fCapabilitiesValid = true;
  return ok;
}

void TKQTwainParams::CheckCapabilities() {
  if (fCapabilitiesValid) return;
  GetFromScanner();
  fCapabilitiesValid = true;
}
