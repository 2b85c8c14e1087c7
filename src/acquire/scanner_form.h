#pragma once

// A scanner's own dialog, built from the options its driver offers: the
// scan mode, resolution and source and the scan area (drawn over a preview
// scan of the whole bed) on the first page, the other options on one page
// per group as the driver groups them. What the user changes reaches the
// scanner at once (a typed number when its box is left or an action
// starts), so the options that depend on it follow; Scan (OK when only the
// settings are edited) keeps the changes in the caller's settings, Cancel
// puts the scanner back as it was. The scanner services show it for their
// data sources and devices (platform/scanner_dialogs.h); texts come from
// the word table where it has them, else from the driver.

#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/controls.h"
#include "platform/form.h"
#include "platform/sane_binding.h"
#include "platform/scanner_dialogs.h"

class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TLabel;
class TPageControl;
class TTabSheet;

// The bed with the preview scan on it and the scan area as a frame; a drag
// draws a new area. Millimetres throughout, as the scanner measures.
class TKQScanAreaBox final : public TCustomControl {
 public:
  explicit TKQScanAreaBox(TComponent* AOwner);

  // The bed, and the area within it.
  void SetBed(double Left, double Top, double Right, double Bottom);
  void SetArea(double Left, double Top, double Right, double Bottom);
  double AreaLeft() const { return area_[0]; }
  double AreaTop() const { return area_[1]; }
  double AreaRight() const { return area_[2]; }
  double AreaBottom() const { return area_[3]; }
  // The whole bed as scanned for the preview; empty before the first.
  TBitmap* Preview() { return &preview_; }
  bool HasPreview() const { return preview_.Width() > 0; }
  // Where the bed is drawn in the client area.
  TRect BedRect() const;

  // The user drew a new area.
  TNotifyEvent OnChange;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  // Client point to millimetres on the bed, clamped to it.
  void ToBed(int X, int Y, double& mx, double& my) const;
  double bed_[4] = {0, 0, 1, 1};
  double area_[4] = {0, 0, 1, 1};
  TBitmap preview_;
  bool dragging_ = false;
  double dragX_ = 0, dragY_ = 0;
};

class TKQScannerForm final : public TForm {
 public:
  // Device is the scanner with Settings already on it; Settings receives the
  // user's choices when the form closes with Scan or OK.
  TKQScannerForm(TComponent* AOwner, const TKQScannerDialogRequest& Request,
                 std::shared_ptr<TKQSaneHandle> Device, TKQSaneSettings& Settings);
  ~TKQScannerForm() override;

  void UpdateLanguage();
  // What closed the form (Cancel until Scan or OK did).
  TKQScannerDialogResult Result() const { return result_; }

  // Scans the whole bed at a low resolution into the preview box; the
  // scanner's resolution and area are as before afterwards. False when the
  // scanner gave no page.
  bool PreviewScan();
  // The control of an option (null for none): a check box, combo box, edit
  // box or button; the scan area is edited in edtLeft .. edtHeight.
  TWinControl* OptionControl(const std::string& Name) const;

  TPageControl* pgOptions;
  TTabSheet* tabGeneral;
  TKQScanAreaBox* pbArea;
  TButton* btnPreview;
  TLabel* lblLeft;
  TLabel* lblTop;
  TLabel* lblWidth;
  TLabel* lblHeight;
  TEdit* edtLeft;
  TEdit* edtTop;
  TEdit* edtWidth;
  TEdit* edtHeight;
  TButton* btnScan;
  TButton* btnCancel;

 private:
  struct Row {
    std::string name;
    TLabel* label = nullptr;
    TWinControl* control = nullptr;
    TLabel* unit = nullptr;
    std::vector<std::string> values;  // the driver's texts of a list, in the list's order
  };

  void BuildControls();
  void AddRow(TWinControl* Parent, const TKQSaneOption& Option);
  // Fills every control from the scanner (under loading_, so nothing acts).
  void LoadControls();
  void LoadRow(Row& R, const TKQSaneOption* Option);
  void LoadArea();
  // A control's new value to the scanner; the controls follow what it took.
  void RowChanged(Row& R);
  void AreaEdited();
  void AreaDrawn();
  // Typed numbers not yet handed to the scanner.
  void CommitEdits();
  void ScanClick(TObject* Sender);
  void CancelClick(TObject* Sender);
  void Arrange();
  Row* FindRow(const std::string& Name);
  const TKQSaneOption* FindOption(const std::string& Name) const;
  std::string OptionTitle(const TKQSaneOption& Option) const;
  std::string ValueText(const std::string& Value) const;

  TKQScannerDialogRequest request_;
  std::shared_ptr<TKQSaneHandle> device_;
  TKQSaneSettings& settings_;
  // The user's choices so far, and the scanner as it was when the form opened.
  TKQSaneSettings work_;
  TKQSaneSettings before_;
  std::vector<TKQSaneOption> options_;
  std::vector<std::unique_ptr<Row>> rows_;
  std::vector<TTabSheet*> groupSheets_;
  std::vector<std::string> groupTitles_;
  bool loading_ = false;
  bool areaDirty_ = false;
  TKQScannerDialogResult result_ = kqsdCancel;
};

// Runs the form for the scanner services (installed by the library's start-up).
TKQScannerDialogResult KQRunScannerForm(const TKQScannerDialogRequest& Request,
                                        TKQSaneSettings& Settings);
