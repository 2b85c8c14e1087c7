#include "platform/file_dialog.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "base/static_lifetime.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/dialog_texts.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/host_qt.h"
#include "platform/modules/qt_dialogs.h"
#include "platform/modules/qt_module.h"
#include "platform/std_controls.h"

KQ_NO_DESTROY TKQFileDialogRunHook KQFileDialogRunHook;

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> SplitPatterns(const std::string& Patterns) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= Patterns.size()) {
    size_t end = Patterns.find(';', start);
    if (end == std::string::npos) end = Patterns.size();
    std::string p = Trim(Patterns.substr(start, end - start));
    if (!p.empty()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Iterative wildcard match with one backtrack point: linear in practice and
// never recursive, whatever the pattern.
bool WildMatch(const std::string& name, const std::string& pat) {
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || Lower(pat[p]) == Lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

template <typename F>
void Guard(const F& f) {
  platform_detail::GuardEvent(nullptr, f);
}

// The module's dialogs while a widgets application runs on this thread, else null.
TKQQtDialogs* QtWidgetsUsable() {
  TKQQtModule* m = platform_detail::GuiHost();
  if (m == nullptr || !m->Dialogs()->WidgetsOnThisThread()) return nullptr;
  return m->Dialogs();
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::vector<TKQFileFilterEntry> KQParseFileFilter(const std::string& Filter) {
  std::vector<TKQFileFilterEntry> out;
  if (Filter.empty()) return out;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = Filter.find('|', start);
    if (bar == std::string::npos) {
      parts.push_back(Filter.substr(start));
      break;
    }
    parts.push_back(Filter.substr(start, bar - start));
    start = bar + 1;
  }
  for (size_t i = 0; i < parts.size(); i += 2)
    out.push_back({parts[i], i + 1 < parts.size() ? parts[i + 1] : std::string()});
  return out;
}

std::string KQQtNameFilter(const TKQFileFilterEntry& Entry) {
  std::vector<std::string> pats = SplitPatterns(Entry.Patterns);
  std::string qt;
  for (std::string p : pats) {
    if (p == "*.*") p = "*";
    // Qt separates patterns with blanks, so a pattern cannot hold one.
    for (char& c : p)
      if (c == ' ') c = '?';
    if (!qt.empty()) qt += ' ';
    qt += p;
  }
  // One character, not a one-letter literal: GCC 12 takes that assigned to a
  // string for an overflowing copy.
  if (qt.empty()) qt.assign(1, '*');
  std::string desc = Trim(Entry.Description);
  // "JPEG Bitmap (*.jpg;*.jpeg)": the bracket already lists the patterns.
  const size_t open = desc.rfind('(');
  if (open != std::string::npos && !desc.empty() && desc.back() == ')') {
    const std::string inner = desc.substr(open + 1, desc.size() - open - 2);
    if (SplitPatterns(inner) == pats) desc = Trim(desc.substr(0, open));
  }
  return desc.empty() ? "(" + qt + ")" : desc + " (" + qt + ")";
}

bool KQFileMatchesPatterns(const std::string& FileName, const std::string& Patterns) {
  const size_t slash = FileName.find_last_of('/');
  const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  for (const std::string& p : SplitPatterns(Patterns)) {
    if (p == "*.*" || WildMatch(name, p)) return true;
  }
  return false;
}

std::string KQFirstTypedName(const std::string& Typed, const std::string& Folder) {
  size_t b = 0;
  while (b < Typed.size() && Typed[b] == ' ') ++b;
  std::string name;
  if (b < Typed.size() && Typed[b] == '"') {
    bool quoted = false;
    for (size_t i = b; i < Typed.size(); ++i) {
      const char c = Typed[i];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == ' ' && !quoted) break;
      name += c;
    }
  } else {
    name = Typed.substr(b);
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  if (name.empty()) return name;
  if (name[0] == '/' || Folder.empty()) return name;
  return Folder + (Folder.back() == '/' ? "" : "/") + name;
}

// ---------------------------------------------------------------- the dialog

// What the window tells the dialog goes through the guard: a handler's exception goes to the
// application's handler, never into the window system's dispatch.
struct TKQFileDialog::Impl final : public TKQQtFileDialogEvents {
  TKQFileDialog* self = nullptr;
  TKQFileDialogSetup setup;
  // The window of a run with one; it stays after the run for the queries.
  std::unique_ptr<TKQQtFileDialog> dlg;
  TKQQtDialogs* dialogs = nullptr;
  bool open = false;
  bool shown = false;
  bool accepted = false;
  std::string lastFolder;
  // The file last selected in the list; it is the path being picked until
  // the user types in the name box.
  std::string lastSelection;
  bool selectionCurrent = false;
  // What an OK press stood for, kept until the window closes.
  std::vector<std::string> pending;
  std::vector<std::string> result;
  // The state of a run without a window (the plain hook).
  std::string headlessName;
  int headlessIndex = 1;
  int closedIndex = 1;
  std::string defaultExt;
  // The side and the bottom area.
  std::unique_ptr<TWinControl> areas[2];

  TWinControl* Area(int i);
  // Puts the areas into the new window's layout.
  void PlaceAreas();
  // Takes the areas' widgets out of the window before it goes.
  void ReleaseAreas();
  // OK on a name with wildcards: the list shows what matches them.
  bool FilterByTypedPattern();
  void Build(TKQQtDialogs& Dialogs);
  void NoteFolder(const std::string& f);
  void NoteSelection(const std::string& f);
  void TypeChanged();
  void Ok();
  void Close(bool Accepted);
  std::vector<std::string> CurrentFiles() const;
  std::string ApplyDefaultExt(const std::string& name) const;

  // The window's events.
  void Shown() override;
  void Closed(bool Accepted) override {
    Guard([&] { Close(Accepted); });
  }
  void FolderEntered(const char* Path) override {
    Guard([&] { NoteFolder(Path); });
  }
  void CurrentChanged(const char* Path) override {
    Guard([&] { NoteSelection(Path); });
  }
  void FilterSelected() override {
    Guard([&] { TypeChanged(); });
  }
  void NameEdited() override {
    // A name typed by the user stands for the path from now on.
    selectionCurrent = false;
    lastSelection.clear();
  }
  void OkPressed() override {
    Guard([&] { Ok(); });
  }
  void SizeText(int64_t Bytes, TKQQtTextSink& Out) override {
    std::string t;
    Guard([&] { t = KQFileSizeText(Bytes); });
    Out.Add(t.data(), t.size());
  }
};

namespace platform_detail {

// An area is the root of what it holds, as a form is: its children show
// whenever it does, inside the dialog's window or on the in-memory host.
class KQDialogArea final : public TPanel {
 public:
  KQDialogArea() : TPanel(nullptr) {}

 protected:
  bool IsTopLevelWindow() const override { return true; }
};

}  // namespace platform_detail

TWinControl* TKQFileDialog::Impl::Area(int i) {
  if (!areas[i]) {
    auto* panel = new platform_detail::KQDialogArea();
    panel->SetBevelOuter(bvNone);
    panel->SetBounds(0, 0, i == 0 ? 1 : 400, 1);
    // Shown only while placed in a window's layout.
    panel->SetVisible(false);
    areas[i].reset(panel);
  }
  return areas[i].get();
}

void TKQFileDialog::Impl::PlaceAreas() {
  for (int i = 0; i < 2; ++i) {
    TWinControl* a = Area(i);
    // Made hidden, so that no top-level window flashes before it is placed.
    a->SetVisible(false);
    a->HandleNeeded();
    void* w = KQQtWidget(a);
    if (w == nullptr || !dlg->PlaceArea(i, w)) continue;
    a->SetVisible(true);
  }
}

void TKQFileDialog::Impl::ReleaseAreas() {
  for (auto& a : areas)
    if (a) a->SetVisible(false);
  if (dlg) dlg->ReleaseAreas();
}

bool TKQFileDialog::Impl::FilterByTypedPattern() {
  TKQQtTexts text;
  if (!dlg->Typed(text)) return false;
  const std::string typed = Trim(text.First());
  if (typed.empty() || typed[0] == '"' || typed.find_first_of("*?") == std::string::npos)
    return false;
  std::vector<std::string> patterns;
  size_t start = 0;
  while (start < typed.size()) {
    size_t end = typed.find_first_of("; ", start);
    if (end == std::string::npos) end = typed.size();
    if (end > start) patterns.push_back(typed.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> raw;
  for (const std::string& p : patterns) raw.push_back(p.c_str());
  return dlg->FilterList(raw.data(), static_cast<int>(raw.size()));
}

std::string TKQFileDialog::Impl::ApplyDefaultExt(const std::string& name) const {
  if (defaultExt.empty() || name.empty()) return name;
  const size_t slash = name.find_last_of('/');
  const std::string part = slash == std::string::npos ? name : name.substr(slash + 1);
  if (part.empty() || part.find('.') != std::string::npos) return name;
  return name + "." + defaultExt;
}

void TKQFileDialog::Impl::Build(TKQQtDialogs& Dialogs) {
  std::vector<std::string> names;
  for (const TKQFileFilterEntry& e : setup.Filters) names.push_back(KQQtNameFilter(e));
  std::vector<const char*> raw;
  for (const std::string& n : names) raw.push_back(n.c_str());
  const int count = static_cast<int>(names.size());

  std::string folder = setup.InitialDir, name = setup.FileName;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    folder = slash == 0 ? "/" : name.substr(0, slash);
    name = name.substr(slash + 1);
  }

  TKQQtFileDialogSetup s{};
  s.Save = setup.Save;
  s.AllowMultiSelect = setup.AllowMultiSelect;
  s.FileMustExist = setup.FileMustExist;
  s.ShowHidden = setup.ShowHidden;
  s.ShowPlacesBar = setup.ShowPlacesBar;
  s.Title = setup.Title.c_str();
  s.Filters = raw.data();
  s.FilterCount = count;
  s.FilterIndex =
      (setup.FilterIndex >= 1 && setup.FilterIndex <= count) ? setup.FilterIndex - 1 : 0;
  s.Folder = folder.c_str();
  s.Name = name.c_str();
  s.DefaultSuffix = defaultExt.c_str();
  // The window opens on the screen of the program's main window.
  if (TForm* main = KQMainForm(); main != nullptr && main->Visible()) {
    const TRect b = main->BoundsRect();
    s.HasScreenPoint = true;
    s.ScreenX = b.Left + (b.Right - b.Left) / 2;
    s.ScreenY = b.Top + (b.Bottom - b.Top) / 2;
  }
  dialogs = &Dialogs;
  if (TKQQtModule* m = platform_detail::GuiModule()) platform_detail::UseProgramLanguage(*m);
  dlg.reset(Dialogs.NewFileDialog(s, *this));
  PlaceAreas();
  dlg->Ready();
}

void TKQFileDialog::Impl::Shown() {
  Guard([&] {
    if (shown) return;
    shown = open = true;
    if (self->OnShow) Guard(self->OnShow);
    // After the owner filled its areas: the whole window on the screen.
    if (dlg) dlg->FitToScreen();
    NoteFolder(self->Folder());
  });
}

void TKQFileDialog::Impl::Close(bool Accepted) {
  if (!open) return;
  closedIndex = self->FilterIndex();
  open = false;
  accepted = Accepted;
  if (accepted) result = pending;
  if (self->OnClose) Guard(self->OnClose);
}

void TKQFileDialog::Impl::NoteFolder(const std::string& f) {
  if (!open || f.empty() || f == lastFolder) return;
  lastFolder = f;
  // A selection of the folder left behind is no longer the one picked.
  selectionCurrent = false;
  lastSelection.clear();
  if (self->OnFolderChange) Guard(self->OnFolderChange);
}

void TKQFileDialog::Impl::NoteSelection(const std::string& f) {
  if (!open || f == lastSelection) return;
  lastSelection = f;
  selectionCurrent = true;
  if (self->OnSelectionChange) Guard([&] { self->OnSelectionChange(f); });
}

void TKQFileDialog::Impl::TypeChanged() {
  if (!open) return;
  if (self->OnTypeChange) Guard(self->OnTypeChange);
}

std::vector<std::string> TKQFileDialog::Impl::CurrentFiles() const {
  std::vector<std::string> out;
  if (dlg) {
    TKQQtTexts files;
    dlg->SelectedFiles(files);
    out = std::move(files.Texts);
  } else if (!headlessName.empty()) {
    out.push_back(ApplyDefaultExt(headlessName));
  }
  return out;
}

void TKQFileDialog::Impl::Ok() {
  if (!open || !dlg) return;
  if (FilterByTypedPattern()) return;
  const std::vector<std::string> files = CurrentFiles();
  if (files.empty()) return;
  // A folder in the box means "go there", as the window does.
  if (files.size() == 1 && IsFolder(files[0])) {
    dlg->AcceptNow();
    return;
  }
  if (!setup.Save && (setup.FileMustExist || setup.AllowMultiSelect)) {
    for (const std::string& f : files) {
      if (!PathExists(f)) {
        KQMessageBox(f + "\nFile not found.\nPlease verify the correct file name was given.",
                     setup.Title, MB_OK | MB_ICONWARNING);
        return;
      }
    }
  }
  if (setup.Save && setup.OverwritePrompt && PathExists(files[0])) {
    if (KQMessageBox(files[0] + " already exists.\nDo you want to replace it?", setup.Title,
                     MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
  }
  pending = files;
  if (self->OnCanClose) {
    bool ok = true;
    Guard([&] { ok = self->OnCanClose(); });
    if (!ok || !open) return;
  }
  dlg->AcceptNow();
}

// ---------------------------------------------------------------- public side

TKQFileDialog::TKQFileDialog(const TKQFileDialogSetup& Setup) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->setup = Setup;
  impl_->headlessIndex = Setup.FilterIndex;
  impl_->closedIndex = Setup.FilterIndex;
  SetDefaultExt(Setup.DefaultExt);
}

TKQFileDialog::~TKQFileDialog() {
  // No notification from a dialog being thrown away.
  impl_->open = false;
  if (impl_->dlg) impl_->dlg->Hide();
  impl_->ReleaseAreas();
  for (auto& a : impl_->areas) a.reset();
  impl_->dlg.reset();
}

bool TKQFileDialog::Execute() {
  Impl& d = *impl_;
  KQCancelMouseMode();
  d.ReleaseAreas();
  d.dlg.reset();
  d.shown = d.open = d.accepted = false;
  d.lastFolder.clear();
  d.lastSelection.clear();
  d.selectionCurrent = false;
  d.pending.clear();
  d.result.clear();
  d.headlessName = d.setup.FileName;
  d.headlessIndex = d.setup.FilterIndex;

  if (KQFileDialogRunHook) {
    TKQQtDialogs* dialogs = QtWidgetsUsable();
    if (dialogs == nullptr) return false;
    d.Build(*dialogs);
    d.dlg->Show();
    try {
      KQFileDialogRunHook(*this);
    } catch (...) {
      if (d.open) d.dlg->Reject();
      throw;
    }
    if (d.open) d.dlg->Reject();
    return d.accepted;
  }

  if (KQFileDialogHook) {
    std::string filter;
    for (const TKQFileFilterEntry& e : d.setup.Filters) {
      if (!filter.empty()) filter += ";;";
      filter += KQQtNameFilter(e);
    }
    d.shown = d.open = true;
    if (OnShow) Guard(OnShow);
    std::string name = d.setup.FileName;
    bool ok = KQFileDialogHook(d.setup.Save, d.setup.Title, filter, name);
    if (ok) {
      d.headlessName = name;
      d.pending = d.CurrentFiles();
      if (d.pending.empty()) ok = false;
    }
    if (ok && OnCanClose) Guard([&] { ok = OnCanClose(); });
    d.open = false;
    d.accepted = ok;
    if (ok) d.result = d.pending;
    if (OnClose) Guard(OnClose);
    return ok;
  }

  TKQQtDialogs* dialogs = KQDialogsReady() ? QtWidgetsUsable() : nullptr;
  if (dialogs == nullptr) return false;
  d.Build(*dialogs);
  d.dlg->Exec();
  if (d.open) d.Close(false);
  return d.accepted;
}

bool TKQFileDialog::IsOpen() const {
  return impl_->open;
}

std::string TKQFileDialog::FilePath() const {
  const Impl& d = *impl_;
  if (d.open && d.dlg) {
    if (d.selectionCurrent && !d.lastSelection.empty()) return d.lastSelection;
    const std::string folder = Folder();
    const std::string first = KQFirstTypedName(TypedText(), folder);
    if (first.empty()) return folder;
    TKQQtTexts clean;
    d.dialogs->CleanPath(first.c_str(), clean);
    return clean.First();
  }
  if (!d.result.empty()) return d.result.front();
  return d.headlessName;
}

std::string TKQFileDialog::TypedText() const {
  const Impl& d = *impl_;
  if (d.dlg) {
    TKQQtTexts text;
    d.dlg->Typed(text);
    return text.First();
  }
  const size_t slash = d.headlessName.find_last_of('/');
  return slash == std::string::npos ? d.headlessName : d.headlessName.substr(slash + 1);
}

void TKQFileDialog::SetSpec(const std::string& Text) {
  Impl& d = *impl_;
  // What is written in the box stands for the path from now on, as typing does.
  d.selectionCurrent = false;
  d.lastSelection.clear();
  if (d.dlg) {
    d.dlg->SetTyped(Text.c_str());
    return;
  }
  const size_t slash = d.headlessName.find_last_of('/');
  d.headlessName = slash == std::string::npos ? Text : d.headlessName.substr(0, slash + 1) + Text;
}

std::string TKQFileDialog::Folder() const {
  const Impl& d = *impl_;
  if (d.dlg) {
    TKQQtTexts folder;
    d.dlg->Folder(folder);
    return folder.First();
  }
  const size_t slash = d.headlessName.find_last_of('/');
  if (slash != std::string::npos) return slash == 0 ? "/" : d.headlessName.substr(0, slash);
  return d.setup.InitialDir;
}

int TKQFileDialog::FilterIndex() const {
  const Impl& d = *impl_;
  if (!d.open) return d.closedIndex;
  if (d.dlg) return d.dlg->FilterIndex();
  return d.headlessIndex;
}

void TKQFileDialog::SetDefaultExt(const std::string& Ext) {
  Impl& d = *impl_;
  std::string e = Ext;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  // A wildcard is no extension to give a name ("*.*" entries).
  if (e.find_first_of("*?") != std::string::npos) e.clear();
  d.defaultExt = e;
  if (d.dlg) d.dlg->SetDefaultSuffix(e.c_str());
}

void TKQFileDialog::SetViewMode(TKQFileDialogViewMode Mode) {
  Impl& d = *impl_;
  if (!d.dlg || Mode == kqfvDefault) return;
  d.dlg->SetViewMode(Mode == kqfvDetails ? 2 : 1);
}

std::vector<std::string> TKQFileDialog::SelectedFiles() const {
  const Impl& d = *impl_;
  if (d.open) return d.CurrentFiles();
  return d.result;
}

std::string TKQFileDialog::ShownSize(const std::string& Name) const {
  const Impl& d = *impl_;
  TKQQtTexts size;
  if (!d.dlg || !d.dlg->ShownSize(Name.c_str(), size)) return {};
  return size.First();
}

std::vector<std::string> TKQFileDialog::ShownFiles() const {
  const Impl& d = *impl_;
  if (!d.dlg) return {};
  TKQQtTexts files;
  d.dlg->ShownFiles(files);
  return std::move(files.Texts);
}

TWinControl* TKQFileDialog::SideArea() {
  return impl_->Area(0);
}

TWinControl* TKQFileDialog::BottomArea() {
  return impl_->Area(1);
}

TRect TKQFileDialog::ClientRect() const {
  const Impl& d = *impl_;
  if (!d.dlg) return TRect{0, 0, 0, 0};
  int w = 0, h = 0;
  d.dlg->ClientSize(&w, &h);
  return TRect{0, 0, w, h};
}

int32_t TKQFileDialog::RoomBeside() const {
  const Impl& d = *impl_;
  return d.dlg ? d.dlg->RoomBeside() : std::numeric_limits<int32_t>::max();
}

bool TKQFileDialog::Placement(TRect& Window, TRect& Screen) const {
  const Impl& d = *impl_;
  if (!d.dlg) return false;
  int32_t w[4], s[4];
  d.dlg->Frame(w, s);
  Window = TRect{w[0], w[1], w[2], w[3]};
  Screen = TRect{s[0], s[1], s[2], s[3]};
  return true;
}

TRect TKQFileDialog::ControlsRect() const {
  const Impl& d = *impl_;
  TRect r = ClientRect();
  if (!d.dlg) return r;
  int w = 0, h = 0;
  if (d.dlg->AreaSize(0, &w, &h)) r.Right = std::max(0, r.Right - w);
  if (d.dlg->AreaSize(1, &w, &h)) r.Bottom = std::max(0, r.Bottom - h);
  return r;
}

void TKQFileDialog::SetFolder(const std::string& Folder) {
  Impl& d = *impl_;
  if (!d.open) return;
  if (d.dlg) {
    d.dlg->SetFolder(Folder.c_str());
    d.NoteFolder(this->Folder());
  } else {
    const std::string typed = TypedText();
    d.headlessName = Folder + (Folder.empty() || Folder.back() == '/' ? "" : "/") + typed;
    d.NoteFolder(Folder);
  }
}

void TKQFileDialog::SelectFile(const std::string& Path) {
  Impl& d = *impl_;
  if (!d.open) return;
  const size_t slash = Path.find_last_of('/');
  if (slash != std::string::npos) SetFolder(slash == 0 ? "/" : Path.substr(0, slash));
  SetSpec(slash == std::string::npos ? Path : Path.substr(slash + 1));
  d.NoteSelection(FilePath());
}

bool TKQFileDialog::ClickListItem(const std::string& Name) {
  Impl& d = *impl_;
  if (!d.open || !d.dlg) return false;
  return d.dlg->ClickItem(Name.c_str());
}

void TKQFileDialog::SelectFilterIndex(int Index) {
  Impl& d = *impl_;
  if (!d.open) return;
  if (d.dlg) {
    d.dlg->SelectFilter(Index);
    return;
  }
  if (Index < 1 || Index > static_cast<int>(d.setup.Filters.size())) return;
  d.headlessIndex = Index;
  d.TypeChanged();
}

bool TKQFileDialog::Accept() {
  Impl& d = *impl_;
  if (!d.open || !d.dlg) return false;
  d.dlg->Accept();
  return !d.open && d.accepted;
}

void TKQFileDialog::Reject() {
  Impl& d = *impl_;
  if (d.open && d.dlg) d.dlg->Reject();
}
