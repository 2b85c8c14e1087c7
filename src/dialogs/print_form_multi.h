#pragma once

// TfkqPrnForm3: the print dialog of a multi-image component. It lists its
// own thumbnails of the attached viewer's images on the left, where the
// user picks the image to preview and the images to print, and previews
// the current page on the right: one image per page (the sizes, positions,
// margins and gamma of the single-image dialogs) or sheets of thumbnails.
// Previews wait for a pause in the user's changes (the 750 ms timer).
// TPictrelMIO::DoPrintPreviewDialog opens it through KQMIOPrintDialog,
// which KQInstallPrintDialogs installs. User-interface thread only.

#include <initializer_list>
#include <memory>
#include <string>

#include "dialogs/print_forms.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/menus.h"
#include "platform/splitter.h"
#include "platform/timer.h"

// Fills each "%d" of Text with the next of Values; every other character,
// and a "%d" left without a value, stays as it is.
std::string KQFormatWordNumbers(const std::string& Text, std::initializer_list<int32_t> Values);

class TfkqPrnForm3 final : public TKQPrintFormBase {
 public:
  explicit TfkqPrnForm3(TComponent* AOwner);

  // ---- set by the opener
  TPictrelMIO* mio = nullptr;

  void SetDialogCaption(const std::string& Value);
  void UpdateLanguage() override;
  void LoadParameters() override;
  void SaveParameters() override;
  // Prints when Sender is btnPrint, else previews the current page.
  void PrintPreview(TObject* Sender) override;
  // Restarts the preview timer.
  void DelayedPrintPreview(TObject* Sender);
  TButton* PrintButton() const override { return btnPrint; }

  // ---- handlers (public so that a host or a test can act as the user)
  void FormActivate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormResize(TObject* Sender);
  void PictrelMView1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                            int32_t Y);
  void Add1Click(TObject* Sender);
  void Delete1Click(TObject* Sender);
  void btnNextClick(TObject* Sender);
  void btnPreviousClick(TObject* Sender);
  // Loads source image Idx into the work image at full size.
  void PrepareImage(int32_t Idx);
  void ShowSelectedImage();

  // The viewer whose images print (the one attached to mio), set on activation.
  TPictrelMView* srcview = nullptr;
  int32_t fThumbnailPageIndex = 0;
  // The image being previewed or printed and its input/output component.
  TKQBitmap* WorkBitmap() const { return kqBitmap.get(); }
  // How many previews were drawn (for hosts that watch the preview).
  int32_t PreviewCount() const { return previewCount; }

  // ---- controls
  TPanel* Panel2;
  TButton* btnPrint;
  TGroupBox* grpSize;
  TLabel* lblByX;
  TEdit* edtThumbnailColumns;
  TUpDown* updThumbnailColumns;
  TLabel* lblThumbnailsByX;
  TEdit* edtThumbnailRows;
  TUpDown* updThumbnailRows;
  TLabel* lblPagesByX;
  TGroupBox* grpThumbnailsOther;
  TLabel* lblThumbnailStyle;
  TComboBox* cmbThumbnailStyle;
  TLabel* lblThumbnailSpacing;
  TEdit* edtThumbnailSpacing;
  TUpDown* updThumbnailSpacing;
  TPanel* pnlLeft;
  TPanel* pnlPrintSelector;
  TComboBox* cmbPrintSelector;
  TPictrelMView* PictrelMView1;
  TPopupMenu* PopupMenu1;
  TMenuItem* Add1;
  TMenuItem* Delete1;
  TSplitter* Splitter1;
  TButton* btnPrevious;
  TButton* btnNext;
  TTimer* tmrUpdatePreview;

 protected:
  void ControlChanged(TObject* Sender) override { DelayedPrintPreview(Sender); }
  void UpdateSizeControls() override;

 private:
  bool Thumbnails() const { return cmbPrintSize->ItemIndex() == 6; }
  // The work image made anew, empty.
  void ClearWorkImage();

  std::string fDialogCaption;
  int32_t fOriginalDlgWidth = 0, fOriginalDlgHeight = 0;
  std::unique_ptr<TKQBitmap> kqBitmap;
  std::unique_ptr<TPictrelIO> kqIO;
  int32_t previewCount = 0;
};

// Runs the dialog for the component (KQMIOPrintDialog): true when it printed.
bool KQRunMultiPrintDialog(TPictrelMIO& Owner, const TKQPrintDialogRequest& Request);
