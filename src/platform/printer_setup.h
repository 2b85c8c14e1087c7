#pragma once

// The printer set-up dialog behind KQPrinterSetupDialog (dialogs.h): a form
// of standard controls listing the printers (the print server's queues and
// the PDF file printer) with the chosen one's paper sizes, the orientation
// and the number of copies. Picking another printer lists its paper sizes
// with its default chosen. OK hands
// the choices to the printer object as the system's dialog would; Cancel
// leaves it as it was. User-interface thread only.

#include "platform/combo_box.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/printer.h"
#include "platform/std_controls.h"
#include "platform/up_down.h"

class TKQPrinterSetupForm : public TForm {
 public:
  TKQPrinterSetupForm(TComponent* AOwner, TPrinter& Printer);

  // Runs the form modally; on OK the printer takes the choices and the
  // result is true. False, with the printer unchanged, when the user
  // cancels or the chosen queue has gone meanwhile.
  bool Execute();

  TGroupBox* grpPrinter;
  TLabel* lblPrinter;
  TComboBox* cmbPrinter;
  TGroupBox* grpPaper;
  TLabel* lblPaper;
  TComboBox* cmbPaper;
  TLabel* lblOrientation;
  TComboBox* cmbOrientation;
  TLabel* lblCopies;
  TEdit* edtCopies;
  TUpDown* updCopies;
  TButton* btnOK;
  TButton* btnCancel;

  static constexpr int kMaxCopies = 9999;

 private:
  // Lists the chosen printer's papers with Choose chosen, else its default.
  void ListPapers(const std::string& Choose);
  int CopiesTyped() const;

  TPrinter& printer_;
};
