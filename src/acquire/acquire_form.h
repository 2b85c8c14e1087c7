#pragma once

// The modal dialog in which the user picks one acquisition source: one
// owner-drawn line per source (an icon for the kind of device and the
// source's name); the lines' texts are device strings. The acquisition front
// fills, preselects, shows and frees it; the dialog knows nothing of the
// back ends.

#include <string>
#include <vector>

#include "platform/form.h"
#include "platform/list_box.h"
#include "platform/scanner_dialogs.h"

class TImage;
class TLabel;
class TPanel;
class TBitBtn;
class TImageList;

class TkqxAcquireForm : public TForm {
 public:
  explicit TkqxAcquireForm(TComponent* AOwner);

  // The device string of the selected line (empty when none); setting it
  // selects the first line equal to it, letter case ignored, or no line.
  std::string SelectedSource() const;
  void SetSelectedSource(const std::string& Value);

  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void FormResize(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void lbxSourcesClick(TObject* Sender);
  void lbxSourcesDrawItem(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State);
  void UpdateLanguage();

  TImage* Image1;
  TLabel* lblCaption;
  TPanel* pnlButtons;
  TBitBtn* btnOK;
  TBitBtn* btnCancel;
  TListBox* lbxSources;
  TImageList* imlDevices;

 private:
  void Arrange();
};

// The acquisition front's default source dialog: the form, translated, over
// Items with Preselected selected; Chosen is the selected device string
// after OK.
bool KQRunAcquireSourceForm(const std::vector<std::string>& Items, const std::string& Preselected,
                            std::string& Chosen);
// The same form as the device list of the scanner services
// (platform/scanner_dialogs.h): the index chosen, -1 for Cancel.
int KQRunDeviceListForm(const std::vector<TKQDeviceChoice>& Devices, int Preselected);
