// libkq_qt.so: The system's standard dialogs: message boxes, colour, font and file dialogs.

#include "platform/modules/qt_dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QThread>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/modules/qt_internal.h"

namespace {

QString Q(const char* s) {
  return QString::fromUtf8(s ? s : "");
}

void Put(TKQQtTextSink& Out, const QString& s) {
  const QByteArray b = s.toUtf8();
  Out.Add(b.constData(), static_cast<size_t>(b.size()));
}

QColor ToQ(uint32_t v) {
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

uint32_t FromQ(const QColor& q) {
  return static_cast<uint32_t>(q.red() | (q.green() << 8) | (q.blue() << 16));
}

QMessageBox::StandardButton BoxButton(int Answer) {
  switch (Answer) {
    case kqbCancel:
      return QMessageBox::Cancel;
    case kqbAbort:
      return QMessageBox::Abort;
    case kqbRetry:
      return QMessageBox::Retry;
    case kqbIgnore:
      return QMessageBox::Ignore;
    case kqbYes:
      return QMessageBox::Yes;
    case kqbNo:
      return QMessageBox::No;
    default:
      return QMessageBox::Ok;
  }
}

// A text sink that keeps the last text.
struct LastText final : TKQQtTextSink {
  void Add(const char* Utf8, size_t Size) override {
    Text = QString::fromUtf8(Utf8, static_cast<qsizetype>(Size));
  }
  QString Text;
};

// The library's text of a size; Qt's where the library has none.
QString SizeText(TKQQtSizeTexts& Sizes, qint64 Bytes) {
  LastText t;
  Sizes.SizeText(Bytes, t);
  return t.Text.isEmpty() ? QLocale().formattedDataSize(Bytes) : t.Text;
}

// The file list as Qt's model has it, but with the library's size texts in the size column, so
// that the list writes sizes as the rest of the program does.
class SizeTextModel final : public QIdentityProxyModel {
 public:
  SizeTextModel(TKQQtSizeTexts& Sizes, QObject* Parent)
      : QIdentityProxyModel(Parent), sizes_(Sizes) {}
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (Role == Qt::DisplayRole && Index.column() == 1)
      if (auto* m = qobject_cast<QFileSystemModel*>(sourceModel())) {
        const QModelIndex source = mapToSource(Index);
        // Folders show no size.
        if (!m->isDir(source)) return SizeText(sizes_, m->size(source));
      }
    return QIdentityProxyModel::data(Index, Role);
  }

 private:
  TKQQtSizeTexts& sizes_;
};

// Gives a widget file dialog the library's size texts.
void UseSizeTexts(QFileDialog& Dialog, TKQQtSizeTexts& Sizes) {
  Dialog.setProxyModel(new SizeTextModel(Sizes, &Dialog));
}

// Holds an area's widget in the dialog's layout at the area's own size.
class AreaHolder final : public QWidget {
 public:
  explicit AreaHolder(QWidget* area) : area_(area) {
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

class FileDialog;

// Qt's own (non-native) file dialog whose OK, closing and first showing go to the owner.
class FileDialogWidget final : public QFileDialog {
 public:
  explicit FileDialogWidget(FileDialog* owner) : owner_(owner) {}
  void accept() override;
  void done(int r) override;
  void BaseAccept() { QFileDialog::accept(); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  FileDialog* owner_;
};

class FileDialog final : public TKQQtFileDialog {
 public:
  FileDialog(const TKQQtFileDialogSetup& Setup, TKQQtFileDialogEvents& Events)
      : events_(Events),
        dlg_(new FileDialogWidget(this)),
        hasScreenPoint_(Setup.HasScreenPoint),
        screenPoint_(Setup.ScreenX, Setup.ScreenY) {
    dlg_->setOption(QFileDialog::DontUseNativeDialog, true);
    // Overwriting is asked by the owner, where its hooks can answer it.
    dlg_->setOption(QFileDialog::DontConfirmOverwrite, true);
    UseSizeTexts(*dlg_, events_);
    dlg_->setWindowTitle(Q(Setup.Title));
    dlg_->setAcceptMode(Setup.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (Setup.Save)
      dlg_->setFileMode(QFileDialog::AnyFile);
    else if (Setup.AllowMultiSelect)
      dlg_->setFileMode(QFileDialog::ExistingFiles);
    else
      dlg_->setFileMode(Setup.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QDir::Filters f = dlg_->filter() & ~QDir::CaseSensitive;
    if (Setup.ShowHidden) f |= QDir::Hidden;
    dlg_->setFilter(f);

    for (int i = 0; i < Setup.FilterCount; ++i) filters_ << Q(Setup.Filters[i]);
    if (!filters_.isEmpty()) {
      dlg_->setNameFilters(filters_);
      const int idx =
          (Setup.FilterIndex >= 0 && Setup.FilterIndex < filters_.size()) ? Setup.FilterIndex : 0;
      dlg_->selectNameFilter(filters_[idx]);
      if (QComboBox* c = Combo(); c && c->count() > idx) c->setCurrentIndex(idx);
    }

    const QString folder = Q(Setup.Folder), name = Q(Setup.Name);
    if (!folder.isEmpty()) dlg_->setDirectory(folder);
    if (QLineEdit* le = LineEdit())
      le->setText(name);
    else if (!name.isEmpty())
      dlg_->selectFile(name);
    dlg_->setDefaultSuffix(Q(Setup.DefaultSuffix));
    if (!Setup.ShowPlacesBar)
      if (QWidget* side = dlg_->findChild<QWidget*>("sidebar")) side->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(dlg_->layout())) {
      rows_ = grid->rowCount();
      cols_ = grid->columnCount();
    }
  }

  ~FileDialog() override {
    ReleaseAreas();
    delete dlg_;
  }

  bool PlaceArea(int Area, void* Widget) override {
    auto* grid = qobject_cast<QGridLayout*>(dlg_->layout());
    if (grid == nullptr || Widget == nullptr || Area < 0 || Area > 1) return false;
    auto* holder = new AreaHolder(static_cast<QWidget*>(Widget));
    holders_[Area] = holder;
    if (Area == 0)
      grid->addWidget(holder, 0, cols_, rows_, 1, Qt::AlignTop | Qt::AlignLeft);
    else
      grid->addWidget(holder, rows_, 0, 1, cols_ + 1, Qt::AlignTop | Qt::AlignLeft);
    return true;
  }

  void ReleaseAreas() override {
    for (QPointer<QWidget>& h : holders_) {
      if (auto* holder = static_cast<AreaHolder*>(h.data())) holder->Release();
      h = nullptr;
    }
  }

  void Ready() override {
    WidenColumns();
    QObject::connect(dlg_, &QFileDialog::currentChanged, dlg_,
                     [this](const QString& p) { events_.CurrentChanged(p.toUtf8().constData()); });
    QObject::connect(dlg_, &QFileDialog::directoryEntered, dlg_,
                     [this](const QString& p) { events_.FolderEntered(p.toUtf8().constData()); });
    // Every way into another folder (buttons, typed paths, history) moves the model's root;
    // directoryEntered alone misses some.
    if (QFileSystemModel* model = Model()) {
      QObject::connect(model, &QFileSystemModel::rootPathChanged, dlg_,
                       [this](const QString& p) { events_.FolderEntered(p.toUtf8().constData()); });
      // The list's rows arrive in the background; their widths count once there.
      QObject::connect(model, &QFileSystemModel::directoryLoaded, dlg_,
                       [this](const QString&) { LaterWidenColumns(); });
    }
    QObject::connect(dlg_, &QFileDialog::filterSelected, dlg_,
                     [this](const QString&) { events_.FilterSelected(); });
    if (QLineEdit* le = LineEdit())
      QObject::connect(le, &QLineEdit::textEdited, dlg_,
                       [this](const QString&) { events_.NameEdited(); });
  }

  void Show() override { dlg_->show(); }
  void Hide() override { dlg_->hide(); }
  void Exec() override { dlg_->exec(); }
  void Accept() override { dlg_->accept(); }
  void AcceptNow() override { dlg_->BaseAccept(); }
  void Reject() override { dlg_->reject(); }

  void Folder(TKQQtTextSink& Out) override { Put(Out, dlg_->directory().absolutePath()); }
  void SetFolder(const char* Path) override { dlg_->setDirectory(Q(Path)); }
  bool Typed(TKQQtTextSink& Out) override {
    QLineEdit* le = LineEdit();
    if (le == nullptr) return false;
    Put(Out, le->text());
    return true;
  }
  void SetTyped(const char* Text) override {
    if (QLineEdit* le = LineEdit()) le->setText(Q(Text));
  }
  void SelectedFiles(TKQQtTextSink& Out) override {
    for (const QString& s : dlg_->selectedFiles()) Put(Out, s);
  }
  void ShownFiles(TKQQtTextSink& Out) override {
    auto* list = dlg_->findChild<QListView*>("listView");
    if (!list || !list->model()) return;
    const QAbstractItemModel* m = list->model();
    const QModelIndex root = list->rootIndex();
    for (int i = 0; i < m->rowCount(root); ++i) {
      const QModelIndex idx = m->index(i, 0, root);
      if (!(m->flags(idx) & Qt::ItemIsEnabled)) continue;
      const QString path = m->data(idx, QFileSystemModel::FilePathRole).toString();
      if (QFileInfo(path).isDir()) continue;
      Put(Out, m->data(idx, Qt::DisplayRole).toString());
    }
  }
  bool ShownSize(const char* Name, TKQQtTextSink& Out) override {
    auto* tree = dlg_->findChild<QTreeView*>("treeView");
    if (!tree || !tree->model()) return false;
    const QAbstractItemModel* m = tree->model();
    const QModelIndex root = tree->rootIndex();
    for (int i = 0; i < m->rowCount(root); ++i)
      if (m->data(m->index(i, 0, root), Qt::DisplayRole).toString() == Q(Name)) {
        Put(Out, m->data(m->index(i, 1, root), Qt::DisplayRole).toString());
        return true;
      }
    return false;
  }
  int FilterIndex() override {
    if (QComboBox* c = Combo(); c && c->currentIndex() >= 0) return c->currentIndex() + 1;
    const QString sel = dlg_->selectedNameFilter();
    for (int i = 0; i < filters_.size(); ++i)
      if (filters_[i] == sel) return i + 1;
    return 1;
  }
  void SelectFilter(int Index) override {
    QComboBox* c = Combo();
    if (!c || Index < 1 || Index > c->count()) return;
    // As a user's choice: Qt's own handling first, then the notification.
    c->setCurrentIndex(Index - 1);
    Q_EMIT c->activated(Index - 1);
    Q_EMIT c->textActivated(c->itemText(Index - 1));
  }
  bool FilterList(const char* const* Patterns, int Count) override {
    QFileSystemModel* model = Model();
    if (model == nullptr) return false;
    QStringList patterns;
    for (int i = 0; i < Count; ++i) patterns << Q(Patterns[i]);
    model->setNameFilters(patterns);
    return true;
  }
  void SetDefaultSuffix(const char* Suffix) override { dlg_->setDefaultSuffix(Q(Suffix)); }
  void SetViewMode(int Mode) override {
    dlg_->setViewMode(Mode == 2 ? QFileDialog::Detail : QFileDialog::List);
  }
  bool ClickItem(const char* Name) override {
    auto* list = dlg_->findChild<QListView*>("listView");
    auto* tree = dlg_->findChild<QTreeView*>("treeView");
    QAbstractItemView* view =
        list && list->isVisible() ? static_cast<QAbstractItemView*>(list) : tree;
    if (view == nullptr || view->model() == nullptr) return false;
    const QAbstractItemModel* m = view->model();
    const QModelIndex root = view->rootIndex();
    const QString name = Q(Name);
    for (int i = 0; i < m->rowCount(root); ++i) {
      const QModelIndex idx = m->index(i, 0, root);
      if (m->data(idx, Qt::DisplayRole).toString() != name) continue;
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
  void ClientSize(int* Width, int* Height) override {
    *Width = dlg_->width();
    *Height = dlg_->height();
  }
  bool AreaSize(int Area, int* Width, int* Height) override {
    if (Area < 0 || Area > 1 || holders_[Area].isNull()) return false;
    *Width = holders_[Area]->width();
    *Height = holders_[Area]->height();
    return true;
  }
  int RoomBeside() override {
    const QScreen* screen = TargetScreen();
    if (screen == nullptr) return std::numeric_limits<int>::max();
    if (QLayout* l = dlg_->layout()) l->activate();
    const QMargins frame = FrameMargins();
    const int side = holders_[0].isNull() ? 0 : holders_[0]->width();
    const int own = std::max(dlg_->minimumSizeHint().width(), dlg_->minimumWidth()) - side;
    return screen->availableGeometry().width() - frame.left() - frame.right() - own;
  }
  void FitToScreen() override {
    const QScreen* screen = TargetScreen();
    if (screen == nullptr) return;
    if (QLayout* l = dlg_->layout()) l->activate();
    const QRect free = screen->availableGeometry();
    const QMargins frame = FrameMargins();
    const int w = std::min(dlg_->width(), free.width() - frame.left() - frame.right());
    const int h = std::min(dlg_->height(), free.height() - frame.top() - frame.bottom());
    if (w != dlg_->width() || h != dlg_->height()) dlg_->resize(std::max(w, 1), std::max(h, 1));
    // A window that cannot be made that small keeps its top left corner on the screen.
    const int fw = dlg_->width() + frame.left() + frame.right();
    const int fh = dlg_->height() + frame.top() + frame.bottom();
    QPoint at = dlg_->frameGeometry().topLeft();
    if (!placed_ || !free.contains(QRect(at, QSize(fw, fh)))) {
      // Centred on the screen the first time, as a dialog opens; after that only moved back in.
      if (!placed_)
        at = QPoint(free.left() + (free.width() - fw) / 2, free.top() + (free.height() - fh) / 3);
      at.setX(std::max(free.left(), std::min(at.x(), free.right() + 1 - fw)));
      at.setY(std::max(free.top(), std::min(at.y(), free.bottom() + 1 - fh)));
      dlg_->move(at);
    }
    placed_ = true;
  }
  void Frame(int32_t* Window, int32_t* Screen) override {
    const QRect f = dlg_->frameGeometry();
    Window[0] = f.left();
    Window[1] = f.top();
    Window[2] = f.left() + f.width();
    Window[3] = f.top() + f.height();
    const QScreen* screen = TargetScreen();
    const QRect free = screen != nullptr ? screen->availableGeometry() : QRect();
    Screen[0] = free.left();
    Screen[1] = free.top();
    Screen[2] = free.left() + free.width();
    Screen[3] = free.top() + free.height();
  }

  // From the widget.
  void OkPressed() { events_.OkPressed(); }
  void Done(int r) { events_.Closed(r == QDialog::Accepted); }
  void ShowEvent() {
    if (shown_) return;
    shown_ = true;
    LaterWidenColumns();
    events_.Shown();
  }

 private:
  // The screen the window opens on: the one under the owner's point, else the window's own.
  QScreen* TargetScreen() const {
    if (hasScreenPoint_)
      if (QScreen* s = QGuiApplication::screenAt(screenPoint_)) return s;
    return dlg_->screen() ? dlg_->screen() : QGuiApplication::primaryScreen();
  }
  // What the window system adds around the window; known once the window exists.
  QMargins FrameMargins() const {
    const QWindow* w = dlg_->windowHandle();
    return w != nullptr ? w->frameMargins() : QMargins();
  }
  QLineEdit* LineEdit() const { return dlg_->findChild<QLineEdit*>("fileNameEdit"); }
  QComboBox* Combo() const { return dlg_->findChild<QComboBox*>("fileTypeCombo"); }
  QFileSystemModel* Model() const { return dlg_->findChild<QFileSystemModel*>(); }

  // The file-type list as wide as its texts; the detail list's columns as wide as their
  // headers and entries, and the window as wide as they need (up to the screen's width).
  void WidenColumns() {
    const QScreen* screen = TargetScreen();
    const QMargins frame = FrameMargins();
    const int screenWidth =
        screen ? screen->availableGeometry().width() - frame.left() - frame.right() : 1024;
    if (QComboBox* c = Combo()) {
      const QFontMetrics fm(c->view()->font());
      int widest = 0;
      for (int i = 0; i < c->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(c->itemText(i)));
      // Room for the item's margins and a scroll bar.
      c->view()->setMinimumWidth(std::min(widest + 40, screenWidth));
    }
    // The places bar shows its names whole ("Ordinateur", "Компьютер").
    if (auto* side = dlg_->findChild<QListView*>("sidebar"); side && side->model()) {
      const QFontMetrics fm(side->font());
      int widest = 0;
      for (int i = 0; i < side->model()->rowCount(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(side->model()->index(i, 0).data().toString()));
      // The icon, the item's margins and the frame, and a scroll bar when the places fill it.
      const int want = widest + side->iconSize().width() + 24 + 2 * side->frameWidth() +
                       side->verticalScrollBar()->sizeHint().width();
      side->setMinimumWidth(std::min(want, screenWidth / 4));
    }
    auto* tree = dlg_->findChild<QTreeView*>("treeView");
    if (tree == nullptr) return;
    QHeaderView* header = tree->header();
    // Sizes up to a terabyte fit the size column before the list has them: the widest of
    // each unit's texts.
    const QFontMetrics fm(tree->font());
    int sizes = 0;
    for (qint64 size :
         {Q_INT64_C(1023), Q_INT64_C(10) * 1024 * 1024 - 1, Q_INT64_C(1024) * 1024 * 1024 - 1,
          Q_INT64_C(1024) * 1024 * 1024 * 1024 - 1})
      sizes = std::max(sizes, fm.horizontalAdvance(SizeText(events_, size)) + 24);
    // Each column as wide as its header and its widest entry; never narrower than it is, so
    // that a column the user widened stays so.
    for (int c = 0; c < header->count(); ++c) {
      if (header->isSectionHidden(c)) continue;
      int want = std::max(header->sectionSizeHint(c),
                          static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c));
      if (c == 1) want = std::max(want, sizes);
      want = std::min(want, screenWidth / 2);
      if (want > header->sectionSize(c)) header->resizeSection(c, want);
    }
    if (!dlg_->isVisible()) {
      // Before the first layout only an estimate of the room beside the list is at hand: the
      // places bar, the side area and the frames.
      int need = header->length() + tree->verticalScrollBar()->sizeHint().width() + 60;
      if (QWidget* side = dlg_->findChild<QWidget*>("sidebar"); side && !side->isHidden())
        need += side->sizeHint().width();
      if (holders_[0]) need += holders_[0]->width();
      dlg_->resize(std::max(dlg_->width(), std::min(need, screenWidth)), dlg_->height());
      return;
    }
    // The window grows by what the columns need beyond the visible list; the layout shares
    // the growth out later, so the list is measured again then.
    const int over = header->length() - tree->viewport()->width();
    const int width = std::min(dlg_->width() + std::max(over, 0), screenWidth);
    if (over <= 0 || width <= dlg_->width()) return;
    dlg_->resize(width, dlg_->height());
    // Grown to the right: back inside the screen.
    if (placed_) FitToScreen();
    LaterWidenColumns();
  }
  void LaterWidenColumns() {
    QMetaObject::invokeMethod(
        dlg_, [this] { WidenColumns(); }, Qt::QueuedConnection);
  }

  // First made and last gone: the dialog's file types are written in the program's language
  // for as long as it lives.
  const kqqt::TLanguageDefault language_;
  TKQQtFileDialogEvents& events_;
  FileDialogWidget* dlg_;
  QStringList filters_;
  int rows_ = 0, cols_ = 0;
  QPointer<QWidget> holders_[2];
  bool shown_ = false;
  bool hasScreenPoint_;
  QPoint screenPoint_;
  bool placed_ = false;  // FitToScreen placed the window
};

void FileDialogWidget::accept() {
  owner_->OkPressed();
}

void FileDialogWidget::done(int r) {
  QFileDialog::done(r);
  owner_->Done(r);
}

void FileDialogWidget::showEvent(QShowEvent* e) {
  QFileDialog::showEvent(e);
  owner_->ShowEvent();
}

class QtDialogs final : public TKQQtDialogs {
 public:
  bool CanShow(bool AllowOffscreen) override {
    if (!WidgetsOnThisThread()) return false;
    const QString p = QGuiApplication::platformName();
    return p != "minimal" && (p != "offscreen" || AllowOffscreen);
  }

  bool WidgetsOnThisThread() override {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
  }

  int MessageBox(const char* Text, const char* Caption, int Icon, const int* Buttons,
                 int ButtonCount) override {
    QMessageBox box;
    box.setWindowTitle(Q(Caption));
    box.setText(Q(Text));
    switch (Icon) {
      case kqiError:
        box.setIcon(QMessageBox::Critical);
        break;
      case kqiQuestion:
        box.setIcon(QMessageBox::Question);
        break;
      case kqiWarning:
        box.setIcon(QMessageBox::Warning);
        break;
      case kqiInformation:
        box.setIcon(QMessageBox::Information);
        break;
      default:
        break;
    }
    QMessageBox::StandardButtons set;
    for (int i = 0; i < ButtonCount; ++i) set |= BoxButton(Buttons[i]);
    box.setStandardButtons(set);
    const int r = box.exec();
    for (int i = 0; i < ButtonCount; ++i)
      if (r == BoxButton(Buttons[i])) return Buttons[i];
    return 0;
  }

  int CustomColorCount() override { return QColorDialog::customCount(); }

  bool ColorDialog(uint32_t* Rgb, uint32_t* Custom, int Given) override {
    const int n = std::min(Given, QColorDialog::customCount());
    for (int i = 0; i < n; ++i) QColorDialog::setCustomColor(i, ToQ(Custom[i]));
    QColorDialog dlg(ToQ(*Rgb));
    const bool ok = dlg.exec() == QDialog::Accepted;
    // Custom colours edited in the dialog come back whatever the outcome.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
      Custom[i] = FromQ(QColorDialog::customColor(i));
    if (ok) *Rgb = FromQ(dlg.selectedColor());
    return ok;
  }

  int PaletteDialog(const uint32_t* Rgb, int Count) override {
    QDialog dlg;
    dlg.setWindowTitle("Palette");
    auto* grid = new QGridLayout(&dlg);
    grid->setSpacing(1);
    int picked = -1;
    for (int i = 0; i < Count; ++i) {
      auto* b = new QPushButton(&dlg);
      b->setFixedSize(16, 16);
      b->setStyleSheet(QString("background-color: %1; border: none").arg(ToQ(Rgb[i]).name()));
      QObject::connect(b, &QPushButton::clicked, &dlg, [&dlg, &picked, i] {
        picked = i;
        dlg.accept();
      });
      grid->addWidget(b, i / 32, i % 32);
    }
    if (dlg.exec() != QDialog::Accepted) return -1;
    return picked;
  }

  bool FontDialog(const char* Family, int Size, uint32_t Styles, TKQQtTextSink& FamilyOut,
                  int* SizeOut, uint32_t* StylesOut) override {
    QFont initial(Q(Family), std::max(1, Size));
    initial.setBold((Styles & kqfBold) != 0);
    initial.setItalic((Styles & kqfItalic) != 0);
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial);
    if (!ok) return false;
    Put(FamilyOut, f.family());
    *SizeOut = std::max(0, f.pointSize());
    uint32_t st = 0;
    if (f.bold()) st |= kqfBold;
    if (f.italic()) st |= kqfItalic;
    if (f.underline()) st |= kqfUnderline;
    if (f.strikeOut()) st |= kqfStrikeOut;
    *StylesOut = st;
    return true;
  }

  bool PickFile(bool Save, const char* Title, const char* Start, const char* Filter,
                TKQQtSizeTexts& Sizes, TKQQtTextSink& Out) override {
    // Qt's own dialog, as the talking file dialog: it writes sizes as the program does.
    const kqqt::TLanguageDefault language;
    QFileDialog dlg(nullptr, Q(Title), Q(Start), Q(Filter));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    UseSizeTexts(dlg, Sizes);
    dlg.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    Put(Out, dlg.selectedFiles().first());
    return true;
  }

  TKQQtFileDialog* NewFileDialog(const TKQQtFileDialogSetup& Setup,
                                 TKQQtFileDialogEvents& Events) override {
    return new FileDialog(Setup, Events);
  }

  void CleanPath(const char* Path, TKQQtTextSink& Out) override {
    Put(Out, QDir::cleanPath(Q(Path)));
  }
};

}  // namespace

namespace kqqt {

TKQQtDialogs& Dialogs() {
  static QtDialogs part;
  return part;
}

}  // namespace kqqt
