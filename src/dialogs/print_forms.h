#pragma once

// The print dialogs of one input/output component: TfkqPrnForm2, a fixed
// dialog with a preview box, and TfkqPrnForm1, a whole-screen window whose
// lower part is the preview. Both read and write the component's
// TIOPrintPreviewParams (lengths in the dialog's unit), preview through its
// PreviewPrintImage and print through its PrintImage on the process's
// printer. TPictrelIO::DoPrintPreviewDialog opens them through
// KQPrintDialogRunner, which KQInstallPrintDialogs installs.
// User-interface thread only.

#include <functional>
#include <string>

#include "io/pictrel_io.h"
#include "io/print_params.h"
#include "platform/buttons.h"
#include "platform/combo_box.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/std_controls.h"
#include "platform/up_down.h"
#include "view/pictrel_view.h"

// What both dialogs share: the margin, size, position and gamma controls,
// the preview, and the loading, saving, spinning and printing of them.
class TKQPrintFormBase : public TForm {
 public:
  explicit TKQPrintFormBase(TComponent* AOwner);

  // ---- set by the opener
  TPictrelIO* io = nullptr;
  TKQDialogsMeasureUnit fDialogsMeasureUnit = kqduInches;
  std::string fTaskName;
  TIOPrintPreviewParams* fPrintPreviewParams = nullptr;
  bool PrintAnnotations = false;

  virtual void UpdateLanguage();
  void SetFont(const TFont& Value);
  const TFont& Font() const { return font_; }
  virtual void LoadParameters();
  virtual void SaveParameters();
  // Previews the page; prints it when Sender is the print button.
  virtual void PrintPreview(TObject* Sender);
  // What a change of an edit, a list or the printer set-up does: a preview now.
  virtual void ControlChanged(TObject* Sender) { PrintPreview(Sender); }
  // 2.54 for centimetres, else 1.
  double UnitFactor() const;
  bool Activating() const { return activating; }
  virtual TButton* PrintButton() const = 0;

  // ---- handlers (public so that a host or a test can act as the user)
  void FormActivate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void cmbPrintSizeChange(TObject* Sender);
  void btnSetupClick(TObject* Sender);
  // Margins, width and height: by the settings' increment, not below their minimum.
  void SpinFloatEdit(TEdit* Edit, TUDBtnType Button);
  // Pages: up adds one, down subtracts one but stays at least 1.
  void SpinIntEdit(TEdit* Edit, TUDBtnType Button);
  void updGammaClick(TObject* Sender, TUDBtnType Button);

  // ---- controls of both
  TButton* btnCancel;
  TButton* btnSetup;
  TLabel* lblPosition;
  TComboBox* cmbPosition;
  TLabel* lblSize;
  TComboBox* cmbPrintSize;
  TEdit* edtWidth;
  TUpDown* updWidth;
  TEdit* edtHeight;
  TUpDown* updHeight;
  TEdit* edtPagesWide;
  TUpDown* updPagesWide;
  TEdit* edtPagesHigh;
  TUpDown* updPagesHigh;
  TGroupBox* grpMargins;  // GroupBox1 of the dialog
  TLabel* Label1;         // top
  TLabel* Label2;         // left
  TLabel* Label3;         // right
  TLabel* Label4;         // bottom
  TEdit* Edit1;           // top
  TEdit* Edit2;           // left
  TEdit* Edit3;           // right
  TEdit* Edit4;           // bottom
  TUpDown* UpDown1;
  TUpDown* UpDown2;
  TUpDown* UpDown3;
  TUpDown* UpDown4;
  TGroupBox* grpOther;
  TLabel* lblGamma;
  TEdit* edtGamma;
  TUpDown* updGamma;
  TPictrelView* PictrelView1;

 protected:
  // Creates the shared controls; Parent holds the strips they go in.
  void CreateControls(TWinControl* SizeParent, TWinControl* MarginParent, TWinControl* OtherParent);
  // The layout of the window kinds: a strip across the top holding the size
  // group (made into SizeGroup), the margins and the other settings with the
  // position; the strip is returned.
  TPanel* CreateTopStrip(TGroupBox*& SizeGroup);
  // An "x" between the two edits of a row of the size group.
  TLabel* MakeByLabel(TWinControl* Parent);
  virtual void UpdateSizeControls();
  void UpdateMarginsCaption();
  // Margins, position and gamma from the parameters into the controls.
  void LoadCommonParameters();
  // What the controls say of one image's page, lengths in inches.
  struct TPageLayout {
    TKQVerticalPos VerticalPos = kqvpCenter;
    TKQHorizontalPos HorizontalPos = kqhpCenter;
    TKQSize Size = kqsFitToPage;
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    double Width = 1, Height = 1;  // pages across and down for a poster
    double Gamma = 1;
  };
  // ZeroSizeAsTiny: a width or height of 0 becomes 0.001 inch.
  TPageLayout ReadPageLayout(bool ZeroSizeAsTiny) const;
  // One print job titled with the task name: Pages draws on the printer.
  // A failure drops the job (an open one would refuse every later one) and
  // raises; so does a document that cannot begin or be written.
  void RunPrintJob(const std::function<void()>& Pages);
  // The dialog's own part of the activation, before the first preview.
  virtual void ActivateExtra() {}
  // The dialog's own layout once the controls hold their values.
  virtual void Arrange() {}
  // After a print: the whole-screen window closes itself.
  virtual void Printed() {}
  // Whether the preview box is large enough to draw into.
  virtual bool CanPreview() const { return true; }
  static bool English();
  static std::string Number(double v);
  TEdit* MakeEdit(TWinControl* Parent, int X, int Y, const char* Text);
  TUpDown* MakeUpDown(TWinControl* Parent, TEdit* Buddy, int Min, int Max);

  bool activating = false;

 private:
  TFont font_;
};

// Texts and lists both dialog kinds share.
namespace print_forms_detail {
std::string Colon(uint16_t Word);
std::string Spaced(uint16_t Word);
// The six print sizes, as the form has them and as words.
extern const char* const kSizeItems[6];
extern const uint16_t kSizeWords[6];
// Refills a list from the texts (or the words), keeping its selection.
void SetItems(TComboBox* Combo, const char* const* Texts, const uint16_t* Words, int Count);
// Draws the parameters' imaging annotations, when there are any, into the
// bitmap (made kq24RGB for them), without antialiasing.
void DrawImagingAnnotations(TIOParamsVals& Params, TKQBitmap& Bitmap);
}  // namespace print_forms_detail

class TfkqPrnForm2 final : public TKQPrintFormBase {
 public:
  explicit TfkqPrnForm2(TComponent* AOwner);
  void UpdateLanguage() override;
  TButton* PrintButton() const override { return btnOK; }
  void btnOKClick(TObject* Sender);
  void ComboBox2Change(TObject* Sender);
  void ArrangeControls();

  TGroupBox* grpSizeLocation;
  TLabel* lblWidth;
  TLabel* lblWidthUnit;
  TLabel* lblHeight;
  TLabel* lblHeightUnit;
  TLabel* lblPagesWide;
  TLabel* lblPagesHigh;
  TLabel* lblMeasurement;
  TComboBox* ComboBox2;
  TGroupBox* grpPreview;
  TPanel* pnlButtons;
  TButton* btnOK;

 protected:
  void UpdateSizeControls() override;
  void ActivateExtra() override;
  void Arrange() override { ArrangeControls(); }
};

class TfkqPrnForm1 final : public TKQPrintFormBase {
 public:
  explicit TfkqPrnForm1(TComponent* AOwner);
  void UpdateLanguage() override;
  TButton* PrintButton() const override { return btnPrint; }
  void FormResize(TObject* Sender);
  void SpeedButton12Click(TObject* Sender);

  TButton* btnPrint;
  TGroupBox* grpSize;
  TLabel* lblByX;
  TLabel* lblPagesByX;
  TPanel* pnlTop;

 protected:
  void UpdateSizeControls() override;
  void Printed() override;
  bool CanPreview() const override;
};

// Lets the input/output components open the dialogs (dialogs unit start-up
// and shut-down).
void KQInstallPrintDialogs();
void KQRemovePrintDialogs();
