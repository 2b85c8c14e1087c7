/*
 * Runs the picture open dialog around the system's file dialog and keeps its results.
 * BuildStrFilter turns the registered file formats into the filter string; ExecuteSystemDialog
 * passes that string and the options to the dialog, runs it, and reads back the names and the
 * filter index. While it runs, DialogWndProc receives the dialog's messages and passes them to the
 * preview panel and the caller's events. FileNameW and FilterIndex answer from the running state
 * while a dialog handle exists and from the stored fields otherwise. Filter positions count from 1
 * throughout.
 */
#include "view/open_picture_dialog.h"

#include <algorithm>

#include "core/settings.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "io/format_registry.h"
#include "platform/std_controls.h"
#include "platform/timer.h"
#include "view/preview_viewers.h"

namespace {

// The file types the multi-image component writes as a whole (the
// multi-image unit owns this list; the filter only needs the answer).
bool IsMultiImageFileType(int32_t FileType) {
  switch (FileType) {
    case ioTIFF:
    case ioGIF:
    case ioICO:
    case ioAVI:
    case ioPS:
    case ioPDF:
    case ioDCX:
    case ioDICOM:
      return true;
    default:
      return false;
  }
}

// Changes ASCII letters only, so the bytes of UTF-8 names pass through untouched and the locale
// plays no part.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string TrimBlanks(const std::string& s) {
  // Control characters are cut along with blanks. The unsigned casts keep bytes above 127 from
  // comparing as negative and being cut too.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// ".jpg" from "*.jpg;*.jpeg"; "" without a "." or for a wildcard.
std::string FirstExtOf(const std::string& Patterns) {
  const size_t dot = Patterns.find('.');
  if (dot == std::string::npos) return std::string();
  const size_t semi = Patterns.find(';', dot);
  std::string ext =
      Patterns.substr(dot, semi == std::string::npos ? std::string::npos : semi - dot);
  if (ext.size() < 2 || ext.find_first_of("*?") != std::string::npos) return std::string();
  return ext;
}

}  // namespace

TOpenPictrelDialog::TOpenPictrelDialog(TComponent* AOwner) : TKQCommonDialog(AOwner) {
  UpdateGifAvailability();
  FFilter = BuildStrFilter(-1, false);
  CreatePanels();
}

TOpenPictrelDialog::~TOpenPictrelDialog() {
  // The frame viewer's events reach into this dialog: it goes first.
  fFramePreview.reset();
}

// Only the frame viewer can play, and it is used only when all frames are shown, so switching this
// on switches that on. Switching it off leaves fShowAllFrames as it is.
void TOpenPictrelDialog::SetAlwaysAnimate(bool Value) {
  fAlwaysAnimate = Value;
  if (Value) fShowAllFrames = true;
}

// One trailing separator is dropped: "/home/pics/" becomes "/home/pics". A lone "/" and a drive
// root such as "C:\" keep theirs, since without it they would mean something else.
void TOpenPictrelDialog::SetInitialDir(const std::string& Value) {
  std::string v = Value;
  if (v.size() > 1 && (v.back() == '/' || v.back() == '\\') && v[v.size() - 2] != ':') v.pop_back();
  FInitialDir = v;
}

std::string TOpenPictrelDialog::FileNameW() const {
  if (Handle()) return Handle()->FilePath();
  return FFileNameW;
}

int32_t TOpenPictrelDialog::FilterIndex() const {
  return Handle() ? FCurrentFilterIndex : FFilterIndex;
}

// Collects three strings: r holds the entries, each with a leading bar, a holds all patterns, each
// ending in a semicolon, and l is the entry of LimitToType, if met. The saving form offers only l
// or the entries; the opening form adds the common-files and all-files entries.
std::string TOpenPictrelDialog::BuildStrFilter(int32_t LimitToType, bool bMultiFrameSaveOnly) {
  UpdateGifAvailability();
  std::string r, a, l;
  const bool save = IsSaveDialog();
  if (fShowFormats != kqsfVideosOnly) {
    for (const TKQFileFormatInfo* row : KQFileFormats()) {
      if (row->Extensions.empty()) continue;
      const bool taken = save ? (row->WriteFunction != nullptr &&
                                 (!bMultiFrameSaveOnly || IsMultiImageFileType(row->FileType)))
                              : row->ReadFunction != nullptr;
      if (!taken) continue;
      std::string p;
      const int32_t n = FileFormatExtensionCount(row->FileType);
      for (int32_t i = 0; i < n; ++i) {
        const std::string one = "*." + LowerAscii(FileFormatExtension(row->FileType, i)) + ";";
        p += one;
        a += one;
      }
      if (!p.empty()) p.pop_back();
      const std::string entry = row->FullName + " (" + p + ")|" + p;
      // JPEG is put before the entries gathered so far, so it leads the list wherever it is
      // registered.
      if (row->FileType == ioJPEG)
        r = "|" + entry + r;
      else
        r += "|" + entry;
      if (row->FileType == LimitToType) l = entry;
    }
  }
  if (fShowFormats != kqsfImagesOnly) {
    const std::string avi = KQWordTableGet(125) + " (*.avi)|*.avi";
    a += "*.avi;";
    r += "|" + avi;
    if (LimitToType == ioAVI) l = avi;
    if (!save) {
      const std::string mpeg = "MPEG (*.mpeg;*.mpg)|*.mpeg;*.mpg";
      a += "*.mpeg;*.mpg;";
      r += "|" + mpeg;
      if (LimitToType == ioMPEG) l = mpeg;
      const std::string wmv = "Windows Media Video (*.wmv)|*.wmv";
      a += "*.wmv;";
      r += "|" + wmv;
      if (LimitToType == ioWMV) l = wmv;
    }
  }
  // The caller's extra entries: E keeps them whole, Q gathers their patterns.
  if (!fExtendedFilters.empty()) {
    // Names and patterns alternate between bars. "Foo|*.foo|Bar|*.bar" leaves e unchanged and
    // gives q as "*.foo;*.bar": a closing bar becomes a semicolon, and the last character is added
    // without one.
    std::string e, q;
    bool inPatterns = false;
    const size_t last = fExtendedFilters.size() - 1;
    for (size_t i = 0; i <= last; ++i) {
      const char c = fExtendedFilters[i];
      e += c;
      if (!inPatterns) {
        if (c == '|') inPatterns = true;
      } else if (c == '|' || i == last) {
        if (c != '|') q += c;
        if (i != last) q += ';';
        inPatterns = false;
      } else {
        q += c;
      }
    }
    e = TrimBlanks(e);
    q = TrimBlanks(q);
    if (!e.empty()) {
      r += "|" + e;
      if (!l.empty()) l += "|" + e;
    }
    if (!q.empty()) a += q + ";";
  }
  if (save) return !l.empty() ? l : (r.empty() ? r : r.substr(1));
  // g ends with a bar and r begins with one, so the parts join without further separators. The
  // last semicolon of a is removed to avoid an empty pattern.
  std::string g;
  if (fShowFormats != kqsfAllOnly) {
    if (!a.empty()) a.pop_back();
    g = KQWordTableGet(131) + "|" + a + "|";
  }
  const std::string all = KQWordTableGet(132) + " (*.*)|*.*";
  if (!l.empty()) return l + "|" + g + all;
  return g + all + r;
}

// OnDestroyCustomControls follows on every way out once OnCreateCustomControls has returned,
// exceptions included. The filter is rebuilt at each run if fAutoSetFilter is on, replacing
// whatever FFilter held.
bool TOpenPictrelDialog::Execute() {
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  bool result = false;
  try {
    FTemplate = FPreviewSize == kqspLarge ? "IDD_KQTEMPLATE2" : "IDD_KQTEMPLATE";
    UpdateLanguage();
    PreviewCheck()->SetVisible(true);
    if (fAutoSetFilter) FFilter = BuildStrFilter(fAutoSetFilterFileType, false);
    result = ExecuteSystemDialog(false) != 0;
  } catch (...) {
    if (OnDestroyCustomControls) OnDestroyCustomControls(this);
    throw;
  }
  if (OnDestroyCustomControls) OnDestroyCustomControls(this);
  return result;
}

std::string TOpenPictrelDialog::EntryPatterns(int32_t Index) const {
  const std::vector<TKQFileFilterEntry> entries = KQParseFileFilter(FFilter);
  if (Index < 1 || Index > static_cast<int32_t>(entries.size())) return std::string();
  return entries[static_cast<size_t>(Index - 1)].Patterns;
}

std::string TOpenPictrelDialog::SelTypeFirstExt() const {
  return FirstExtOf(fSelType);
}

// Finds the filter entry for an extension with its dot; an empty or unlisted one gives the first
// entry.
int32_t TOpenPictrelDialog::FilterIndexOfExt(const std::string& Ext) const {
  const std::string ext = LowerAscii(Ext);
  if (ext.empty()) return 1;
  size_t p = FFilter.find(ext);
  if (p == std::string::npos) return 1;
  // In the open dialog the first hit lies in the "All Common Graphic
  // Files" patterns; the third is the format's own entry.
  if (!IsSaveDialog()) {
    const size_t second = FFilter.find(ext, p + 1);
    if (second != std::string::npos) {
      const size_t third = FFilter.find(ext, second + 1);
      if (third != std::string::npos) p = third;
    }
  }
  const auto bars =
      std::count(FFilter.begin(), FFilter.begin() + static_cast<std::ptrdiff_t>(p) + 1, '|');
  // Each entry takes two fields, so half the bars before the hit is the number of entries before
  // it. In "JPEG (*.jpg)|*.jpg|PNG (*.png)|*.png" the first ".png" has 2 bars before it, giving 2;
  // a hit in the pattern field has 3 and gives 2 as well.
  return static_cast<int32_t>(bars / 2 + 1);
}

// Returns 0 for a type without extensions, which ExecuteSystemDialog replaces by 1.
int32_t TOpenPictrelDialog::FilterIndexOfFileType(int32_t FileType) const {
  const std::string first = FileFormatExtension(FileType, 0);
  if (first.empty()) return 0;
  return FilterIndexOfExt("." + first);
}

int TOpenPictrelDialog::ExecuteSystemDialog(bool SaveDialog) {
  fSelectedFrame = 0;
  FFiles.clear();
  FFilesW.clear();

  const std::vector<TKQFileFilterEntry> entries = KQParseFileFilter(FFilter);
  // A given file name decides the entry first, then the default type; otherwise the former index
  // stays. Anything outside the list becomes 1.
  if (!FFileNameW.empty())
    FFilterIndex = FilterIndexOfExt(KQExtractFileExtW(FFileNameW, true));
  else if (FFilterDefault > 0)
    FFilterIndex = FilterIndexOfFileType(FFilterDefault);
  if (FFilterIndex <= 0 || FFilterIndex > static_cast<int32_t>(entries.size())) FFilterIndex = 1;
  FCurrentFilterIndex = FFilterIndex;

  TKQFileDialogSetup setup;
  setup.Save = SaveDialog;
  setup.Title = FTitle;
  setup.InitialDir = FInitialDir;
  setup.FileName = FFileNameW;
  setup.Filters = entries;
  setup.FilterIndex = FFilterIndex;
  setup.AllowMultiSelect = FOptions.Contains(ofAllowMultiSelect);
  setup.FileMustExist = FOptions.Contains(ofFileMustExist);
  setup.OverwritePrompt = FOptions.Contains(ofOverwritePrompt);
  setup.ShowHidden = FOptions.Contains(ofForceShowHidden);
  setup.ShowPlacesBar = ShowPlacesBar();

  std::string defExt = FDefaultExt;
  if (defExt.empty() && FOptions.Contains(ofOldStyleDialog))
    defExt = KQExtractFileExtW(FFileNameW, false);
  if (defExt.empty()) {
    // "*.jpg;*.jpeg" gives ".jpg".
    const std::string pats = EntryPatterns(FCurrentFilterIndex);
    if (!pats.empty()) {
      const size_t semi = pats.find(';');
      // The leading star is skipped: for "*.jpg;*.jpeg" the semicolon is at 5, so 4 characters
      // from position 1 are taken.
      defExt = pats.substr(1, semi == std::string::npos ? std::string::npos : semi - 1);
    }
  }
  setup.DefaultExt = defExt;

  TKQFileDialog dialog(setup);
  int r = 0;
  try {
    r = RunSystemDialog(dialog);
  } catch (...) {
    DetachPanels();
    throw;
  }
  // The dialog's areas go with it; the panels stay with this component.
  DetachPanels();
  if (r == 0) return 0;
  ReadFileNames(dialog);
  // The flag tells the caller that the chosen name has another extension than the default: "a.png"
  // with ".jpg" sets it. An empty or wildcard default clears it.
  std::string d = LowerAscii(defExt);
  if (!d.empty() && d[0] == '.') d.erase(0, 1);
  if (!d.empty() && d.find_first_of("*?") == std::string::npos &&
      KQExtractFileExtW(FFileNameW, false) != d)
    FOptions.Include(ofExtensionDifferent);
  else
    FOptions.Exclude(ofExtensionDifferent);
  FFilterIndex = dialog.FilterIndex();
  return r;
}

// Appends to the lists without clearing them, so callers must start with empty ones. An empty
// selection leaves FFileNameW unchanged.
void TOpenPictrelDialog::ReadFileNames(const TKQFileDialog& Dialog) {
  std::vector<std::string> names = Dialog.SelectedFiles();
  if (!FOptions.Contains(ofAllowMultiSelect) && names.size() > 1) names.resize(1);
  if (names.empty()) return;
  FFileNameW = names.front();
  for (const std::string& n : names) {
    FFiles.push_back(n);
    FFilesW.push_back(n);
  }
}

void TOpenPictrelDialog::DialogWndProc(TKQDialogMessage& Message) {
  Message.Result = 0;
  switch (Message.Msg) {
    case kqdmInitDialog:
      // Explorer-style dialogs show their panels on kqdmInitDone.
      if (!FOptions.Contains(ofOldStyleDialog)) return;
      break;
    case kqdmTypeChange: {
      if (!Handle()) break;
      const int32_t i = Handle()->FilterIndex();
      fSelType = EntryPatterns(i);
      const size_t semi = fSelType.find(';');
      // The default extension follows the chosen type, so a name typed without one gets the right
      // ending.
      Handle()->SetDefaultExt(
          fSelType.empty()
              ? std::string()
              : fSelType.substr(1, semi == std::string::npos ? std::string::npos : semi - 1));
      if (i != FCurrentFilterIndex) {
        // Stored before the event, so that FilterIndex() already gives the new entry inside the
        // handler.
        FCurrentFilterIndex = i;
        TypeChanged();
      }
      break;
    }
    case kqdmFileOk:
      if (!CanCloseDialog()) {
        // A result of 1 keeps the dialog open; the inherited handler is not called then.
        Message.Result = 1;
        return;
      }
      break;
    case kqdmFolderChange:
      FolderChanged();
      break;
    case kqdmSelChange:
      SelectionChanged();
      break;
    case kqdmInitDone:
      fSelType = EntryPatterns(FCurrentFilterIndex);
      if (fWatchTimer) fWatchTimer->SetEnabled(true);
      DialogShown();
      break;
    default:
      break;
  }
  TKQCommonDialog::DialogWndProc(Message);
}

// Fills the file lists so that OnCanClose can inspect the names, then empties them, because
// ExecuteSystemDialog reads the names again and would otherwise append them twice.
bool TOpenPictrelDialog::CanCloseDialog() {
  if (Handle()) ReadFileNames(*Handle());
  bool canClose = true;
  if (OnCanClose) OnCanClose(this, canClose);
  FFiles.clear();
  FFilesW.clear();
  return canClose;
}

void TOpenPictrelDialog::FolderChanged() {
  if (OnFolderChange) OnFolderChange(this);
}

void TOpenPictrelDialog::TypeChanged() {
  if (OnTypeChange) OnTypeChange(this);
}
