#include "platform/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>

#include "platform/controls.h"
#include "platform/detail.h"

TKQShowModalHook KQShowModalHook;
TKQPrinterSetupDialogHook KQPrinterSetupDialogHook;
TKQMessageBoxHook KQMessageBoxHook;
TKQColorDialogHook KQColorDialogHook;
TKQPaletteDialogHook KQPaletteDialogHook;
TKQFontDialogHook KQFontDialogHook;
TKQFileDialogHook KQFileDialogHook;

namespace {

bool g_offscreenDialogs = false;

int ClosedAnswer(uint32_t flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    default:
      return IDOK;
  }
}

QColor ToQ(TColor c) {
  const uint32_t v = static_cast<uint32_t>(ColorToRGB(c));
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

TColor FromQ(const QColor& q) {
  return static_cast<TColor>(q.red() | (q.green() << 8) | (q.blue() << 16));
}

}  // namespace

bool KQDialogsCanShow() {
  if (!platform_detail::RequireGuiHost()) return false;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
  const QString p = QGuiApplication::platformName();
  return p != "minimal" && (p != "offscreen" || g_offscreenDialogs);
}

void KQAllowOffscreenDialogs(bool Allowed) {
  g_offscreenDialogs = Allowed;
}

int KQMessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  KQCancelMouseMode();
  if (KQMessageBoxHook) return KQMessageBoxHook(Text, Caption, Flags);
  if (!KQDialogsCanShow()) return ClosedAnswer(Flags);
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(Caption));
  box.setText(QString::fromStdString(Text));
  switch (Flags & 0xF0) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  struct Button {
    QMessageBox::StandardButton q;
    int id;
  };
  std::vector<Button> buttons;
  switch (Flags & 0xF) {
    case MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT},
                 {QMessageBox::Retry, IDRETRY},
                 {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {
          {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_RETRYCANCEL:
      buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      buttons = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons set;
  for (const Button& b : buttons) set |= b.q;
  box.setStandardButtons(set);
  const int r = box.exec();
  for (const Button& b : buttons)
    if (r == b.q) return b.id;
  return ClosedAnswer(Flags);
}

bool KQColorDialog(TColor& Color, std::vector<TColor>& CustomColors) {
  KQCancelMouseMode();
  if (KQColorDialogHook) return KQColorDialogHook(Color, CustomColors);
  if (!KQDialogsCanShow()) return false;
  const int n = std::min<int>(static_cast<int>(CustomColors.size()), QColorDialog::customCount());
  for (int i = 0; i < n; ++i) QColorDialog::setCustomColor(i, ToQ(CustomColors[i]));
  QColorDialog dlg(ToQ(Color));
  const bool ok = dlg.exec() == QDialog::Accepted;
  // Custom colours edited in the dialog come back whatever the outcome.
  CustomColors.resize(static_cast<size_t>(QColorDialog::customCount()));
  for (int i = 0; i < QColorDialog::customCount(); ++i)
    CustomColors[static_cast<size_t>(i)] = FromQ(QColorDialog::customColor(i));
  if (ok) Color = FromQ(dlg.selectedColor());
  return ok;
}

bool KQPaletteDialog(const std::vector<TColor>& Palette, TColor& Chosen) {
  KQCancelMouseMode();
  if (KQPaletteDialogHook) return KQPaletteDialogHook(Palette, Chosen);
  if (!KQDialogsCanShow() || Palette.empty()) return false;
  QDialog dlg;
  dlg.setWindowTitle("Palette");
  auto* grid = new QGridLayout(&dlg);
  grid->setSpacing(1);
  int picked = -1;
  for (size_t i = 0; i < Palette.size(); ++i) {
    auto* b = new QPushButton(&dlg);
    b->setFixedSize(16, 16);
    b->setStyleSheet(QString("background-color: %1; border: none").arg(ToQ(Palette[i]).name()));
    QObject::connect(b, &QPushButton::clicked, &dlg, [&dlg, &picked, i] {
      picked = static_cast<int>(i);
      dlg.accept();
    });
    grid->addWidget(b, static_cast<int>(i / 32), static_cast<int>(i % 32));
  }
  if (dlg.exec() != QDialog::Accepted || picked < 0) return false;
  Chosen = Palette[static_cast<size_t>(picked)];
  return true;
}

bool KQFontDialog(TFont& Font) {
  KQCancelMouseMode();
  if (KQFontDialogHook) return KQFontDialogHook(Font);
  if (!KQDialogsCanShow()) return false;
  QFont initial(QString::fromStdString(Font.Name), std::max(1, Font.Size));
  initial.setBold(Font.Style.Contains(fsBold));
  initial.setItalic(Font.Style.Contains(fsItalic));
  bool ok = false;
  const QFont f = QFontDialog::getFont(&ok, initial);
  if (!ok) return false;
  Font.Name = f.family().toStdString();
  if (f.pointSize() > 0) Font.Size = f.pointSize();
  TFontStyles st;
  if (f.bold()) st.Include(fsBold);
  if (f.italic()) st.Include(fsItalic);
  if (f.underline()) st.Include(fsUnderline);
  if (f.strikeOut()) st.Include(fsStrikeOut);
  Font.Style = st;
  return true;
}

bool KQFileDialog(bool Save, const std::string& Title, const std::string& Filter,
                  std::string& FileName) {
  KQCancelMouseMode();
  if (KQFileDialogHook) return KQFileDialogHook(Save, Title, Filter, FileName);
  if (!KQDialogsCanShow()) return false;
  const QString t = QString::fromStdString(Title), f = QString::fromStdString(Filter),
                start = QString::fromStdString(FileName);
  const QString r = Save ? QFileDialog::getSaveFileName(nullptr, t, start, f)
                         : QFileDialog::getOpenFileName(nullptr, t, start, f);
  if (r.isEmpty()) return false;
  FileName = r.toStdString();
  return true;
}
