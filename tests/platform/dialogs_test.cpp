/*
 * Exercises the dialog calls in two states. With no hook set, each one answers at once as if the
 * user had dismissed it; with a hook set, the hook's return value and its writes to the reference
 * arguments reach the caller. Hooks and the printer outlive a single test, so the tests put back
 * what they change.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include "platform/printer.h"
#include "support/hook_scope.h"

namespace {

// Tests run offscreen: the defaults must answer at once, as a closed dialog would.
TEST(Dialogs, DefaultsAnswerAsClosedWithoutADisplay) {
  ASSERT_FALSE(KQDialogsCanShow());
  // The expected answer depends on which buttons exist: Cancel where there is one, otherwise No or
  // Abort, and OK when it stands alone. The MB_ICONQUESTION row shows that icon bits do not alter
  // the choice.
  const struct {
    uint32_t flags;
    int want;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDNO},
      {MB_YESNOCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_RETRYCANCEL, IDCANCEL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KQMessageBox("text", "caption", c.flags), c.want) << c.flags;
  TColor colour = clRed;
  std::vector<TColor> custom(16, clWhite);
  EXPECT_FALSE(KQColorDialog(colour, custom));
  EXPECT_EQ(colour, clRed);
  TColor chosen = clNone;
  EXPECT_FALSE(KQPaletteDialog({clBlack, clWhite}, chosen));
  EXPECT_EQ(chosen, clNone);
  TFont font;
  EXPECT_FALSE(KQFontDialog(font));
  std::string name = "a.png";
  EXPECT_FALSE(KQFileDialog(false, "Open", "Images (*.png)", name));
  EXPECT_EQ(name, "a.png");
}

TEST(Dialogs, HooksReplaceTheDefaults) {
  std::string seen;
  kqtest::THookScope messageBoxHook(
      KQMessageBoxHook, [&](const std::string& text, const std::string&, uint32_t flags) {
        seen = text;
        // The low four bits hold the button set, so icon flags are masked off: MB_YESNO |
        // MB_ICONQUESTION is 0x24 and compares as 0x4.
        return (flags & 0xF) == MB_YESNO ? IDYES : IDOK;
      });
  kqtest::THookScope colorDialogHook(KQColorDialogHook, [](TColor& c, std::vector<TColor>& custom) {
    c = clLime;
    custom.assign(16, clBlue);
    return true;
  });
  kqtest::THookScope paletteDialogHook(KQPaletteDialogHook,
                                       [](const std::vector<TColor>& p, TColor& chosen) {
                                         chosen = p.back();
                                         return true;
                                       });
  EXPECT_EQ(KQMessageBox("Overwrite?", "", MB_YESNO), IDYES);
  EXPECT_EQ(seen, "Overwrite?");
  TColor c = clRed;
  // Starts empty, so a size of 16 afterwards can only come from the hook's assign.
  std::vector<TColor> custom;
  EXPECT_TRUE(KQColorDialog(c, custom));
  EXPECT_EQ(c, clLime);
  EXPECT_EQ(custom.size(), 16u);
  TColor chosen = clNone;
  EXPECT_TRUE(KQPaletteDialog({clBlack, clMaroon}, chosen));
  EXPECT_EQ(chosen, clMaroon);
  messageBoxHook.Restore();
  colorDialogHook.Restore();
  paletteDialogHook.Restore();
  // The hook would have answered IDYES here; IDNO proves the default is back.
  EXPECT_EQ(KQMessageBox("x", "", MB_YESNO), IDNO);
}

}  // namespace

namespace {

TEST(Dialogs, PrinterSetupWorksOnTheProcessPrinter) {
  TPrinter* p = Printer();
  const TPrinterOrientation before = p->Orientation();
  EXPECT_FALSE(KQPrinterSetupDialog());
  EXPECT_EQ(p->Orientation(), before);
  kqtest::THookScope printerSetupDialogHook(KQPrinterSetupDialogHook, [](TPrinter& printer) {
    printer.SetOrientation(poLandscape);
    printer.SetCopies(2);
    return true;
  });
  EXPECT_TRUE(KQPrinterSetupDialog());
  // Read through p, which shows that the hook was handed the same printer that Printer() returns.
  EXPECT_EQ(p->Orientation(), poLandscape);
  EXPECT_EQ(p->Copies(), 2);
  printerSetupDialogHook.Restore();
  p->SetOrientation(before);
  p->SetCopies(1);
}

}  // namespace
