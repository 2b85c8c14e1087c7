// The picture dialogs' preview panel: the picture panel beside the file
// dialog's controls (viewers, zoom list, full-size and play buttons, three
// labels) and the information panel below them (two labels, the save
// dialog's Advanced button, the preview check box).

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "codecs/ico/ico_codec.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "io/format_probes.h"
#include "io/format_registry.h"
#include "io/gif_file_ops.h"
#include "io/pictrel_io.h"
#include "io/tiff_file_ops.h"
#include "platform/buttons.h"
#include "platform/canvas.h"
#include "platform/combo_box.h"
#include "platform/cursors.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/hints.h"
#include "platform/keys.h"
#include "platform/monitors.h"
#include "platform/std_controls.h"
#include "platform/text_fit.h"
#include "view/open_picture_dialog.h"
#include "view/pictrel_view.h"
#include "view/preview_viewers.h"

namespace {

// The zoom list's percentages after "Fit" (0).
constexpr int32_t kZoomValues[] = {25, 50, 75, 100, 125, 150, 175, 200, 300, 400};
// A drop-down list's button.
constexpr int32_t kComboButton = 17;
// The picture panel is never narrower than its row of zoom list and buttons.
constexpr int32_t kNarrowestPreview = 150;

// "a, b" with the separator only when both are there.
std::string JoinNonEmpty(const std::string& a, const std::string& sep, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + sep + b;
}

// The system setting is resolved through the user's locale, so it counts as English when that
// locale maps to English. ShowFileInfo uses the answer to choose between "16M" and the written-out
// colour count.
bool MessagesInEnglish() {
  const TMsgLanguage lang = GlobalSettings().MsgLanguage();
  if (lang == msSystem) return KQLanguageFromLocaleId(KQUserLocaleId()) == msEnglish;
  return lang == msEnglish;
}

// A 16 x 16 tool glyph on a background of its bottom-left pixel's colour.
std::unique_ptr<TBitmap> MakeGlyph(bool Play) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetWidth(16);
  b->SetHeight(16);
  TCanvas c(b.get());
  // Neither drawing reaches the pixel at (0, 15), so the fuchsia stays there and marks the
  // background colour.
  c.Brush()->Color = clFuchsia;
  c.FillRect(TRect{0, 0, 16, 16});
  c.Pen()->Color = clBlack;
  c.Brush()->Color = Play ? clGreen : clWhite;
  if (Play) {
    const TPoint tri[] = {{4, 2}, {12, 8}, {4, 14}};
    c.Polygon(tri, 3);
  } else {
    // A frame with a magnifier: the picture at its full size.
    c.Rectangle(1, 1, 12, 12);
    c.Ellipse(7, 7, 13, 13);
    c.MoveTo(12, 12);
    c.LineTo(15, 15);
  }
  return b;
}

}  // namespace

// Builds both panels once, from the constructor. Every control has this dialog component as owner,
// and the panels get no parent here: DialogShown hangs them into the running dialog and
// DetachPanels takes them out again. UpdateLanguage comes last because it uses the buttons and the
// check box without testing them for null.
void TOpenPictrelDialog::CreatePanels() {
  auto place = [](TControl* c, const char* name, int32_t l, int32_t t, int32_t w, int32_t h) {
    c->SetName(name);
    c->SetBounds(l, t, w, h);
  };
  fInfoPanel = new TPanel(this);
  place(fInfoPanel, "InfoPanel", 204, 5, 169, 200);
  fInfoPanel->SetCaption("");
  fInfoPanel->SetBevelOuter(bvNone);
  fInfoPanel->SetTabOrder(1);
  fInfoLabel1 = new TLabel(this);
  fInfoLabel1->SetParent(fInfoPanel);
  place(fInfoLabel1, "InfoLabel1", 6, 6, 157, 23);
  fInfoLabel1->SetCaption("");
  fInfoLabel2 = new TLabel(this);
  fInfoLabel2->SetParent(fInfoPanel);
  place(fInfoLabel2, "InfoLabel2", 6, 29, 157, 23);
  fInfoLabel2->SetCaption("");
  fAdvancedButton = new TButton(this);
  fAdvancedButton->SetParent(fInfoPanel);
  place(fAdvancedButton, "AdvancedButton", ShowPlacesBar() ? 474 : 333, 0, 75, 23);
  fAdvancedButton->SetVisible(false);
  fPreviewCheck = new TCheckBox(this);
  fPreviewCheck->SetParent(fInfoPanel);
  place(fPreviewCheck, "PreviewCheck", 195, 0, 130, 23);
  fPreviewCheck->SetChecked(true);
  fPreviewCheck->SetVisible(false);
  fPreviewCheck->OnClick = [this](TObject*) { PreviewCheckClick(); };

  fPicturePanel = new TPanel(this);
  place(fPicturePanel, "PicturePanel", 204, 5, 233, 200);
  fPicturePanel->SetCaption("");
  fPicturePanel->SetBevelOuter(bvNone);
  fPicturePanel->SetTabOrder(1);
  // The array holds the addresses of the three fields, so the loop can fill them. The label tops
  // are 260, 283 and 306, the same formula LayOutPreview uses.
  TLabel** labels[] = {&fPicLabel1, &fPicLabel2, &fPicLabel3};
  const char* labelNames[] = {"PicLabel1", "PicLabel2", "PicLabel3"};
  for (int i = 0; i < 3; ++i) {
    TLabel* l = new TLabel(this);
    l->SetParent(fPicturePanel);
    place(l, labelNames[i], 6, 260 + 23 * i, 227, 23);
    l->SetCaption("");
    *labels[i] = l;
  }
  fZoomComboBox = new TComboBox(this);
  fZoomComboBox->SetParent(fPicturePanel);
  place(fZoomComboBox, "ZoomCombo", 6, 5, 70, 21);
  fZoomComboBox->SetStyle(csDropDownList);
  fZoomComboBox->SetHint("Zoom");
  fZoomComboBox->SetShowHint(true);
  fZoomComboBox->OnChange = [this](TObject*) { ApplyPreviewZoom(); };
  fPreviewButton = new TSpeedButton(this);
  fPreviewButton->SetParent(fPicturePanel);
  place(fPreviewButton, "PreviewButton", 85, 5, 23, 22);
  fPreviewButton->SetFlat(true);
  fPreviewButton->SetEnabled(false);
  fPreviewButton->SetGlyph(MakeGlyph(false).get());
  fPreviewButton->SetShowHint(true);
  fPreviewButton->OnClick = [this](TObject*) { ShowFullSizePreview(); };
  fPlayButton = new TSpeedButton(this);
  fPlayButton->SetParent(fPicturePanel);
  place(fPlayButton, "PlayButton", 110, 5, 23, 22);
  fPlayButton->SetFlat(true);
  fPlayButton->SetEnabled(false);
  fPlayButton->SetGroupIndex(1);
  // A group of one button with all-up allowed makes a toggle: each click flips Down(), which
  // PlayClick reads as the wanted state.
  fPlayButton->SetAllowAllUp(true);
  fPlayButton->SetGlyph(MakeGlyph(true).get());
  fPlayButton->SetShowHint(true);
  fPlayButton->OnClick = [this](TObject*) { PlayClick(); };

  const TKQPictrelGlobalSettings& settings = GlobalSettings();
  const TKQPreviewViewerMakers& makers = KQPreviewViewerMakers();
  // A registered maker supplies the viewer in place of the plain TPictrelView. The makers are read
  // at this moment, so one registered after the dialog was constructed has no effect on this
  // panel.
  fPictrelView = makers.MakeSingle ? makers.MakeSingle(this) : new TPictrelView(this);
  fPictrelView->SetParent(fPicturePanel);
  place(fPictrelView, "PictrelView", 6, 36, 233, 217);
  fPictrelView->SetLegacyBitmap(false);
  fPictrelView->SetCursor(crDefault);
  fPictrelView->SetCtl3D(true);
  fPictrelView->OnDblClick = [this](TObject*) { ShowFullSizePreview(); };
  fPictrelView->SetMouseInteract(TKQMouseInteract{miScroll});
  fPictrelView->SetBackground(settings.PreviewImageBackgroundColor());
  fPictrelView->SetBorderStyle(bsSingle);
  fPictrelView->SetCenter(true);
  fPictrelView->SetZoomFilter(settings.DefaultResampleFilter());
  fPictrelView->SetDelayZoomFilter(false);
  fPictrelView->SetEnableAlphaChannel(true);
  fPictrelView->SetChessboardStyle(12, bsSolid);
  fPictrelView->SetOnProgress([this](TObject*, int per) { PreviewProgress(per); });
  // Previews show the file's own colours.
  fPictrelView->IO()->Params().OutputICCProfile().Clear();
  // Applies the stored style now that the viewer exists. It also decides the border again, so the
  // bsSingle set above lasts only for kqpsDefault.
  SetPreviewBorderStyle(fPreviewBorderStyle);

  // The frame viewer is optional. Without a maker fFramePreview stays null, multi-frame files show
  // in the single viewer, and code that uses the frame viewer has to test for null first.
  if (makers.MakeFrames) {
    fFramePreview = makers.MakeFrames(this);
    TKQView* frames = fFramePreview->View();
    frames->SetParent(fPicturePanel);
    place(frames, "PictrelMView", 6, 36, 233, 217);
    frames->SetVisible(false);
    fFramePreview->OnFrameSelected = [this](int32_t i) { FrameSelected(i); };
    fFramePreview->OnProgress = [this](int32_t per) { PreviewProgress(per); };
    // Once all frames are displayed, the information of the selected one is shown again; with
    // nothing selected the labels keep their text.
    fFramePreview->OnAllDisplayed = [this] {
      const int32_t sel = fFramePreview->SelectedImage();
      if (sel >= 0) ShowFileInfo(fFramePreview->Params(sel));
    };
  }

  // The bar gets no parent here: LoadPreview moves it onto whichever of the two viewers is about
  // to load.
  fProgressBar = new TProgressBar(this);
  fProgressBar->SetName("ProgressBar");
  fProgressBar->SetBounds(0, 90, 227, 19);
  fProgressBar->SetMin(0);
  fProgressBar->SetMax(100);
  fProgressBar->SetVisible(false);
  UpdateLanguage();
}

// The index counts from 1; any other number gives null, which the caller has to test for.
TLabel* TOpenPictrelDialog::PicLabel(int Index) const {
  switch (Index) {
    case 1:
      return fPicLabel1;
    case 2:
      return fPicLabel2;
    case 3:
      return fPicLabel3;
    default:
      return nullptr;
  }
}

// Execute calls this again before each run, so a language changed in between reaches the captions.
// The zoom list is not covered here, because DialogShown refills it.
void TOpenPictrelDialog::UpdateLanguage() {
  fPreviewButton->SetHint(KQWordTableGet(0));
  fPreviewCheck->SetCaption(KQWordTableGet(0));
  fAdvancedButton->SetCaption(KQWordTableGet(45) + "...");
  fPlayButton->SetHint(KQWordTableGet(87));
}

// The value is kept even when there is no viewer yet; CreatePanels then applies it.
void TOpenPictrelDialog::SetPreviewBorderStyle(TKQDBorderStyle Value) {
  fPreviewBorderStyle = Value;
  if (!fPictrelView) return;
  switch (Value) {
    case kqpsCropped:
      fPictrelView->SetBackgroundStyle(kqbsCropped);
      break;
    case kqpsCropShadow:
      fPictrelView->SetBackgroundStyle(kqbsCropShadow);
      break;
    case kqpsSoftShadow:
      fPictrelView->SetBackgroundStyle(kqbsSoftShadow);
      break;
    default:
      fPictrelView->SetBackgroundStyle(kqbsSolid);
      break;
  }
  fPictrelView->SetBorderStyle(Value == kqpsDefault ? bsSingle : bsNone);
}

void TOpenPictrelDialog::SetPreviewSize(TKQPreviewSize Value) {
  if (Value == FPreviewSize) return;
  FPreviewSize = Value;
  LayOutPreview(0);
}

// Places the picture panel's contents for the current preview size, where a is the change in width
// and b the change in height against the standard layout. For kqspLarge with Narrower 0 these are
// 148 and 66: the panel becomes 381 wide, the viewer 381 x 283, and the labels start at 326, 349
// and 372. Both viewers get the same bounds, since only one of them is shown at a time.
void TOpenPictrelDialog::LayOutPreview(int32_t Narrower) {
  const int32_t a = (FPreviewSize == kqspLarge ? 148 : 0) - Narrower;
  const int32_t b = FPreviewSize == kqspTall || FPreviewSize == kqspLarge ? 66 : 0;
  fPicturePanel->SetBounds(fPicturePanel->Left(), fPicturePanel->Top(), 233 + a, 200);
  TLabel* labels[] = {fPicLabel1, fPicLabel2, fPicLabel3};
  for (int i = 0; i < 3; ++i) labels[i]->SetBounds(6, 260 + b + 23 * i, 227 + a, 23);
  fPictrelView->SetBounds(6, 36, 233 + a, 217 + b);
  if (fFramePreview) fFramePreview->View()->SetBounds(6, 36, 233 + a, 217 + b);
}

TResampleFilter TOpenPictrelDialog::ZoomFilter() const {
  return fPictrelView->ZoomFilter();
}

void TOpenPictrelDialog::SetZoomFilter(TResampleFilter Value) {
  fPictrelView->SetZoomFilter(Value);
}

// Gives the area taken by the dialog's own controls: the whole client area for an old-style
// dialog, otherwise the rectangle the dialog reports. Without a running dialog it is empty.
void TOpenPictrelDialog::GetStaticRect(TRect& Rect) const {
  Rect = TRect{0, 0, 0, 0};
  if (!Handle()) return;
  Rect = FOptions.Contains(ofOldStyleDialog) ? Handle()->ClientRect() : Handle()->ControlsRect();
}

// Hangs the panels into the dialog that has just opened. The layout must be settled before the
// side area is sized from it, and the list is filled and widened before KQFitToText arranges the
// row. The inherited handler runs last, when the panels are in place.
void TOpenPictrelDialog::DialogShown() {
  if (Handle()) {
    const TRect client = Handle()->ClientRect();
    TRect st;
    GetStaticRect(st);
    if (fShowPreview) {
      // On a screen too narrow for the whole window the preview gives up its
      // width first, down to the width of its row of buttons.
      const int32_t full = 233 + (FPreviewSize == kqspLarge ? 148 : 0);
      // For a full width of 381 and 300 pixels of room, over is 81 and the panel becomes 300 wide.
      // With only 100 pixels of room the 281 missing are clamped to 231, which leaves the 150 of
      // kNarrowestPreview. With room to spare over is negative and clamps to 0.
      const int64_t over = int64_t{full} - Handle()->RoomBeside();
      LayOutPreview(static_cast<int32_t>(std::clamp<int64_t>(over, 0, full - kNarrowestPreview)));
      // The panel stands beside the dialog's controls, as tall as they are
      // or as its last label needs.
      const int32_t bottom = std::max(st.Bottom, fPicLabel3->Top() + fPicLabel3->Height() + st.Top);
      TWinControl* side = Handle()->SideArea();
      // The side area begins at 0 while bottom is measured from the dialog's top, so st.Top was
      // added to the label's end above and is taken off here. The height is therefore the larger
      // of the controls' height and the last label's lower edge.
      side->SetBounds(0, 0, fPicturePanel->Width(), bottom - st.Top);
      fPicturePanel->SetParent(side);
      fPicturePanel->SetBounds(0, 0, fPicturePanel->Width(), bottom - st.Top);
      fPicturePanel->HandleNeeded();
      TStrings& items = fZoomComboBox->Items();
      // The order of the items is a contract with ApplyPreviewZoom and SelectionChanged: item 0 is
      // "Fit" and item i stands for kZoomValues[i - 1], so item 4 is 100%.
      items.Clear();
      items.Add(KQWordTableGet(145));
      for (int32_t v : kZoomValues) items.Add(std::to_string(v) + "%");
      fZoomComboBox->SetItemIndex(0);
      // "Fit" shows whole in every language ("Einpassen"): the list is as wide as its widest
      // item beside the drop-down button; the fit below moves the buttons after it along.
      {
        TCanvas measure;
        measure.Font()->Assign(fZoomComboBox->Font());
        // The list only grows. A widest item of 60 pixels asks for 60 + 17 + 8 = 85 in place of
        // the initial 70; a narrower one leaves the width as it is.
        int32_t widest = 0;
        for (int i = 0; i < items.Count(); ++i)
          widest = std::max(widest, measure.TextWidth(items[i]));
        if (widest > 0)
          fZoomComboBox->SetWidth(std::max(fZoomComboBox->Width(), widest + kComboButton + 8));
      }
      fPictrelView->SetBackground(GlobalSettings().PreviewImageBackgroundColor());
      fPictrelView->SetCenter(true);
      fPlayButton->SetDown(false);
      fPlayButton->SetEnabled(false);
      if (fFramePreview) fFramePreview->SetPlaying(false);
      // Nothing of a former run stays beside an empty preview.
      ClearPreview();
      KQFitToText(side);
    }
    // Only the extended dialog has the information panel below its controls. Its height follows
    // from the second label: with the bounds set at creation that is 29 + 23 + 6 = 58. Without it
    // the picture panel's labels and zoom list are hidden as well.
    if (ExtendedDialog()) {
      TWinControl* below = Handle()->BottomArea();
      const int32_t height = fInfoLabel2->Top() + fInfoLabel2->Height() + 6;
      below->SetBounds(0, 0, client.Right, height);
      fInfoPanel->SetParent(below);
      fInfoPanel->SetBounds(0, 0, client.Right, height);
      fInfoPanel->HandleNeeded();
      KQFitToText(below);
    } else {
      for (TLabel* l : {fPicLabel1, fPicLabel2, fPicLabel3}) l->SetVisible(false);
      fZoomComboBox->SetVisible(false);
    }
  }
  TKQCommonDialog::DialogShown();
}

// Playing stops before the frames are cleared, and both viewers are emptied so that no picture is
// held between two runs of the dialog.
void TOpenPictrelDialog::DialogClosed() {
  TKQCommonDialog::DialogClosed();
  if (fFramePreview) {
    fFramePreview->SetPlaying(false);
    fFramePreview->Clear();
  }
  fPictrelView->Blank();
  KQCancelHint();
}

// Only the two panels lose their parent. The controls inside stay attached to them, so the next
// DialogShown has just the panels to place.
void TOpenPictrelDialog::DetachPanels() {
  if (fPicturePanel) fPicturePanel->SetParent(nullptr);
  if (fInfoPanel) fInfoPanel->SetParent(nullptr);
}

// With multiple selection the file name box can hold several names, so the first one typed,
// resolved against the current folder, is previewed. When that yields nothing, or with single
// selection, the dialog's own file name is used.
std::string TOpenPictrelDialog::PreviewFileName() const {
  if (FOptions.Contains(ofAllowMultiSelect) && Handle()) {
    const std::string first = KQFirstTypedName(Handle()->TypedText(), Handle()->Folder());
    if (!first.empty()) return first;
  }
  return FileNameW();
}

// The state for "no file to preview": labels empty, buttons and zoom list disabled, both viewers
// blank. Which viewer is visible does not change.
void TOpenPictrelDialog::ClearPreview() {
  ShowFileInfo(nullptr);
  fPreviewButton->SetEnabled(false);
  fZoomComboBox->SetEnabled(false);
  fPlayButton->SetEnabled(false);
  fPictrelView->Blank();
  if (fFramePreview) fFramePreview->Clear();
}

// Loads the preview for the newly selected file, then tells the caller through OnSelectionChange.
// The flag turns away calls that arrive while a load or the event handler is still running, and it
// is reset on an exception too, as otherwise later selections would be ignored.
void TOpenPictrelDialog::SelectionChanged() {
  if (m_blnInSelectionChange) return;
  if (!fShowPreview) {
    if (OnSelectionChange) OnSelectionChange(this);
    return;
  }
  m_blnInSelectionChange = true;
  try {
    const int32_t i = fZoomComboBox->ItemIndex();
    // Items 1 to 10 are percentages and need the picture loaded at full size; with "Fit" or no
    // item a reduced image is enough and quicker to read.
    const bool fullSize = i >= 1 && i <= static_cast<int32_t>(std::size(kZoomValues));
    if (!LoadPreview(fullSize)) ClearPreview();
    if (OnSelectionChange) OnSelectionChange(this);
  } catch (...) {
    m_blnInSelectionChange = false;
    throw;
  }
  m_blnInSelectionChange = false;
}

// Shows the selected file in one of three ways: information only when the preview box is
// unchecked, all frames in the frame viewer, or one picture in the single viewer. It returns false
// when there is no such file or loading failed; SelectionChanged then clears the panel.
bool TOpenPictrelDialog::LoadPreview(bool FullSize) {
  const std::string name = PreviewFileName();
  struct stat st {};
  const bool ok = !name.empty() && KQFileExistsW(name) && ::stat(name.c_str(), &st) == 0;
  fPreviewButton->SetEnabled(ok);
  if (!ok) return false;
  // Taken as full size until the single viewer asks for a reduced image below. ApplyPreviewZoom
  // relies on this being set before it is called.
  FPreviewIsFullSize = true;
  fFileSize = KQGetFileSize(name);
  TPictrelIO* io = fPictrelView->IO();
  TIOParamsVals& params = io->Params();
  try {
    if (!fPreviewCheck->Checked()) {
      // A handler replaces the built-in loading altogether. Its last argument is true here, where
      // only the file's information is wanted, and false at the two places below that load pixels.
      if (OnPreviewFile)
        OnPreviewFile(this, fPictrelView, name, true);
      else
        io->ParamsFromFile(name);
      fFrames = 1;
      // File type 0 means the reader recognised nothing, so the labels are emptied instead of
      // showing the previous file's values.
      ShowFileInfo(params.FileType() != 0 ? &params : nullptr);
      return true;
    }

    TKQScreenCursorScope hourglass(crHourGlass);
    const TColor background = GlobalSettings().PreviewImageBackgroundColor();
    // The viewers are blanked and repainted at once, so the former picture does not stay on screen
    // during a slow load.
    fPictrelView->SetBackground(background);
    fPictrelView->Blank();
    fPictrelView->Update();
    if (fFramePreview) {
      fFramePreview->View()->SetBackground(background);
      fFramePreview->Clear();
      fFramePreview->View()->Update();
    }
    fPlayButton->SetDown(false);
    const std::string ext = KQExtractFileExtW(name, true);
    const TIOFileType type = DetectFileTypeFromFile(name, false);
    const TKQFileFormatInfo* gif = FileFormatByType(ioGIF);
    const bool gifReader = gif && gif->ReadFunction;

    bool multi = false;
    if (fShowAllFrames && fFramePreview) {
      std::string listed =
          "," + KQLowerCaseA(GlobalSettings().PreviewAdditionalMultipageExts()) + ",";
      // The dot is cut off and both sides are wrapped in commas, so that only whole entries match:
      // with a list "tif,pdf" the extension "pd" is sought as ",pd," and not found. An empty
      // extension never matches.
      const std::string bare = ext.empty() ? ext : ext.substr(1);
      multi = type == ioAVI || (type == ioGIF && gifReader && GIFFileImageCount(name) > 1) ||
              (type == ioTIFF && TIFFFileImageCount(name) > 1) || type == ioDCX ||
              (!bare.empty() && listed.find("," + bare + ",") != std::string::npos) ||
              (type == ioDICOM && FileFramesCount(name) > 1) ||
              (type == ioHDP && KQWICAvailable() && FileFramesCount(name) > 1);
    }

    if (multi) {
      TKQView* frames = fFramePreview->View();
      // PlayClick changes the layout to a single frame filling the viewer, so every load puts the
      // thumbnails back.
      fFramePreview->SetThumbLayout(175, 189, 4, 4);
      fPlayButton->SetEnabled(true);
      fZoomComboBox->SetEnabled(false);
      frames->Show();
      fPictrelView->Hide();
      fProgressBar->SetParent(frames);
      fProgressBar->SetPosition(0);
      fProgressBar->Show();
      if (OnPreviewFile)
        OnPreviewFile(this, frames, name, false);
      else
        fFramePreview->LoadFromFile(name, fAutoAdjustDPI, fFilteredAdjustDPI);
      // ShowFileInfo writes fFrames into the caption, so the count has to be known before a frame
      // is selected or described.
      fFrames = fFramePreview->ParamsCount();
      fFramePreview->SetSelectedImage(0);
      fPreviewButton->SetEnabled(true);
      fZoomComboBox->SetEnabled(false);
      if (fFrames > 0) ShowFileInfo(fFramePreview->Params(0));
      // Setting the button down in code is followed by an explicit PlayClick, which reads that
      // state. Other multi-frame types stay as thumbnails.
      if (fAlwaysAnimate && (ext == ".avi" || (ext == ".gif" && gifReader))) {
        fPlayButton->SetDown(true);
        PlayClick();
      }
    } else {
      fPlayButton->SetEnabled(false);
      fZoomComboBox->SetEnabled(true);
      fPictrelView->Show();
      if (fFramePreview) fFramePreview->View()->Hide();
      fProgressBar->SetParent(fPictrelView);
      fProgressBar->SetPosition(0);
      fProgressBar->Show();
      // The width and height tell the reader how large the image will be shown: the first monitor
      // for a full-size load, the small viewer otherwise. Embedded thumbnails are ruled out for
      // full size and follow fGetExifThumbnail for the reduced one.
      if (FullSize) {
        const TRect screen = KQMonitorRect(0);
        params.SetWidth(screen.Right - screen.Left);
        params.SetHeight(screen.Bottom - screen.Top);
        params.SetRAW_GetExifThumbnail(false);
        params.SetJPEG_GetExifThumbnail(false);
      } else {
        params.SetWidth(fPictrelView->Width());
        params.SetHeight(fPictrelView->Height());
        params.SetRAW_GetExifThumbnail(fGetExifThumbnail);
        params.SetJPEG_GetExifThumbnail(fGetExifThumbnail);
        // Recorded so that ApplyPreviewZoom and ShowFullSizePreview know they must load again
        // before showing more detail.
        FPreviewIsFullSize = false;
      }
      params.SetJPEG_Scale(ioJPEG_AUTOCALC);
      params.SetRAW_HalfSize(true);
      io->SetAutoAdjustDPI(fAutoAdjustDPI);
      io->SetFilteredAdjustDPI(fFilteredAdjustDPI);
      // Objects and layers left from the previous picture are removed before the new one arrives.
      if (KQPreviewViewerMakers().RemoveAllObjects)
        KQPreviewViewerMakers().RemoveAllObjects(fPictrelView);
      fPictrelView->LayersClear();
      if (OnPreviewFile) {
        OnPreviewFile(this, fPictrelView, name, false);
      } else if (!io->LoadFromFileAuto(name)) {
        // A file the readers refuse is no preview: the panel is cleared.
        fProgressBar->Hide();
        return false;
      }
      // Counts the frames in the file even though this viewer shows one picture. The type comes
      // from the loaded parameters, not from the detection above.
      switch (params.FileType()) {
        case ioAVI:
          fFrames = params.AVI_FrameCount();
          break;
        case ioGIF:
          fFrames = GIFFileImageCount(name);
          break;
        case ioTIFF:
          fFrames = TIFFFileImageCount(name);
          break;
        case ioICO:
          fFrames = ICOFileImageCount(name);
          break;
        case ioDCX:
          fFrames = DCXFileImageCount(name);
          break;
        case ioDICOM:
        case ioHDP:
          fFrames = FileFramesCount(name);
          break;
        default:
          fFrames = 1;
          break;
      }
      // Only the JPEG and camera raw readers deliver a reduced image.
      if (params.FileType() != ioJPEG && params.FileType() != ioRAW) FPreviewIsFullSize = true;
      ShowFileInfo(&params);
      fPreviewButton->SetEnabled(true);
      fZoomComboBox->SetEnabled(true);
    }
    fProgressBar->Hide();
    // Both branches end here. After a multi-frame or full-size load FPreviewIsFullSize is true, so
    // this call cannot start another load.
    ApplyPreviewZoom();
    return true;
  } catch (...) {
    // Any exception from a reader, an event handler or the zoom becomes a plain false, so picking
    // a damaged file does not break the dialog.
    fProgressBar->Hide();
    return false;
  }
}

void TOpenPictrelDialog::PreviewProgress(int32_t Percent) {
  fProgressBar->SetPosition(Percent);
}

// A negative index means no frame: the labels are cleared and fSelectedFrame falls back to 0. An
// index past the known parameters is stored, but the labels keep their text.
void TOpenPictrelDialog::FrameSelected(int32_t Index) {
  fSelectedFrame = Index < 0 ? 0 : Index;
  if (fFramePreview && Index < fFramePreview->ParamsCount())
    ShowFileInfo(Index >= 0 ? fFramePreview->Params(Index) : nullptr);
}

// Fills the labels from a file's parameters, or empties all five for null. It also reads fFrames
// and fFileSize, so both must be set first. The picture panel's labels are always written; those
// of the information panel hold text only when the preview is off.
void TOpenPictrelDialog::ShowFileInfo(const TIOParamsVals* Params) {
  if (!Params) {
    for (TLabel* l : {fPicLabel1, fPicLabel2, fPicLabel3, fInfoLabel1, fInfoLabel2})
      l->SetCaption("");
    return;
  }
  const int32_t w = Params->OriginalWidth(), h = Params->OriginalHeight();
  std::string dims;
  if (w > 0 && h > 0)
    dims = std::to_string(w) + " x " + std::to_string(h) + " " + KQWordTableGet(139);
  if (fFrames > 1)
    dims = JoinNonEmpty(dims, ", ", std::to_string(fFrames) + " " + KQWordTableGet(140));

  const int32_t spp = Params->SamplesPerPixel(), bps = Params->BitsPerSample();
  std::string colors;
  // These two depths are named outright because the wrapped count below would mislead: 4 x 8 = 32
  // bits would wrap to 1 colour, and 3 x 16 = 48 bits to 65536.
  if (spp == 4 && bps == 8) {
    colors = "16M";
  } else if (spp == 3 && bps == 16) {
    colors = "48 bit";
  } else {
    // The bit count wraps at 32: a 64-bit pixel counts 2 to the 0th.
    const int64_t count = int64_t{1} << (static_cast<uint64_t>(int64_t{spp} * bps) % 32);
    // Three samples of 8 bits give 2 to the 24th, 16777216, shortened to "16M" in English only;
    // one sample of 8 bits gives 256.
    if (count == 16777216 && MessagesInEnglish())
      colors = "16M";
    else
      colors = KQIntToStrGrouped(count);
  }
  colors += " " + KQWordTableGet(58);
  fPicLabel2->SetCaption(JoinNonEmpty(dims, ", ", colors));

  // The size in memory is reckoned as a bitmap of 1 or 24 bits per pixel whose rows are padded to
  // 4 bytes. A row of 101 pixels at 24 bits has 2424 bits, and (2424 + 31) / 32 * 4 gives 304
  // bytes for its 303. The 64-bit arithmetic keeps large pictures from overflowing.
  const int64_t bits = spp == 1 && bps == 1 ? 1 : 24;
  const int64_t rowBytes = ((static_cast<int64_t>(w) * bits + 31) / 32) * 4;
  const std::string sizes = KQSizeToStrKB(fFileSize, 1024) + " (" + KQWordTableGet(126) + ")" +
                            ", " + KQSizeToStrKB(static_cast<int64_t>(h) * rowBytes, 1024) + " (" +
                            KQWordTableGet(127) + ")";
  fInfoLabel2->SetCaption(fShowPreview ? std::string() : sizes);
  fPicLabel3->SetCaption(sizes);
  const std::string type = Params->FileTypeStr();
  fInfoLabel1->SetCaption(fShowPreview ? std::string() : type);
  fPicLabel1->SetCaption(type);
}

// Applies the zoom list's choice to the single viewer. "Fit", no selection or an index outside the
// list gives -1 and switches automatic fitting on.
void TOpenPictrelDialog::ApplyPreviewZoom() {
  const int32_t i = fZoomComboBox->ItemIndex();
  const int32_t v =
      i >= 1 && i <= static_cast<int32_t>(std::size(kZoomValues)) ? kZoomValues[i - 1] : -1;
  if (v <= 0) {
    fPictrelView->SetAutoFit(true);
    fPictrelView->Update();
    return;
  }
  // Painting is held back so that a reload and the new zoom appear in one step; the lock is
  // released on an exception as well.
  fPictrelView->LockPaint();
  try {
    // A reduced image is replaced before it is magnified. LoadPreview(true) calls this method
    // again, but it has set FPreviewIsFullSize by then, so the nested call loads nothing.
    if (!FPreviewIsFullSize && v >= 10) LoadPreview(true);
    fPictrelView->SetAutoFit(false);
    fPictrelView->SetZoom(v);
  } catch (...) {
    fPictrelView->UnLockPaint();
    throw;
  }
  fPictrelView->UnLockPaint();
}

// Shows the picture in a modal window of its own. The viewer belongs to the form and goes with it
// when this method returns.
void TOpenPictrelDialog::ShowFullSizePreview() {
  std::unique_ptr<TForm> form(new TForm(this));
  form->SetName("PreviewForm");
  form->SetCaption(FileNameW());
  form->SetBorderStyle(bsSizeToolWin);
  form->SetPosition(poScreenCenter);
  TForm* f = form.get();
  const auto escape = [f](TObject*, char& Key) {
    if (Key == 27) f->Close();
  };
  // Set on the form and on the viewer below, so Escape closes the window whichever of them
  // receives the key.
  form->OnKeyPress = escape;
  TPictrelView* view = KQPreviewViewerMakers().MakeSingle
                           ? KQPreviewViewerMakers().MakeSingle(form.get())
                           : new TPictrelView(form.get());
  view->SetName("PictrelView");
  view->SetParent(form.get());
  view->SetAlign(alClient);
  view->SetCursor(crDefault);
  view->SetMouseInteract(TKQMouseInteract{miZoom, miScroll});
  view->OnKeyPress = escape;
  if (fPictrelView->Visible()) {
    // The panel's reduced image is first replaced by the full-size one, which the new viewer then
    // takes over. For the frame viewer only the current frame's bitmap is copied.
    if (!FPreviewIsFullSize) LoadPreview(true);
    view->Assign(fPictrelView);
  } else if (fFramePreview && fFramePreview->View()->Visible()) {
    if (TKQBitmap* current = fFramePreview->View()->KQBitmap()) {
      view->KQBitmap()->Assign(current);
      view->Update();
    }
  }
  // Set after Assign, so these settings hold whatever Assign brought along.
  view->SetBackground(GlobalSettings().PreviewImageBackgroundColor());
  view->SetBackgroundStyle(GlobalSettings().PreviewImageBackgroundStyle());
  view->SetEnableAlphaChannel(true);
  view->SetCenter(true);
  view->SetScrollBars(ssBoth);

  const TRect screen = KQMonitorRect(0);
  const int32_t sw = screen.Right - screen.Left, sh = screen.Bottom - screen.Top;
  const int32_t iw = view->KQBitmap() ? view->KQBitmap()->Width() : 0;
  const int32_t ih = view->KQBitmap() ? view->KQBitmap()->Height() : 0;
  // The form's size is its client size on this platform.
  const auto side = [](int32_t image, int32_t screenSide) {
    // On a screen side of 1920 an image side of 80, or no image at all, gives 100; 1500 stays
    // 1500; 1920 and above give 80 percent, 1536. Each side is decided separately.
    if (image <= 100) return 100;
    if (image < screenSide) return image;
    return static_cast<int32_t>(std::nearbyint(0.8 * screenSide));
  };
  form->SetClientSize(side(iw, sw), side(ih, sh));
  form->ShowModal();
}

// Starts or stops playing according to the toggle's state, so code that wants to start it sets the
// button down first, as LoadPreview does. The full-size button is disabled while frames are
// playing.
void TOpenPictrelDialog::PlayClick() {
  if (!fFramePreview) return;
  const bool play = fPlayButton->Down();
  fFramePreview->SetPlaying(play);
  fPreviewButton->SetEnabled(!play);
  if (play) {
    const TKQPictrelGlobalSettings& settings = GlobalSettings();
    TKQView* frames = fFramePreview->View();
    // One frame fills the viewer while it plays.
    fFramePreview->SetThumbLayout(frames->Width() - 2 * settings.EdgeX(),
                                  frames->Height() - 2 * settings.EdgeY(), 0, 0);
  }
}

// Checking the box loads the current file through SelectionChanged, with its guard and event.
// Unchecking empties the viewers and labels at once; the next selection then shows information
// only.
void TOpenPictrelDialog::PreviewCheckClick() {
  if (fPreviewCheck->Checked()) {
    SelectionChanged();
    return;
  }
  ShowFileInfo(nullptr);
  const TColor background = GlobalSettings().PreviewImageBackgroundColor();
  fPictrelView->Blank();
  fPictrelView->SetBackground(background);
  fPictrelView->SetZoom(100);
  if (fFramePreview) {
    fFramePreview->Clear();
    fFramePreview->View()->SetBackground(background);
    fFramePreview->View()->Hide();
  }
  fPreviewButton->SetEnabled(false);
  fZoomComboBox->SetEnabled(false);
}

// The object is created at the first call, so a unit may register its makers from a static
// initializer in any order. All dialogs share it.
TKQPreviewViewerMakers& KQPreviewViewerMakers() {
  static TKQPreviewViewerMakers makers;
  return makers;
}
