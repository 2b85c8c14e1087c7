/*
 * Builds a modal form over a printer object, shows that printer's present settings, and hands the
 * choices back after OK. The constructor creates the controls and fills the paper list; a change
 * in the printer combo fills it again through ListPapers. Execute then passes on printer, paper,
 * orientation and copies, in that order. The printer names are read once, in the constructor, so
 * the list has to be refreshed before the form is made.
 */
#include "platform/printer_setup.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/dialogs.h"

namespace {

// Coordinates count from Parent: a label at x 12 in a group box at 8 lines up with the copies
// label at 20 on the form.
template <class T>
T* Place(TKQPrinterSetupForm* Form, TWinControl* Parent, const char* Name, int32_t x, int32_t y,
         int32_t w, int32_t h) {
  auto* c = new T(Form);
  c->SetName(Name);
  c->SetParent(Parent);
  c->SetBounds(x, y, w, h);
  return c;
}

TLabel* LabelAt(TKQPrinterSetupForm* Form, TWinControl* Parent, const char* Name,
                const char* Text, int32_t x, int32_t y) {
  auto* l = Place<TLabel>(Form, Parent, Name, x, y, 0, 0);
  l->SetCaption(Text);
  return l;
}

}  // namespace

TKQPrinterSetupForm::TKQPrinterSetupForm(TComponent* AOwner, TPrinter& Printer)
    : TForm(AOwner), printer_(Printer) {
  SetName("PrinterSetupForm");
  SetCaption("Print Setup");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientSize(400, 218);
  constexpr int32_t kField = 96;

  grpPrinter = Place<TGroupBox>(this, this, "grpPrinter", 8, 6, 384, 54);
  grpPrinter->SetCaption("Printer");
  lblPrinter = LabelAt(this, grpPrinter, "lblPrinter", "Name:", 12, 24);
  cmbPrinter = Place<TComboBox>(this, grpPrinter, "cmbPrinter", kField, 20, 276, 21);
  cmbPrinter->SetStyle(csDropDownList);
  // Items keep the order of Printers(), because the combo's item index is used directly as the
  // printer index in ListPapers and Execute.
  for (const std::string& name : printer_.Printers()) cmbPrinter->Items().Add(name);
  cmbPrinter->SetItemIndex(printer_.PrinterIndex());

  grpPaper = Place<TGroupBox>(this, this, "grpPaper", 8, 66, 384, 84);
  grpPaper->SetCaption("Paper");
  lblPaper = LabelAt(this, grpPaper, "lblPaper", "Size:", 12, 24);
  cmbPaper = Place<TComboBox>(this, grpPaper, "cmbPaper", kField, 20, 276, 21);
  cmbPaper->SetStyle(csDropDownList);
  cmbPaper->SetDropDownCount(12);
  lblOrientation = LabelAt(this, grpPaper, "lblOrientation", "Orientation:", 12, 54);
  cmbOrientation = Place<TComboBox>(this, grpPaper, "cmbOrientation", kField, 50, 140, 21);
  cmbOrientation->SetStyle(csDropDownList);
  // Execute reads index 1 back as landscape, so the order of these two items matters.
  cmbOrientation->Items().Add("Portrait");
  cmbOrientation->Items().Add("Landscape");
  cmbOrientation->SetItemIndex(printer_.Orientation() == poLandscape ? 1 : 0);

  lblCopies = LabelAt(this, this, "lblCopies", "Copies:", 20, 164);
  edtCopies = Place<TEdit>(this, this, "edtCopies", kField + 8, 160, 60, 21);
  edtCopies->SetText(std::to_string(printer_.Copies()));
  updCopies = Place<TUpDown>(this, this, "updCopies", kField + 68, 160, 17, 21);
  updCopies->SetMin(1);
  updCopies->SetMax(kMaxCopies);
  // Each step starts from the text as typed. Unreadable text counts as 1, so the up button then
  // gives 2 and the other one 1.
  updCopies->OnClick = [this](TObject*, TUDBtnType Button) {
    const int n = CopiesTyped() + (Button == btNext ? 1 : -1);
    edtCopies->SetText(std::to_string(std::clamp(n, 1, kMaxCopies)));
  };

  btnOK = Place<TButton>(this, this, "btnOK", 236, 186, 75, 25);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnCancel = Place<TButton>(this, this, "btnCancel", 317, 186, 75, 25);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  cmbPrinter->OnChange = [this](TObject*) { ListPapers(""); };
  ListPapers(printer_.PaperSize());
}

// Clearing comes first, so a printer whose capabilities cannot be had shows no papers. If two
// papers share the wanted name, the later one is chosen.
void TKQPrinterSetupForm::ListPapers(const std::string& Choose) {
  cmbPaper->Items().Clear();
  TPrinterCapabilities caps;
  if (!printer_.Capabilities(cmbPrinter->ItemIndex(), caps)) return;
  int chosen = -1;
  for (size_t i = 0; i < caps.Papers.size(); ++i) {
    cmbPaper->Items().Add(caps.Papers[i].Name);
    if (caps.Papers[i].Name == Choose) chosen = static_cast<int>(i);
  }
  cmbPaper->SetItemIndex(chosen >= 0 ? chosen : caps.DefaultPaper);
}

// The whole text must be a number: "12" gives 12, while "12a", an empty box or a number too big
// for an int gives 1. A readable 0 becomes 1 and 20000 becomes 9999.
int TKQPrinterSetupForm::CopiesTyped() const {
  const std::string text = edtCopies->Text();
  int n = 1;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 1;
  return std::clamp(n, 1, kMaxCopies);
}

bool TKQPrinterSetupForm::Execute() {
  if (ShowModal() != mrOk) return false;
  const int index = cmbPrinter->ItemIndex();
  if (index < 0) return false;
  // A printer that refuses the switch ends the call before paper, orientation or copies are passed
  // on.
  if (index != printer_.PrinterIndex() && !printer_.SetPrinter(index, false)) return false;
  if (cmbPaper->ItemIndex() >= 0) printer_.SetPaperSize(cmbPaper->Text());
  printer_.SetOrientation(cmbOrientation->ItemIndex() == 1 ? poLandscape : poPortrait);
  printer_.SetCopies(CopiesTyped());
  return true;
}

bool KQPrinterSetupDialog() {
  TPrinter& printer = *Printer();
  KQCancelMouseMode();
  // A hook replaces the dialog altogether and is asked before the test for a running print job.
  if (KQPrinterSetupDialogHook) return KQPrinterSetupDialogHook(printer);
  if (printer.Printing() || !KQDialogsReady()) return false;
  // Queues added since the program started are listed too.
  printer.Refresh();
  TKQPrinterSetupForm form(nullptr, printer);
  return form.Execute();
}
