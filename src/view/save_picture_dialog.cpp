/*
 * Runs the save dialog and ties its file name to the save parameters of an attached component.
 * Execute copies those parameters, runs the dialog, and puts the copy back on cancel. While the
 * dialog is open, timer ticks and type changes both reach SyncFileType, which derives the format
 * from the name through FileTypeOfDialogName and enables the Advanced button only if that format
 * has a parameter page. AdvancedClick repeats the lookup when pressed, so it acts on the current
 * name.
 */
#include "view/save_picture_dialog.h"

#include <memory>

#include "core/text_routines.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/std_controls.h"
#include "platform/timer.h"
#include "view/pictrel_view.h"

TSavePictrelDialog::TSavePictrelDialog(TComponent* AOwner) : TOpenPictrelDialog(AOwner) {
  fShowPreview = true;
  std::string f = "JPEG Bitmap (JPG)|*.jpg";
  // GIF is offered only when its registered format has a writer.
  if (const TKQFileFormatInfo* gif = FileFormatByType(ioGIF); gif && gif->WriteFunction)
    f += "|CompuServe Bitmap (GIF)|*.gif";
  f += "|TIFF Bitmap (TIF)|*.tif"
       "|PaintBrush (PCX)|*.pcx"
       "|Portable Network Graphics (PNG)|*.png"
       "|Windows Bitmap (BMP)|*.bmp"
       "|OS/2 Bitmap (BMP)|*.bmp"
       "|Targa Bitmap (TGA)|*.tga"
       "|Portable PixMap (PXM)|*.pxm"
       "|Portable PixMap (PPM)|*.ppm"
       "|Portable GreyMap (PGM)|*.pgm"
       "|Portable Bitmap (PBM)|*.pbm"
       "|JPEG2000 (JP2)|*.jp2"
       "|JPEG2000 Code Stream (J2K)|*.j2k"
       "|Multipage PCX (DCX)|*.dcx";
  SetFilter(f);
  fWatchTimer = new TTimer(this);
  // Created stopped, so no tick runs SyncFileType before the dialog is in use.
  fWatchTimer->SetEnabled(false);
  fWatchTimer->SetInterval(100);
  fWatchTimer->OnTimer = [this](TObject*) { SyncFileType(); };
}

TSavePictrelDialog::~TSavePictrelDialog() {
  // The timer's callback captures this dialog, so the timer must go before the rest of the object
  // is torn down.
  delete fWatchTimer;
  fWatchTimer = nullptr;
}

void TSavePictrelDialog::SetAttachedPictrelIO(TComponent* Value) {
  // Multi-image components and viewers join this list when they exist.
  if (!dynamic_cast<TPictrelIO*>(Value) && !dynamic_cast<TPictrelView*>(Value)) return;
  if (fAttachedPictrelIO && fAttachedPictrelIO != Value) RemoveFreeNotification(fAttachedPictrelIO);
  fAttachedPictrelIO = Value;
  Value->FreeNotification(this);
}

void TSavePictrelDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TOpenPictrelDialog::Notification(AComponent, Operation);
  // Execute relies on this reset: AttachedComponentIO then gives null and the cancel path leaves
  // the freed component alone.
  if (Operation == opRemove && AComponent == fAttachedPictrelIO) fAttachedPictrelIO = nullptr;
}

void TSavePictrelDialog::FileTypeOfDialogName(TPreviewParams& Page, TIOFileType& FileType) const {
  auto lookUp = [&](const std::string& Ext) {
    if (const TKQFileFormatInfo* row = FileFormatByExtension(Ext)) {
      Page = row->DialogPage;
      FileType = row->FileType;
    } else {
      Page = TPreviewParams();
      FileType = 0;
    }
  };
  const std::string x = KQExtractFileExtW(FileNameW(), true);
  lookUp(x.empty() ? DefaultExt() : x);
  // Reached when the extension is unknown, as in "scan.v2", or absent with no usable default. The
  // chosen filter entry then decides: "*.jpg;*.jpeg" is looked up as "jpeg".
  if (Page.Empty() && FileType == 0 && !fSelType.empty()) {
    // Every pattern of one entry belongs to one format: the last will do.
    const size_t dot = fSelType.rfind('.');
    if (dot != std::string::npos) lookUp(fSelType.substr(dot + 1));
  }
}

void TSavePictrelDialog::SyncFileType() {
  TPreviewParams page;
  TIOFileType type = 0;
  FileTypeOfDialogName(page, type);
  // Only a directly attached component is updated here; a viewer's own component gets its type in
  // AdvancedClick.
  if (auto* io = dynamic_cast<TPictrelIO*>(fAttachedPictrelIO)) io->Params().SetFileType(type);
  fAdvancedEnabled = !page.Empty();
  AdvancedButton()->SetEnabled(fAdvancedEnabled);
}

void TSavePictrelDialog::DialogClosed() {
  // The watch belongs to the open dialog: left running, it would go on
  // rewriting the attached component's file type from the stored name,
  // also over parameters a cancelled dialog has just restored.
  if (fWatchTimer) fWatchTimer->SetEnabled(false);
  TOpenPictrelDialog::DialogClosed();
}

void TSavePictrelDialog::RenameToSelectedType() {
  TKQFileDialog* dialog = Handle();
  if (!dialog) return;
  const std::string ext = SelTypeFirstExt();
  if (ext.empty()) return;
  const std::string typed = dialog->TypedText();
  // A folder typed before the name stays where the user put it.
  const size_t cut = typed.find_last_of("/\\:");
  const std::string folder = cut == std::string::npos ? std::string() : typed.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? typed : typed.substr(cut + 1);
  const size_t dot = name.find('.');
  // Cuts at the first dot, so with ".png" chosen "/tmp/shot.old.jpg" becomes "/tmp/shot.png". A
  // name that begins with a dot ends up empty and is left as typed.
  if (dot != std::string::npos) name.erase(dot);
  // Nothing typed: no bare ".png" to offer.
  if (name.empty()) return;
  dialog->SetSpec(folder + name + ext);
}

void TSavePictrelDialog::TypeChanged() {
  // The rename comes first so that the sync and then the handler work with the new extension.
  RenameToSelectedType();
  SyncFileType();
  if (OnTypeChange) OnTypeChange(this);
}

bool TSavePictrelDialog::Execute() {
  auto backup = std::make_unique<TIOParamsVals>(nullptr);
  // Called outside the try block: if this handler throws, the matching destroy handler is not run.
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  bool result = false;
  try {
    fShowPreview = fExOptions.Contains(sdShowPreview);
    if (!fShowPreview)
      FTemplate = "IDD_KQTEMPLATE1";
    else
      FTemplate = PreviewSize() == kqspLarge ? "IDD_KQTEMPLATE2" : "IDD_KQTEMPLATE";
    // Only formats that hold several frames suit a multi-image component;
    // none of those can be attached yet.
    if (AutoSetFilter()) SetFilter(BuildStrFilter(AutoSetFilterFileType(), false));
    AdvancedButton()->OnClick = [this](TObject*) { AdvancedClick(); };
    AdvancedButton()->SetVisible(fAttachedPictrelIO != nullptr &&
                                 fExOptions.Contains(sdShowAdvanced));
    UpdateLanguage();
    AdvancedButton()->SetBounds(ShowPlacesBar() ? 474 : 333, 0, 75, 23);
    PreviewCheck()->SetVisible(fExOptions.Contains(sdShowPreview));

    TPictrelIO* backedUp = AttachedComponentIO();
    // The copy must precede SyncFileType, which already overwrites the file type; otherwise a
    // cancel would restore the changed value.
    if (backedUp) backup->Assign(backedUp->Params());
    SyncFileType();
    result = ExecuteSystemDialog(true) != 0;
    // Restored only into the component backed up, and only while it lives.
    if (!result && backedUp && AttachedComponentIO() == backedUp)
      backedUp->Params().Assign(*backup);

    const std::string name = FileNameW();
    const size_t slash = name.find_last_of('/');
    // A path ending in a slash has no name and gets no extension: "/tmp/" stays, while "/tmp/shot"
    // gains the selected type's first extension.
    const bool hasName = slash == std::string::npos ? !name.empty() : slash + 1 < name.size();
    if (hasName && KQExtractFileExtW(name, true).empty()) SetFileNameW(name + SelTypeFirstExt());
  } catch (...) {
    if (OnDestroyCustomControls) OnDestroyCustomControls(this);
    throw;
  }
  if (OnDestroyCustomControls) OnDestroyCustomControls(this);
  return result;
}

TPictrelIO* TSavePictrelDialog::AttachedComponentIO() const {
  if (auto* io = dynamic_cast<TPictrelIO*>(fAttachedPictrelIO)) return io;
  if (auto* view = dynamic_cast<TPictrelView*>(fAttachedPictrelIO)) return view->IO();
  return nullptr;
}

void TSavePictrelDialog::AdvancedClick() {
  TPictrelIO* io = AttachedComponentIO();
  if (!io) return;
  TPreviewParams page;
  TIOFileType type = 0;
  FileTypeOfDialogName(page, type);
  // Leaves before the file type is written, so a format without a page changes nothing.
  if (page.Empty()) return;
  io->Params().SetFileType(type);
  io->DoPreviews(page);
}
