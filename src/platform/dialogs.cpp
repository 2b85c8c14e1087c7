/*
 * Runs each modal dialog through one path: the matching hook answers if it is set, otherwise the
 * windowing module shows a real dialog, and where none can show the call returns what closing it
 * would give. ShowableDialogs decides whether the module can show one, and DialogsToShow adds the
 * raise for refused windows. The entry points turn the program's types into plain numbers and C
 * strings for the module, then turn its results back. Caller's values are written after the module
 * has answered, so a dialog that never opened leaves them alone.
 */
#include "platform/dialogs.h"

#include <algorithm>
#include <stdexcept>

#include "base/static_lifetime.h"
#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/dialog_texts.h"
#include "platform/form.h"
#include "platform/modules/qt_dialogs.h"
#include "platform/modules/qt_module.h"

KQ_NO_DESTROY TKQShowModalHook KQShowModalHook;
KQ_NO_DESTROY TKQPrinterSetupDialogHook KQPrinterSetupDialogHook;
KQ_NO_DESTROY TKQMessageBoxHook KQMessageBoxHook;
KQ_NO_DESTROY TKQColorDialogHook KQColorDialogHook;
KQ_NO_DESTROY TKQPaletteDialogHook KQPaletteDialogHook;
KQ_NO_DESTROY TKQFontDialogHook KQFontDialogHook;
KQ_NO_DESTROY TKQFileDialogHook KQFileDialogHook;
KQ_NO_DESTROY TKQSizeTextHook KQSizeTextHook;
KQ_NO_DESTROY TKQDialogLanguageHook KQDialogLanguageHook;

// An empty std::function throws when called, hence the test before the call.
std::string KQFileSizeText(int64_t Bytes) {
  return KQSizeTextHook ? KQSizeTextHook(Bytes) : std::string();
}

std::string KQDialogLanguage() {
  return KQDialogLanguageHook ? KQDialogLanguageHook() : std::string();
}

namespace {

// Read afresh for each dialog, so a change takes effect from the next one and lasts until it is
// set again.
bool g_offscreenDialogs = false;

// The low four bits hold one button set as a number. MB_YESNO with MB_ICONQUESTION is 0x24, which
// masks to 4 and gives IDNO. An unknown set gives IDOK, matching the lone OK button KQMessageBox
// shows for it.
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

// Resolves the colour first, then drops the top byte, so the module sees only 0x00BBGGRR.
uint32_t DialogRgb(TColor c) {
  return static_cast<uint32_t>(ColorToRGB(c)) & 0xFFFFFF;
}

// The module's dialogs when real ones can show now, else null.
TKQQtDialogs* ShowableDialogs() {
  // Can bind the windowing host, so even the plain query KQDialogsCanShow may start it.
  TKQQtModule* m = platform_detail::GuiHost();
  if (m == nullptr) return nullptr;
  TKQQtDialogs* d = m->Dialogs();
  if (!d->CanShow(g_offscreenDialogs)) return nullptr;
  // Only reached when a dialog can show, and done before the caller opens it so that its words are
  // in the program's language.
  platform_detail::UseProgramLanguage(*m);
  return d;
}

// The dialogs for one about to be shown, or null where it answers as closed.
// No user could answer it where the application's windows are refused: then
// it is refused, as a form is, rather than answered as if closed.
TKQQtDialogs* DialogsToShow() {
  TKQQtDialogs* d = ShowableDialogs();
  if (d == nullptr && platform_detail::WindowsRefused()) platform_detail::RaiseWindowsRefused();
  return d;
}

}  // namespace

bool KQDialogsCanShow() {
  return ShowableDialogs() != nullptr;
}

bool KQDialogsReady() {
  return DialogsToShow() != nullptr;
}

void KQAllowOffscreenDialogs(bool Allowed) {
  g_offscreenDialogs = Allowed;
}

// Button numbers go to the module and come back without translation, so both sets must stay equal.
static_assert(kqbOk == IDOK && kqbCancel == IDCANCEL && kqbAbort == IDABORT &&
              kqbRetry == IDRETRY && kqbIgnore == IDIGNORE && kqbYes == IDYES && kqbNo == IDNO);

int KQMessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  // Comes before the hook is tested, so it happens for hooked and unshown dialogs too.
  KQCancelMouseMode();
  if (KQMessageBoxHook) return KQMessageBoxHook(Text, Caption, Flags);
  TKQQtDialogs* d = DialogsToShow();
  if (d == nullptr) return ClosedAnswer(Flags);
  int icon = kqiNone;
  // The icon is a number in these four bits, not separate flags: 0x30 is the warning, not error
  // and question together.
  switch (Flags & 0xF0) {
    case MB_ICONERROR:
      icon = kqiError;
      break;
    case MB_ICONQUESTION:
      icon = kqiQuestion;
      break;
    case MB_ICONWARNING:
      icon = kqiWarning;
      break;
    case MB_ICONINFORMATION:
      icon = kqiInformation;
      break;
    default:
      break;
  }
  std::vector<int> buttons;
  switch (Flags & 0xF) {
    case MB_OKCANCEL:
      buttons = {IDOK, IDCANCEL};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {IDABORT, IDRETRY, IDIGNORE};
      break;
    case MB_YESNOCANCEL:
      buttons = {IDYES, IDNO, IDCANCEL};
      break;
    case MB_YESNO:
      buttons = {IDYES, IDNO};
      break;
    case MB_RETRYCANCEL:
      buttons = {IDRETRY, IDCANCEL};
      break;
    default:
      buttons = {IDOK};
      break;
  }
  const int r = d->MessageBox(Text.c_str(), Caption.c_str(), icon, buttons.data(),
                              static_cast<int>(buttons.size()));
  // Zero means no button was chosen.
  return r != 0 ? r : ClosedAnswer(Flags);
}

bool KQColorDialog(TColor& Color, std::vector<TColor>& CustomColors) {
  KQCancelMouseMode();
  if (KQColorDialogHook) return KQColorDialogHook(Color, CustomColors);
  TKQQtDialogs* d = DialogsToShow();
  if (d == nullptr) return false;
  // A negative count would become a huge vector size, so it is raised to zero.
  const int count = std::max(0, d->CustomColorCount());
  std::vector<uint32_t> custom(static_cast<size_t>(count));
  // With 16 slots, 20 colours send the first 16; 4 colours leave twelve slots at zero, and the
  // caller's list comes back with 16 entries.
  const int given = std::min<int>(static_cast<int>(CustomColors.size()), count);
  for (int i = 0; i < given; ++i)
    custom[static_cast<size_t>(i)] = DialogRgb(CustomColors[static_cast<size_t>(i)]);
  uint32_t rgb = DialogRgb(Color);
  const bool ok = d->ColorDialog(&rgb, custom.data(), given);
  // Custom colours edited in the dialog come back whatever the outcome.
  CustomColors.assign(custom.begin(), custom.end());
  if (ok) Color = static_cast<TColor>(rgb);
  return ok;
}

bool KQPaletteDialog(const std::vector<TColor>& Palette, TColor& Chosen) {
  KQCancelMouseMode();
  if (KQPaletteDialogHook) return KQPaletteDialogHook(Palette, Chosen);
  TKQQtDialogs* d = DialogsToShow();
  // The empty palette is tested after DialogsToShow, so refused windows raise even then.
  if (d == nullptr || Palette.empty()) return false;
  std::vector<uint32_t> rgb;
  rgb.reserve(Palette.size());
  for (TColor c : Palette) rgb.push_back(DialogRgb(c));
  const int picked = d->PaletteDialog(rgb.data(), static_cast<int>(rgb.size()));
  if (picked < 0 || static_cast<size_t>(picked) >= Palette.size()) return false;
  // Takes the caller's own entry, not the converted number the module was shown.
  Chosen = Palette[static_cast<size_t>(picked)];
  return true;
}

bool KQFontDialog(TFont& Font) {
  KQCancelMouseMode();
  if (KQFontDialogHook) return KQFontDialogHook(Font);
  TKQQtDialogs* d = DialogsToShow();
  if (d == nullptr) return false;
  uint32_t styles = 0;
  if (Font.Style.Contains(fsBold)) styles |= kqfBold;
  if (Font.Style.Contains(fsItalic)) styles |= kqfItalic;
  TKQQtTexts family;
  int size = 0;
  uint32_t chosen = 0;
  // Results land in locals, so a cancelled dialog leaves Font untouched.
  if (!d->FontDialog(Font.Name.c_str(), Font.Size, styles, family, &size, &chosen)) return false;
  Font.Name = family.First();
  // A size of zero or less keeps the current one.
  if (size > 0) Font.Size = size;
  TFontStyles st;
  if (chosen & kqfBold) st.Include(fsBold);
  if (chosen & kqfItalic) st.Include(fsItalic);
  if (chosen & kqfUnderline) st.Include(fsUnderline);
  if (chosen & kqfStrikeOut) st.Include(fsStrikeOut);
  Font.Style = st;
  return true;
}

bool KQFileDialog(bool Save, const std::string& Title, const std::string& Filter,
                  std::string& FileName) {
  KQCancelMouseMode();
  if (KQFileDialogHook) return KQFileDialogHook(Save, Title, Filter, FileName);
  TKQQtDialogs* d = DialogsToShow();
  if (d == nullptr) return false;
  // Lets the module ask for size texts while PickFile runs; it lives on this stack frame, so it is
  // valid only during that call.
  struct Sizes final : TKQQtSizeTexts {
    void SizeText(int64_t Bytes, TKQQtTextSink& Out) override {
      const std::string t = KQFileSizeText(Bytes);
      Out.Add(t.data(), t.size());
    }
  } sizes;
  TKQQtTexts out;
  if (!d->PickFile(Save, Title.c_str(), FileName.c_str(), Filter.c_str(), sizes, out)) return false;
  // FileName is the starting choice on the way in and is replaced only after a file was picked.
  FileName = out.First();
  return true;
}
