#pragma once

// Modal dialogs of the platform behind replaceable hooks, so that tests and
// programs without a display never block in a modal loop. Each hook is a
// plain std::function; when it is empty the default runs: Qt's dialog when a
// windowing application with a real display runs on this thread, otherwise
// the answer a user closing the dialog would give. Hooks are set and called
// on the user-interface thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/graphics.h"

class TForm;
class TPrinter;

// Message-box buttons and icons (low bits) and answers.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
// The same icons by their sound names (MessageBeep).
constexpr uint32_t MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr uint32_t MB_ICONHAND = MB_ICONERROR;
constexpr uint32_t MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

using TKQMessageBoxHook =
    std::function<int(const std::string& Text, const std::string& Caption, uint32_t Flags)>;
// Colour in and out; CustomColors (16 entries, 0x00BBGGRR) in and out. True when confirmed.
using TKQColorDialogHook = std::function<bool(TColor& Color, std::vector<TColor>& CustomColors)>;
// Shows the colours as swatches; true and Chosen when one was picked.
using TKQPaletteDialogHook =
    std::function<bool(const std::vector<TColor>& Palette, TColor& Chosen)>;
using TKQFontDialogHook = std::function<bool(TFont& Font)>;
// Filter as "Description (*.ext *.ext2)" entries separated by ";;". True and FileName when chosen.
using TKQFileDialogHook = std::function<bool(bool Save, const std::string& Title,
                                             const std::string& Filter, std::string& FileName)>;

// Receives a form that TForm::ShowModal shows, after OnActivate, instead of a modal loop; it
// acts on the form (clicks, keys, SetModalResult) and returns (form.h says what follows).
using TKQShowModalHook = std::function<void(TForm* Form)>;
// The printer set-up dialog over a printer: true when confirmed (the printer's settings may
// have changed).
using TKQPrinterSetupDialogHook = std::function<bool(TPrinter& Printer)>;

extern KQ_TEST_HOOK TKQShowModalHook KQShowModalHook;
extern KQ_TEST_HOOK TKQPrinterSetupDialogHook KQPrinterSetupDialogHook;
extern KQ_TEST_HOOK TKQMessageBoxHook KQMessageBoxHook;
extern KQ_TEST_HOOK TKQColorDialogHook KQColorDialogHook;
extern KQ_TEST_HOOK TKQPaletteDialogHook KQPaletteDialogHook;
extern KQ_TEST_HOOK TKQFontDialogHook KQFontDialogHook;
extern KQ_TEST_HOOK TKQFileDialogHook KQFileDialogHook;

// Whether the defaults may show real dialogs now.
bool KQDialogsCanShow();
// The same, for a dialog about to be shown: false where none can show and
// the dialog answers as closed (no application, the offscreen platform);
// raises as showing a form does (platform/form.h) where the application's
// windows are refused (no display reachable, no windowing module).
bool KQDialogsReady();
// Lets the defaults show their real dialogs on the offscreen platform too, where they
// otherwise answer at once: tests that play a real dialog's own loop with Qt's events.
void KQAllowOffscreenDialogs(bool Allowed);

// The entry points: the hook when set, else the default.
// Where no dialog can show (KQDialogsReady) the message box answers what closing it gives: IDOK for
// MB_OK, IDCANCEL where there is a Cancel button, IDNO for MB_YESNO, IDABORT
// for MB_ABORTRETRYIGNORE; the other dialogs answer false and change nothing.
int KQMessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags);
bool KQColorDialog(TColor& Color, std::vector<TColor>& CustomColors);
bool KQPaletteDialog(const std::vector<TColor>& Palette, TColor& Chosen);
bool KQFontDialog(TFont& Font);
bool KQFileDialog(bool Save, const std::string& Title, const std::string& Filter,
                  std::string& FileName);
// The printer set-up dialog over the process's printer (Printer()): printer, paper size,
// orientation and copies (printer_setup.h). The hook when set; otherwise, when dialogs can
// be shown, the queues are read again and the form runs. False while the printer is printing.
bool KQPrinterSetupDialog();
