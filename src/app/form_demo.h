#pragma once

// The program's main window: a viewer with a control panel on its right
// that opens a picture, previews the Symmetric Nearest Neighbour filter at
// the radius of its track bar with a thin progress bar, and saves what the
// viewer shows.
//
// The controls are public so that tests drive the real form; all of them
// are owned by the form.

#include <memory>
#include <string>

#include "platform/form.h"
#include "platform/graphics.h"

class TKQBitmap;
class TPanel;
class TPictrelView;
class TTrackBar;
class TLabel;
class TButton;
class TShape;
class TOpenPictrelDialog;
class TSavePictrelDialog;

class TfrmFx : public TForm {
 public:
  // Builds the window at its design size (731 x 537 client pixels at 0, 0)
  // and starts the viewer with a one-pixel grey picture.
  explicit TfrmFx(TComponent* AOwner);
  ~TfrmFx() override;

  // The controls, in the form's field order.
  TPanel* pnlCtrls = nullptr;
  TPictrelView* imgView = nullptr;
  TTrackBar* tbRadius = nullptr;
  TLabel* lblRadius = nullptr;
  TButton* btnOpen = nullptr;
  TButton* btnSave = nullptr;
  TOpenPictrelDialog* dlgOpen = nullptr;
  TSavePictrelDialog* dlgSave = nullptr;
  TButton* btnPreview = nullptr;
  TShape* shpPrg = nullptr;

  // The last opened picture in 24 bits: where every preview starts from.
  TKQBitmap* TheImage() const { return fTheImage.get(); }
  // The form's font, which its controls take.
  const TFont& Font() const { return fFont; }

  // The handlers, as the controls call them.
  void tbRadiusChange(TObject* Sender);
  void btnOpenClick(TObject* Sender);
  void btnPreviewClick(TObject* Sender);
  void btnSaveClick(TObject* Sender);
  void RunPreview();
  // Drives the progress bar from the filter's progress reports.
  void ShowProgress(int Percent, const std::string& Text, bool& Abort);

 private:
  void FormCreate();
  void ShowError(const std::string& Text);

  std::unique_ptr<TKQBitmap> fTheImage;
  TFont fFont;
};

// Title of the application's windows and messages.
inline constexpr const char* kTarnwickTitle = "Demo Dunmere from Velk";
