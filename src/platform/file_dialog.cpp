#include "platform/file_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <exception>
#include <iostream>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/dialogs.h"
#include "platform/host_qt.h"
#include "platform/std_controls.h"

TKQFileDialogRunHook KQFileDialogRunHook;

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

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}

template <typename F>
void Guard(const F& f) {
  platform_detail::GuardEvent(nullptr, f);
}

bool QtWidgetsUsable() {
  if (!platform_detail::RequireGuiHost()) return false;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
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
  if (qt.empty()) qt = "*";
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

namespace platform_detail {
class KQQtFileDialog;
}
using platform_detail::KQQtFileDialog;

struct TKQFileDialog::Impl {
  TKQFileDialog* self = nullptr;
  TKQFileDialogSetup setup;
  std::unique_ptr<KQQtFileDialog> dlg;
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
  // The state of a run without a Qt window (the plain hook).
  std::string headlessName;
  int headlessIndex = 1;
  int closedIndex = 1;
  std::string defaultExt;
  std::vector<QString> qtFilters;
  // The side and the bottom area, and the Qt widgets that hold them in the
  // dialog's layout while a window exists.
  std::unique_ptr<TWinControl> areas[2];
  QPointer<QWidget> holders[2];

  TWinControl* Area(int i);
  // Puts the areas into the new window's layout.
  void PlaceAreas();
  // Takes the areas' widgets out of the window before it goes.
  void ReleaseAreas();
  QLineEdit* LineEdit() const;
  QComboBox* Combo() const;
  QFileSystemModel* Model() const;
  // The file-type list as wide as its texts; the detail list's columns as
  // wide as their headers and entries, and the window as wide as they need
  // (up to the screen's width).
  void WidenColumns();
  void LaterWidenColumns();
  // OK on a name with wildcards: the list shows what matches them.
  bool FilterByTypedPattern();
  void Build();
  void Shown();
  void Closed(int r);
  void NoteFolder(const std::string& f);
  void NoteSelection(const std::string& f);
  void TypeChanged();
  void OkPressed();
  std::vector<std::string> CurrentFiles() const;
  std::string ApplyDefaultExt(const std::string& name) const;
};

namespace platform_detail {

class KQQtFileDialog final : public QFileDialog {
 public:
  explicit KQQtFileDialog(TKQFileDialog::Impl* owner) : owner_(owner) {}
  void accept() override { owner_->OkPressed(); }
  void done(int r) override {
    QFileDialog::done(r);
    owner_->Closed(r);
  }
  void BaseAccept() { QFileDialog::accept(); }

 protected:
  void showEvent(QShowEvent* e) override {
    QFileDialog::showEvent(e);
    owner_->Shown();
  }

 private:
  TKQFileDialog::Impl* owner_;
};

// An area is the root of what it holds, as a form is: its children show
// whenever it does, inside the dialog's window or on the in-memory host.
class KQDialogArea final : public TPanel {
 public:
  KQDialogArea() : TPanel(nullptr) {}

 protected:
  bool IsTopLevelWindow() const override { return true; }
};

// Holds an area's widget in the dialog's layout at the area's own size.
class KQAreaHolder final : public QWidget {
 public:
  explicit KQAreaHolder(QWidget* area) : area_(area) {
    area->setParent(this);
    area->move(0, 0);
    area->installEventFilter(this);
    Follow();
  }
  // Hands the widget back without a parent, hidden.
  void Release() {
    if (area_.isNull()) return;
    area_->removeEventFilter(this);
    area_->hide();
    area_->setParent(nullptr);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == area_ && e->type() == QEvent::Resize) Follow();
    return false;
  }

 private:
  void Follow() {
    if (!area_.isNull()) setFixedSize(area_->size());
  }
  QPointer<QWidget> area_;
};

}  // namespace platform_detail

using platform_detail::KQAreaHolder;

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
  auto* grid = qobject_cast<QGridLayout*>(dlg->layout());
  if (grid == nullptr) return;
  const int rows = grid->rowCount(), cols = grid->columnCount();
  for (int i = 0; i < 2; ++i) {
    TWinControl* a = Area(i);
    // Made hidden, so that no top-level window flashes before it is placed.
    a->SetVisible(false);
    a->HandleNeeded();
    QWidget* w = KQQtWidget(a);
    if (w == nullptr) continue;
    auto* holder = new KQAreaHolder(w);
    holders[i] = holder;
    if (i == 0)
      grid->addWidget(holder, 0, cols, rows, 1, Qt::AlignTop | Qt::AlignLeft);
    else
      grid->addWidget(holder, rows, 0, 1, cols + 1, Qt::AlignTop | Qt::AlignLeft);
    a->SetVisible(true);
  }
}

void TKQFileDialog::Impl::ReleaseAreas() {
  for (int i = 0; i < 2; ++i) {
    if (areas[i]) areas[i]->SetVisible(false);
    if (auto* h = static_cast<KQAreaHolder*>(holders[i].data())) h->Release();
    holders[i] = nullptr;
  }
}

QLineEdit* TKQFileDialog::Impl::LineEdit() const {
  return dlg ? dlg->findChild<QLineEdit*>("fileNameEdit") : nullptr;
}

QComboBox* TKQFileDialog::Impl::Combo() const {
  return dlg ? dlg->findChild<QComboBox*>("fileTypeCombo") : nullptr;
}

QFileSystemModel* TKQFileDialog::Impl::Model() const {
  return dlg ? dlg->findChild<QFileSystemModel*>() : nullptr;
}

void TKQFileDialog::Impl::WidenColumns() {
  const QScreen* screen = dlg->screen() ? dlg->screen() : QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
  if (QComboBox* c = Combo()) {
    const QFontMetrics fm(c->view()->font());
    int widest = 0;
    for (int i = 0; i < c->count(); ++i)
      widest = std::max(widest, fm.horizontalAdvance(c->itemText(i)));
    // Room for the item's margins and a scroll bar.
    c->view()->setMinimumWidth(std::min(widest + 40, screenWidth));
  }
  auto* tree = dlg->findChild<QTreeView*>("treeView");
  if (tree == nullptr) return;
  QHeaderView* header = tree->header();
  // Sizes up to a terabyte fit the size column before the list has them.
  const QFontMetrics fm(tree->font());
  const QLocale locale;
  int sizes = 0;
  for (qint64 size :
       {Q_INT64_C(999), Q_INT64_C(1023) * 1024 - 1, Q_INT64_C(1023) * 1024 * 1024 - 1,
        Q_INT64_C(1023) * 1024 * 1024 * 1024 - 1})
    sizes = std::max(sizes, fm.horizontalAdvance(locale.formattedDataSize(size)) + 24);
  // Each column as wide as its header and its widest entry; never narrower
  // than it is, so that a column the user widened stays so.
  for (int c = 0; c < header->count(); ++c) {
    if (header->isSectionHidden(c)) continue;
    int want = std::max(header->sectionSizeHint(c),
                        static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c));
    if (c == 1) want = std::max(want, sizes);
    want = std::min(want, screenWidth / 2);
    if (want > header->sectionSize(c)) header->resizeSection(c, want);
  }
  if (!dlg->isVisible()) {
    // Before the first layout only an estimate of the room beside the list
    // is at hand: the places bar, the side area and the frames.
    int need = header->length() + tree->verticalScrollBar()->sizeHint().width() + 60;
    if (QWidget* side = dlg->findChild<QWidget*>("sidebar"); side && !side->isHidden())
      need += side->sizeHint().width();
    if (holders[0]) need += holders[0]->width();
    dlg->resize(std::max(dlg->width(), std::min(need, screenWidth)), dlg->height());
    return;
  }
  // The window grows by what the columns need beyond the visible list; the
  // layout shares the growth out later, so the list is measured again then.
  const int over = header->length() - tree->viewport()->width();
  const int width = std::min(dlg->width() + std::max(over, 0), screenWidth);
  if (over <= 0 || width <= dlg->width()) return;
  dlg->resize(width, dlg->height());
  LaterWidenColumns();
}

void TKQFileDialog::Impl::LaterWidenColumns() {
  QMetaObject::invokeMethod(dlg.get(), [this] { WidenColumns(); }, Qt::QueuedConnection);
}

bool TKQFileDialog::Impl::FilterByTypedPattern() {
  QLineEdit* le = LineEdit();
  QFileSystemModel* model = Model();
  if (le == nullptr || model == nullptr) return false;
  const std::string typed = Trim(S(le->text()));
  if (typed.empty() || typed[0] == '"' || typed.find_first_of("*?") == std::string::npos)
    return false;
  QStringList patterns;
  for (const QString& p : Q(typed).split(QRegularExpression("[; ]+"), Qt::SkipEmptyParts))
    patterns << p;
  model->setNameFilters(patterns);
  return true;
}

std::string TKQFileDialog::Impl::ApplyDefaultExt(const std::string& name) const {
  if (defaultExt.empty() || name.empty()) return name;
  const size_t slash = name.find_last_of('/');
  const std::string part = slash == std::string::npos ? name : name.substr(slash + 1);
  if (part.empty() || part.find('.') != std::string::npos) return name;
  return name + "." + defaultExt;
}

void TKQFileDialog::Impl::Build() {
  dlg = std::make_unique<KQQtFileDialog>(this);
  dlg->setOption(QFileDialog::DontUseNativeDialog, true);
  // Overwriting is asked through KQMessageBox, where hooks can answer it.
  dlg->setOption(QFileDialog::DontConfirmOverwrite, true);
  dlg->setWindowTitle(Q(setup.Title));
  dlg->setAcceptMode(setup.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (setup.Save)
    dlg->setFileMode(QFileDialog::AnyFile);
  else if (setup.AllowMultiSelect)
    dlg->setFileMode(QFileDialog::ExistingFiles);
  else
    dlg->setFileMode(setup.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  QDir::Filters f = dlg->filter() & ~QDir::CaseSensitive;
  if (setup.ShowHidden) f |= QDir::Hidden;
  dlg->setFilter(f);

  QStringList names;
  for (const TKQFileFilterEntry& e : setup.Filters) {
    qtFilters.push_back(Q(KQQtNameFilter(e)));
    names << qtFilters.back();
  }
  if (!names.isEmpty()) {
    dlg->setNameFilters(names);
    const int idx =
        (setup.FilterIndex >= 1 && setup.FilterIndex <= names.size()) ? setup.FilterIndex - 1 : 0;
    dlg->selectNameFilter(names[idx]);
    if (QComboBox* c = Combo(); c && c->count() > idx) c->setCurrentIndex(idx);
  }

  std::string folder = setup.InitialDir, name = setup.FileName;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    folder = slash == 0 ? "/" : name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  if (!folder.empty()) dlg->setDirectory(Q(folder));
  if (QLineEdit* le = LineEdit())
    le->setText(Q(name));
  else if (!name.empty())
    dlg->selectFile(Q(name));
  dlg->setDefaultSuffix(Q(defaultExt));
  if (!setup.ShowPlacesBar)
    if (QWidget* side = dlg->findChild<QWidget*>("sidebar")) side->hide();
  PlaceAreas();
  WidenColumns();

  QObject::connect(dlg.get(), &QFileDialog::currentChanged, dlg.get(),
                   [this](const QString& p) { NoteSelection(S(p)); });
  QObject::connect(dlg.get(), &QFileDialog::directoryEntered, dlg.get(),
                   [this](const QString& p) { NoteFolder(S(p)); });
  // Every way into another folder (buttons, typed paths, history) moves
  // the model's root; directoryEntered alone misses some.
  if (auto* model = dlg->findChild<QFileSystemModel*>()) {
    QObject::connect(model, &QFileSystemModel::rootPathChanged, dlg.get(),
                     [this](const QString& p) { NoteFolder(S(p)); });
    // The list's rows arrive in the background; their widths count once there.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, dlg.get(),
                     [this](const QString&) { LaterWidenColumns(); });
  }
  QObject::connect(dlg.get(), &QFileDialog::filterSelected, dlg.get(),
                   [this](const QString&) { TypeChanged(); });
  // A name typed by the user stands for the path from now on.
  if (QLineEdit* le = LineEdit())
    QObject::connect(le, &QLineEdit::textEdited, dlg.get(), [this](const QString&) {
      selectionCurrent = false;
      lastSelection.clear();
    });
}

void TKQFileDialog::Impl::Shown() {
  if (shown) return;
  shown = open = true;
  LaterWidenColumns();
  if (self->OnShow) Guard(self->OnShow);
  NoteFolder(self->Folder());
}

void TKQFileDialog::Impl::Closed(int r) {
  if (!open) return;
  closedIndex = self->FilterIndex();
  open = false;
  accepted = r == QDialog::Accepted;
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
    for (const QString& s : dlg->selectedFiles()) out.push_back(S(s));
  } else if (!headlessName.empty()) {
    out.push_back(ApplyDefaultExt(headlessName));
  }
  return out;
}

void TKQFileDialog::Impl::OkPressed() {
  if (!open || !dlg) return;
  if (FilterByTypedPattern()) return;
  const std::vector<std::string> files = CurrentFiles();
  if (files.empty()) return;
  // A folder in the box means "go there", as Qt does.
  if (files.size() == 1 && QFileInfo(Q(files[0])).isDir()) {
    dlg->BaseAccept();
    return;
  }
  if (!setup.Save && (setup.FileMustExist || setup.AllowMultiSelect)) {
    for (const std::string& f : files) {
      if (!QFileInfo::exists(Q(f))) {
        KQMessageBox(f + "\nFile not found.\nPlease verify the correct file name was given.",
                     setup.Title, MB_OK | MB_ICONWARNING);
        return;
      }
    }
  }
  if (setup.Save && setup.OverwritePrompt && QFileInfo::exists(Q(files[0]))) {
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
  dlg->BaseAccept();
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
  if (impl_->dlg) impl_->dlg->hide();
  impl_->ReleaseAreas();
  for (auto& a : impl_->areas) a.reset();
  impl_->dlg.reset();
}

bool TKQFileDialog::Execute() {
  Impl& d = *impl_;
  KQCancelMouseMode();
  d.ReleaseAreas();
  d.dlg.reset();
  d.qtFilters.clear();
  d.shown = d.open = d.accepted = false;
  d.lastFolder.clear();
  d.lastSelection.clear();
  d.selectionCurrent = false;
  d.pending.clear();
  d.result.clear();
  d.headlessName = d.setup.FileName;
  d.headlessIndex = d.setup.FilterIndex;

  if (KQFileDialogRunHook) {
    if (!QtWidgetsUsable()) return false;
    d.Build();
    d.dlg->show();
    try {
      KQFileDialogRunHook(*this);
    } catch (...) {
      if (d.open) d.dlg->reject();
      throw;
    }
    if (d.open) d.dlg->reject();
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

  if (!KQDialogsCanShow()) return false;
  d.Build();
  d.dlg->exec();
  if (d.open) d.Closed(QDialog::Rejected);
  return d.accepted;
}

bool TKQFileDialog::IsOpen() const {
  return impl_->open;
}

std::string TKQFileDialog::FilePath() const {
  const Impl& d = *impl_;
  if (d.open && d.dlg) {
    if (d.selectionCurrent && !d.lastSelection.empty()) return d.lastSelection;
    const std::string folder = S(d.dlg->directory().absolutePath());
    const QLineEdit* le = d.LineEdit();
    const std::string first = KQFirstTypedName(le ? S(le->text()) : std::string(), folder);
    if (first.empty()) return folder;
    return S(QDir::cleanPath(Q(first)));
  }
  if (!d.result.empty()) return d.result.front();
  return d.headlessName;
}

std::string TKQFileDialog::TypedText() const {
  const Impl& d = *impl_;
  if (d.dlg) {
    if (QLineEdit* le = d.LineEdit()) return S(le->text());
    return std::string();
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
    if (QLineEdit* le = d.LineEdit()) le->setText(Q(Text));
    return;
  }
  const size_t slash = d.headlessName.find_last_of('/');
  d.headlessName = slash == std::string::npos ? Text : d.headlessName.substr(0, slash + 1) + Text;
}

std::string TKQFileDialog::Folder() const {
  const Impl& d = *impl_;
  if (d.dlg) return S(d.dlg->directory().absolutePath());
  const size_t slash = d.headlessName.find_last_of('/');
  if (slash != std::string::npos) return slash == 0 ? "/" : d.headlessName.substr(0, slash);
  return d.setup.InitialDir;
}

int TKQFileDialog::FilterIndex() const {
  const Impl& d = *impl_;
  if (!d.open) return d.closedIndex;
  if (d.dlg) {
    if (QComboBox* c = d.Combo(); c && c->currentIndex() >= 0) return c->currentIndex() + 1;
    const QString sel = d.dlg->selectedNameFilter();
    for (size_t i = 0; i < d.qtFilters.size(); ++i)
      if (d.qtFilters[i] == sel) return static_cast<int>(i) + 1;
    return 1;
  }
  return d.headlessIndex;
}

void TKQFileDialog::SetDefaultExt(const std::string& Ext) {
  Impl& d = *impl_;
  std::string e = Ext;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  // A wildcard is no extension to give a name ("*.*" entries).
  if (e.find_first_of("*?") != std::string::npos) e.clear();
  d.defaultExt = e;
  if (d.dlg) d.dlg->setDefaultSuffix(Q(e));
}

void TKQFileDialog::SetViewMode(TKQFileDialogViewMode Mode) {
  Impl& d = *impl_;
  if (!d.dlg || Mode == kqfvDefault) return;
  d.dlg->setViewMode(Mode == kqfvDetails ? QFileDialog::Detail : QFileDialog::List);
}

std::vector<std::string> TKQFileDialog::SelectedFiles() const {
  const Impl& d = *impl_;
  if (d.open) return d.CurrentFiles();
  return d.result;
}

std::vector<std::string> TKQFileDialog::ShownFiles() const {
  std::vector<std::string> out;
  const Impl& d = *impl_;
  if (!d.dlg) return out;
  auto* list = d.dlg->findChild<QListView*>("listView");
  if (!list || !list->model()) return out;
  const QAbstractItemModel* m = list->model();
  const QModelIndex root = list->rootIndex();
  for (int i = 0; i < m->rowCount(root); ++i) {
    const QModelIndex idx = m->index(i, 0, root);
    if (!(m->flags(idx) & Qt::ItemIsEnabled)) continue;
    const QString path = m->data(idx, QFileSystemModel::FilePathRole).toString();
    if (QFileInfo(path).isDir()) continue;
    out.push_back(S(m->data(idx, Qt::DisplayRole).toString()));
  }
  return out;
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
  return TRect{0, 0, d.dlg->width(), d.dlg->height()};
}

TRect TKQFileDialog::ControlsRect() const {
  const Impl& d = *impl_;
  TRect r = ClientRect();
  if (!d.holders[0].isNull()) r.Right = std::max(0, r.Right - d.holders[0]->width());
  if (!d.holders[1].isNull()) r.Bottom = std::max(0, r.Bottom - d.holders[1]->height());
  return r;
}

void TKQFileDialog::SetFolder(const std::string& Folder) {
  Impl& d = *impl_;
  if (!d.open) return;
  if (d.dlg) {
    d.dlg->setDirectory(Q(Folder));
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
  auto* list = d.dlg->findChild<QListView*>("listView");
  auto* tree = d.dlg->findChild<QTreeView*>("treeView");
  QAbstractItemView* view =
      list && list->isVisible() ? static_cast<QAbstractItemView*>(list) : tree;
  if (view == nullptr || view->model() == nullptr) return false;
  const QAbstractItemModel* m = view->model();
  const QModelIndex root = view->rootIndex();
  for (int i = 0; i < m->rowCount(root); ++i) {
    const QModelIndex idx = m->index(i, 0, root);
    if (m->data(idx, Qt::DisplayRole).toString() != Q(Name)) continue;
    view->scrollTo(idx);
    const QPoint at = view->visualRect(idx).center();
    const QPoint global = view->viewport()->mapToGlobal(at);
    // A press and a release on the item, as the mouse gives them.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &release);
    return true;
  }
  return false;
}

void TKQFileDialog::SelectFilterIndex(int Index) {
  Impl& d = *impl_;
  if (!d.open) return;
  if (d.dlg) {
    QComboBox* c = d.Combo();
    if (!c || Index < 1 || Index > c->count()) return;
    // As a user's choice: Qt's own handling first, then the notification.
    c->setCurrentIndex(Index - 1);
    Q_EMIT c->activated(Index - 1);
    Q_EMIT c->textActivated(c->itemText(Index - 1));
    return;
  }
  if (Index < 1 || Index > static_cast<int>(d.setup.Filters.size())) return;
  d.headlessIndex = Index;
  d.TypeChanged();
}

bool TKQFileDialog::Accept() {
  Impl& d = *impl_;
  if (!d.open || !d.dlg) return false;
  d.dlg->accept();
  return !d.open && d.accepted;
}

void TKQFileDialog::Reject() {
  Impl& d = *impl_;
  if (d.open && d.dlg) d.dlg->reject();
}
