/*
 * Turns sources into device strings and back, and routes listing, selecting and acquiring to the
 * TWAIN, WIA or camera-folder object attached to the front. Public operations first ask the
 * registered initializer to link the owner's objects, and only then read the attached pointers,
 * which may still be null. The selected API is the state that ties the calls together: selecting
 * sets it, and acquiring switches on it. A source is identified by its API and its index there, so
 * an index has meaning only while that back end's list is unchanged.
 */
#include "acquire/acquire_params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "acquire/acquire_form.h"
#include "acquire/dcim_acquire.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "core/bitmap.h"
#include "core/drawing_routines.h"
#include "core/lists.h"
#include "io/params.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/strings.h"

namespace {

// Function-local, so it exists from the first use on, even when registration runs during start-up.
// It is an empty function until something registers, which Link checks for.
TKQAcquireSourceInitializer& Initializer() {
  static TKQAcquireSourceInitializer init;
  return init;
}

TKQAcquireSourceDialog& SourceDialog() {
  static TKQAcquireSourceDialog dialog = KQRunAcquireSourceForm;
  return dialog;
}

// The cast to unsigned char is required: toupper is undefined for negative values, which a plain
// char above 127 can have.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Codes are exactly three characters, the fallback included, because the parser finds them by
// counting back from the end of the string.
const char* ApiCode(TKQAcquireApi a) {
  switch (a) {
    case kqaTwain:
      return "TWN";
    case kqaWIA:
      return "WIA";
    case kqaDCIM:
      return "DCM";
    default:
      return "---";
  }
}

const char* TypeCode(TKQAcquireDeviceType t) {
  switch (t) {
    case kqadScanner:
      return "SCN";
    case kqadCamera:
      return "CAM";
    case kqadDrive:
      return "DRV";
    case kqadDevice:
      return "DEV";
    default:
      return "---";
  }
}

[[noreturn]] void InvalidDeviceString() {
  throw EKQException("Invalid Raw Device String");
}

}  // namespace

void KQRegisterAcquireSourceInitializer(TKQAcquireSourceInitializer Init) {
  Initializer() = std::move(Init);
}

// Stores the API directly without linking, so a back end can call it in the middle of its own
// selection without being entered again. An owner without acquisition objects or a front is
// ignored.
void KQAnnounceAcquireApi(TComponent* Owner, TKQAcquireApi Api) {
  TKQAcquireObjects* objects = KQFindAcquireObjects(Owner);
  if (objects && objects->Front()) objects->Front()->SetSelectedSourceApi(Api);
}

void KQSetAcquireSourceDialog(TKQAcquireSourceDialog Dialog) {
  // An empty function restores the built-in form.
  SourceDialog() = Dialog ? std::move(Dialog) : TKQAcquireSourceDialog(KQRunAcquireSourceForm);
}

TKQAcquireSource KQMakeAcquireSource(TKQAcquireApi Api, int32_t Location, const std::string& Name,
                                     TKQAcquireDeviceType DeviceType) {
  return TKQAcquireSource{Api, Location, Name, DeviceType};
}

std::string KQAcquireSourceToDeviceString(const TKQAcquireSource& Source) {
  return Source.Name + "||" + std::to_string(Source.Location) + "||" + ApiCode(Source.Api) + "||" +
         TypeCode(Source.DeviceType);
}

// Parses from the end, where the widths are fixed. "Scanner A||0||WIA||SCN" has 22 characters: the
// type starts at 19, the API at 14, and the first 12 characters, "Scanner A||0", are split at
// their first "||" into name and location.
TKQAcquireSource KQDeviceStringToAcquireSource(const std::string& s) {
  TKQAcquireSource out;
  if (s.empty()) return out;
  const size_t L = s.size();
  // The ten characters are the two codes and the two separators around the API code. Shorter text
  // would make the offsets below wrap around.
  if (L < 10) InvalidDeviceString();
  const std::string type = Upper(s.substr(L - 3));
  const std::string api = Upper(s.substr(L - 8, 3));
  const std::string head = s.substr(0, L - 10);
  const size_t p = head.find("||");
  if (p == std::string::npos) InvalidDeviceString();
  const std::string name = head.substr(0, p), location = head.substr(p + 2);
  TKQAcquireDeviceType t = type == "SCN"   ? kqadScanner
                           : type == "CAM" ? kqadCamera
                           : type == "DRV" ? kqadDrive
                           : type == "DEV" ? kqadDevice
                                           : kqadUnknown;
  TKQAcquireApi a = api == "TWN"   ? kqaTwain
                    : api == "WIA" ? kqaWIA
                    : api == "DCM" ? kqaDCIM
                                   : kqaNone;
  // Checked before the location is read, so an unknown API code gives the empty source even when
  // the location is not a number.
  if (a == kqaNone) return out;
  int32_t loc = 0;
  const char* b = location.data();
  const char* e = b + location.size();
  // from_chars does not accept a leading plus sign, so one is stepped over. Requiring end to reach
  // e rejects trailing text such as "3x", and a value too large for 32 bits fails through ec.
  auto [end, ec] = std::from_chars(b + (b != e && *b == '+' ? 1 : 0), e, loc);
  if (location.empty() || ec != std::errc() || end != e) InvalidDeviceString();
  return TKQAcquireSource{a, loc, name, t};
}

bool KQIsRawDeviceString(const std::string& s) {
  const size_t L = s.size();
  // Twelve is the length with name and location both empty: three separators of two characters and
  // two codes of three. Only the last two separators are tested, so a match here can still fail to
  // parse.
  return L >= 12 && s.compare(L - 5, 2, "||") == 0 && s.compare(L - 10, 2, "||") == 0;
}

TKQAcquireDeviceType KQTwainSourceDeviceType(const std::string& Name) {
  const std::string u = Upper(Name);
  // SCAN is tested first, so a name holding both words counts as a scanner.
  if (u.find("SCAN") != std::string::npos) return kqadScanner;
  if (u.find("CAM") != std::string::npos) return kqadCamera;
  return kqadUnknown;
}

// ---- the front ---------------------------------------------------------------------

TKQAcquireParams::TKQAcquireParams(TComponent* Owner) : fOwner(Owner) {}

// The initializer's answer is ignored: when it links nothing, the attached pointers stay as they
// were.
void TKQAcquireParams::Link(bool IncludeWIA) {
  if (Initializer()) Initializer()(fOwner, *this, IncludeWIA);
}

TKQAcquireApi TKQAcquireParams::SelectedSourceApi() {
  if (fSelectedApi != kqaNone) Link(fSelectedApi == kqaWIA);
  return fSelectedApi;
}

TKQAcquireSource TKQAcquireParams::TwainSource(int32_t i) {
  // An index out of range gives the empty source, so a caller may pass a negative "nothing
  // selected" index straight through.
  if (!fTwainParams || i < 0 || i >= fTwainParams->SourceCount()) return {};
  const std::string name = fTwainParams->GetSourceName(i);
  return {kqaTwain, i, name, KQTwainSourceDeviceType(name)};
}

TKQAcquireSource TKQAcquireParams::WiaSource(int32_t i) {
  if (!fWiaParams || i < 0 || i >= fWiaParams->DevicesInfoCount()) return {};
  const TKQWiaDeviceInfo* d = fWiaParams->DevicesInfo(i);
  if (!d) return {};
  // Every WIA device type other than scanner is reported as a camera.
  const TKQAcquireDeviceType t = d->DeviceType == kqwScanner ? kqadScanner : kqadCamera;
  return {kqaWIA, i, d->Name, t};
}

TKQAcquireSource TKQAcquireParams::DcimSource(int32_t i) {
  if (!fDcimParams || i < 0 || i >= fDcimParams->SourceCount()) return {};
  const TKQPortableDevicesSource s = fDcimParams->Sources(i);
  return {kqaDCIM, i, s.Name, s.IsDrive ? kqadDrive : kqadDevice};
}

TKQAcquireSource TKQAcquireParams::SelectedSource() {
  // The call in the switch links the back ends, so the pointers tested in the cases are read after
  // linking.
  switch (SelectedSourceApi()) {
    case kqaTwain:
      return fTwainParams ? TwainSource(fTwainParams->SelectedSource()) : TKQAcquireSource{};
    case kqaWIA:
      return fWiaParams ? WiaSource(fWiaParams->ConnectedDeviceIndex()) : TKQAcquireSource{};
    case kqaDCIM:
      return fDcimParams ? DcimSource(fDcimParams->SelectedSource()) : TKQAcquireSource{};
    default:
      return {};
  }
}

namespace {

std::vector<std::string> SourceLines(TKQAcquireParams& f, TKQAcquireApis Apis, bool NameOnly,
                                     const std::function<TKQAcquireSource(TKQAcquireApi, int)>& at,
                                     const std::function<int(TKQAcquireApi)>& count) {
  std::vector<std::string> out;
  (void)f;
  // This fixed order is the order of the unsorted list. Within one API, lines follow the back
  // end's index.
  for (TKQAcquireApi a : {kqaTwain, kqaWIA, kqaDCIM}) {
    if (!Apis.Contains(a)) continue;
    for (int i = 0, n = count(a); i < n; ++i) {
      const TKQAcquireSource s = at(a, i);
      out.push_back(NameOnly ? s.Name : KQAcquireSourceToDeviceString(s));
    }
  }
  return out;
}

TKQAcquireApis AllIfEmpty(TKQAcquireApis Apis) {
  if (Apis.Empty()) {
    Apis.Include(kqaTwain);
    Apis.Include(kqaWIA);
    Apis.Include(kqaDCIM);
  }
  return Apis;
}

bool Exactly(TKQAcquireApis Apis, TKQAcquireApi a) {
  TKQAcquireApis one;
  one.Include(a);
  return Apis == one;
}

}  // namespace

void TKQAcquireParams::FillListWithSources(TStrings& ssDest, TKQAcquireApis Apis, bool bNameOnly,
                                           bool Sort) {
  Apis = AllIfEmpty(Apis);
  Link(Apis.Contains(kqaWIA));
  std::vector<std::string> lines = SourceLines(
      *this, Apis, bNameOnly,
      [this](TKQAcquireApi a, int i) {
        return a == kqaTwain ? TwainSource(i) : a == kqaWIA ? WiaSource(i) : DcimSource(i);
      },
      [this](TKQAcquireApi a) {
        if (a == kqaTwain) return fTwainParams ? fTwainParams->SourceCount() : 0;
        if (a == kqaWIA) return fWiaParams ? fWiaParams->DevicesInfoCount() : 0;
        return fDcimParams ? fDcimParams->SourceCount() : 0;
      });
  // A list of TWAIN alone or WIA alone stays unsorted, so line n is source n. In a sorted list of
  // device strings the index survives in the text; with names only it is lost.
  if (Sort && !Exactly(Apis, kqaTwain) && !Exactly(Apis, kqaWIA))
    std::sort(lines.begin(), lines.end(),
              [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  ssDest.Assign(lines);
}

// A raw device string is only parsed, without asking whether the source exists. A plain name is
// looked up in TWAIN, then WIA, then camera folders, and the first match wins.
TKQAcquireSource TKQAcquireParams::FindSourceByName(const std::string& sName) {
  if (KQIsRawDeviceString(sName)) return KQDeviceStringToAcquireSource(sName);
  if (sName.empty()) return {};
  Link(false);
  if (fTwainParams) {
    const int32_t i = fTwainParams->SourceNameToIndex(sName);
    if (i >= 0) return TwainSource(i);
  }
  // WIA is linked only after TWAIN has no match, so a TWAIN name is found without requesting WIA.
  Link(true);
  if (fWiaParams) {
    const int32_t i = fWiaParams->SourceNameToIndex(sName);
    if (i >= 0) return WiaSource(i);
  }
  if (fDcimParams) {
    const int32_t i = fDcimParams->SourceNameToIndex(sName);
    if (i >= 0) return DcimSource(i);
  }
  return {};
}

bool TKQAcquireParams::SetSource(TKQAcquireApi Api, const TKQAcquireLocation& Location) {
  Link(Api == kqaWIA);
  // At most one of these is non-null. When both are null the caller gave no location: TWAIN then
  // uses its default source, WIA and camera folders use index 0.
  const auto* index = std::get_if<int32_t>(&Location);
  const auto* name = std::get_if<std::string>(&Location);
  bool result = false;
  switch (Api) {
    case kqaTwain:
      if (!fTwainParams) break;
      if (name) {
        result = fTwainParams->SelectSourceByName(*name);
      } else {
        const int32_t i = index ? *index : fTwainParams->GetDefaultSource();
        if (i >= 0) {
          // A refused selection becomes a false result instead of an exception.
          try {
            fTwainParams->SetSelectedSource(i);
            result = true;
          } catch (...) {
          }
        }
      }
      break;
    case kqaWIA:
      if (fWiaParams)
        result = name ? fWiaParams->ConnectTo(*name) : fWiaParams->ConnectTo(index ? *index : 0);
      break;
    case kqaDCIM: {
      if (!fDcimParams) break;
      int32_t i = index ? *index : 0;
      if (name) {
        i = fDcimParams->SourceNameToIndex(*name);
        // Returns before the API is stored, so an unknown camera-folder name leaves the previous
        // selection in force.
        if (i < 0) return false;
      }
      fDcimParams->SetSelectedSource(i);
      result = true;
      break;
    }
    default:
      break;
  }
  // Reached on failure too: an unknown TWAIN name returns false, yet TWAIN becomes the selected
  // API. With kqaNone this clears the selection.
  fSelectedApi = Api;
  return result;
}

bool TKQAcquireParams::SetSourceByStr(const std::string& s) {
  TKQAcquireSource src;
  try {
    src = KQDeviceStringToAcquireSource(s);
  } catch (const EKQException&) {
    src = FindSourceByName(s);
  }
  // Covers text that parsed without error but named no API, and is not shaped like a device
  // string; it gets a second chance as a plain name.
  if (src.Api == kqaNone && !KQIsRawDeviceString(s)) src = FindSourceByName(s);
  return SetSource(src.Api,
                   src.Api == kqaNone ? TKQAcquireLocation{} : TKQAcquireLocation{src.Location});
}

// A set of exactly TWAIN or exactly WIA uses that system's own dialog; other sets use the common
// source dialog. Cancelling the WIA or common dialog leaves the selected API unchanged.
bool TKQAcquireParams::SelectSource(TKQAcquireApis Apis) {
  Apis = AllIfEmpty(Apis);
  Link(Apis.Contains(kqaWIA));
  if (Exactly(Apis, kqaTwain)) {
    if (!fTwainParams) return false;
    std::string name;
    const bool chosen =
        KQTW_SelectImageSource(name, &fTwainParams->TwainShared, KQOwnerWindowHandle(fOwner));
    fTwainParams->SelectSourceByName(name);
    if (chosen) fSelectedApi = kqaTwain;
    return chosen;
  }
  if (Exactly(Apis, kqaWIA)) {
    const bool ok = fWiaParams && fWiaParams->ConnectToUsingDialog();
    if (ok) fSelectedApi = kqaWIA;
    return ok;
  }
  TStrings items;
  FillListWithSources(items, Apis, false, false);
  if (items.Count() == 0) {
    KQMessageBox("No acquisition devices could be located on your computer.", "",
                 MB_OK | MB_ICONERROR);
    return false;
  }
  std::string chosen;
  // With nothing selected, both codes in this string are "---", so it equals none of the offered
  // lines.
  const std::string pre = KQAcquireSourceToDeviceString(SelectedSource());
  if (!SourceDialog() || !SourceDialog()(items.Items(), pre, chosen) || chosen.empty())
    return false;
  // The chosen line carries API and index, so it goes through the same parsing as a string
  // supplied by a caller.
  return SetSourceByStr(chosen);
}

bool TKQAcquireParams::Acquire(TKQBitmap* DestBitmap, TObject* DestIOParamVals,
                               TKQProgressEvent OnProgress, bool bNativePixelFormat) {
  return AcquireWith(false, DestBitmap, DestIOParamVals, nullptr, std::move(OnProgress),
                     bNativePixelFormat);
}

bool TKQAcquireParams::Acquire(TKQMultiCallBack OnGetImage, TKQProgressEvent OnProgress,
                               bool bNativePixelFormat) {
  return AcquireWith(true, nullptr, nullptr, std::move(OnGetImage), std::move(OnProgress),
                     bNativePixelFormat);
}

bool TKQAcquireParams::AcquireWith(bool Multiple, TKQBitmap* Bitmap, TObject* IOParams,
                                   TKQMultiCallBack OnGetImage, TKQProgressEvent OnProgress,
                                   bool Native) {
  // An abort left from the previous run would otherwise stop this one at once.
  fAborting = false;
  switch (SelectedSourceApi()) {
    case kqaTwain: {
      if (!fTwainParams) return false;
      TProgressRec pr;
      pr.fOnProgress = OnProgress;
      pr.Sender = fOwner;
      // The record holds the address of the flag, not its value, so SetAborting called during the
      // transfer is visible through it. The record lives on this stack frame and is valid only
      // during the call.
      pr.Aborting = &fAborting;
      if (!Multiple) {
        fTwainParams->LastError = 0;
        fTwainParams->LastErrorStr.clear();
      }
      const HWND wnd = KQOwnerWindowHandle(fOwner);
      const bool ok =
          KQTW_Acquire(Bitmap, Multiple, fTwainParams, Native, wnd, &fTwainParams->TwainShared, &pr,
                       dynamic_cast<TIOParamsVals*>(IOParams), std::move(OnGetImage));
      // The scanner's dialog had the keyboard: it goes back to the owner's window.
      if (TWinControl* w = FindControl(wnd); w && w->CanFocus()) w->SetFocus();
      return ok;
    }
    case kqaWIA: {
      if (!fWiaParams) return false;
      // Cancelling the dialog ends the acquisition before any transfer settings are changed.
      if (fWiaVisibleDialog && !fWiaParams->ShowAcquireDialog(true)) return false;
      // Stands in as the processing bitmap when the caller gave none, as in a multiple
      // acquisition. It is local, so the pointer to it is cleared after the transfer.
      TKQBitmap scratch;
      fWiaParams->ProcessingBitmap = Bitmap ? Bitmap : &scratch;
      if (OnGetImage) fWiaParams->OnGetPage = OnGetImage;
      if (Multiple) {
        // In WIA's bit flags 1 selects the feeder and 4 adds duplex, hence 5 for both sides. A
        // page count of 0 asks for all pages in the feeder.
        fWiaParams->SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, fDuplex ? 5 : 1);
        fWiaParams->SetDeviceProperty(WIA_DPS_PAGES, 0);
      }
      const bool ok = fWiaParams->Transfer(nullptr, Multiple);
      if (fWiaParams->ProcessingBitmap == &scratch) fWiaParams->ProcessingBitmap = nullptr;
      return ok;
    }
    case kqaDCIM:
      return fDcimParams &&
             fDcimParams->AcquireEx(Multiple, Bitmap, IOParams, OnGetImage, "", false, OnProgress);
    default:
      return false;
  }
}
