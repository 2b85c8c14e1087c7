#include "app/form_demo.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>

#include "app/snn_filter.h"
#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "dialogs/word_tables.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/bound_library.h"
#include "platform/dialogs.h"
#include "platform/std_controls.h"
#include "platform/stream.h"
#include "view/open_picture_dialog.h"
#include "view/pictrel_view.h"
#include "view/save_picture_dialog.h"

namespace {

constexpr uint8_t ANSI_CHARSET = 0;

std::string IntText(int32_t v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The progress hook points at the form only while a preview runs, also when
// the filter throws.
class ProgressHookScope {
 public:
  explicit ProgressHookScope(TKQProgressHook Hook) { ProgressHook = std::move(Hook); }
  ~ProgressHookScope() { ProgressHook = nullptr; }
  ProgressHookScope(const ProgressHookScope&) = delete;
  ProgressHookScope& operator=(const ProgressHookScope&) = delete;
};

// What the system said, in the user's words where the word table has them,
// else in the system's own.
std::string SystemReason(int Error) {
  switch (Error) {
    case EROFS:
      return KQWordTableGet(kKQWordReadOnlyDisk);
    case EACCES:
    case EPERM:
      return KQWordTableGet(kKQWordAccessDenied);
    case ENOSPC:
    case EDQUOT:
      return KQWordTableGet(kKQWordDiskFull);
    case ENOENT:
    case ENOTDIR:
      return KQWordTableGet(kKQWordNoSuchFile);
    case ENOMEM:
      return KQWordTableGet(kKQWordNoMemory);
    default:
      return std::strerror(Error);
  }
}

// Why an open, a save or a preview failed and what the user can do about
// it, from what the library gave: the error it raised, the service the
// operation found missing, and (for opening and saving) whether the name's
// extension tells a format at all.
struct TFailure {
  std::string Reason;  // "" when the library gave none
  uint16_t Remedy;
};

enum class TWork { Open, Save, Preview };

TFailure WhyFailed(TWork Work, const std::exception_ptr& Error, const std::string& FileName) {
  const uint16_t retry = Work == TWork::Open   ? kKQWordDoOtherFile
                         : Work == TWork::Save ? kKQWordDoOtherFolder
                                               : kKQWordDoFreeMemory;
  if (Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const EStreamError& e) {
      if (e.SystemError() != 0)
        return {SystemReason(e.SystemError()),
                e.SystemError() == ENOMEM ? kKQWordDoFreeMemory : retry};
    } catch (const EKQServiceUnavailable& e) {
      return {KQFormatWord(kKQWordMissingPart, {e.what()}), kKQWordDoInstall};
    } catch (const std::bad_alloc&) {
      return {KQWordTableGet(kKQWordNoMemory), kKQWordDoFreeMemory};
    } catch (const std::exception& e) {
      if (std::strcmp(e.what(), kKQOutOfMemoryText) == 0)
        return {KQWordTableGet(kKQWordNoMemory), kKQWordDoFreeMemory};
    }
  }
  if (const std::string missing = KQServiceError(); !missing.empty())
    return {KQFormatWord(kKQWordMissingPart, {missing}), kKQWordDoInstall};
  if (Work == TWork::Preview) return {std::string(), retry};
  // Opening and saving take the format from the name's extension.
  const std::string ext = KQExtractFileExt(FileName, true);
  if (ext.empty() || ext == ".")
    return {KQWordTableGet(kKQWordNoExtension), Work == TWork::Open ? kKQWordDoRename : retry};
  // Opening also knows the extensions played as media files (.mpg, .wmv),
  // which have no registry row: a damaged clip is damaged, not unknown.
  if (Work == TWork::Open ? FileTypeFromExtension(ext) == 0 : FileFormatByExtension(ext) == nullptr)
    return {KQFormatWord(kKQWordUnknownExtension, {ext}),
            Work == TWork::Open ? kKQWordDoRename : retry};
  // A known format whose reader refused the content.
  if (Work == TWork::Open) return {KQWordTableGet(kKQWordDamagedFile), retry};
  return {std::string(), retry};
}

// The error box's text: what failed, why, and what to do.
std::string ErrorText(const std::string& What, const TFailure& Why) {
  std::string text = What;
  if (!Why.Reason.empty()) text += "\n\n" + Why.Reason;
  text += "\n\n" + KQWordTableGet(Why.Remedy);
  return text;
}

}  // namespace

TfrmFx::TfrmFx(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Symmetric Nearest Neighbour");
  SetBounds(0, 0, 731, 537);
  SetColor(clBtnFace);
  fFont.Name = "Segoe UI";
  fFont.SetHeight(-12);
  fFont.Charset = ANSI_CHARSET;
  fFont.Color = clWindowText;
  fFont.Style = {};

  // The panel and the viewer are laid out at the design size before they
  // are aligned, so that the panel's anchored buttons keep their places.
  pnlCtrls = new TPanel(this);
  pnlCtrls->SetName("pnlCtrls");
  pnlCtrls->SetBounds(561, 0, 170, 537);
  pnlCtrls->SetBevelOuter(bvNone);
  pnlCtrls->SetTabOrder(0);
  pnlCtrls->SetFont(fFont);
  pnlCtrls->SetParent(this);
  pnlCtrls->SetAlign(alRight);

  imgView = new TPictrelView(this);
  imgView->SetName("imgView");
  imgView->SetBounds(0, 0, 561, 537);
  imgView->SetBackground(5000268);
  imgView->SetCtl3D(false);
  imgView->SetParentCtl3D(false);
  imgView->SetLegacyBitmap(true);
  imgView->SetMouseInteract(TKQMouseInteract{miZoom, miMovingScroll});
  imgView->SetEnableInteractionHints(true);
  // Tab order 1: the viewer comes after the panel among the form's children.
  imgView->SetParent(this);
  imgView->SetAlign(alClient);

  tbRadius = new TTrackBar(this);
  tbRadius->SetName("tbRadius");
  tbRadius->SetBounds(7, 24, 150, 33);
  tbRadius->SetMin(1);
  tbRadius->SetMax(10);
  tbRadius->SetPageSize(1);
  tbRadius->SetPosition(3);
  tbRadius->SetTabOrder(0);
  tbRadius->SetFont(fFont);
  tbRadius->SetParent(pnlCtrls);
  tbRadius->OnChange = [this](TObject* s) { tbRadiusChange(s); };

  lblRadius = new TLabel(this);
  lblRadius->SetName("lblRadius");
  lblRadius->SetBounds(7, 6, 0, 0);
  lblRadius->SetFont(fFont);
  lblRadius->SetCaption("Radius (3 Pixels)");
  lblRadius->SetParent(pnlCtrls);

  btnOpen = new TButton(this);
  btnOpen->SetName("btnOpen");
  btnOpen->SetBounds(7, 499, 75, 25);
  btnOpen->SetAnchors({akLeft, akBottom});
  btnOpen->SetCaption("Open...");
  btnOpen->SetTabOrder(1);
  btnOpen->SetFont(fFont);
  btnOpen->SetParent(pnlCtrls);
  btnOpen->OnClick = [this](TObject* s) { btnOpenClick(s); };

  btnSave = new TButton(this);
  btnSave->SetName("btnSave");
  btnSave->SetBounds(87, 499, 75, 25);
  btnSave->SetAnchors({akLeft, akBottom});
  btnSave->SetCaption("Save as...");
  btnSave->SetTabOrder(2);
  btnSave->SetFont(fFont);
  btnSave->SetParent(pnlCtrls);
  btnSave->OnClick = [this](TObject* s) { btnSaveClick(s); };

  dlgOpen = new TOpenPictrelDialog(this);
  dlgOpen->SetName("dlgOpen");

  dlgSave = new TSavePictrelDialog(this);
  dlgSave->SetName("dlgSave");
  dlgSave->SetExOptions({sdShowPreview, sdShowAdvanced});

  btnPreview = new TButton(this);
  btnPreview->SetName("btnPreview");
  btnPreview->SetBounds(7, 71, 75, 25);
  btnPreview->SetCaption("Preview");
  btnPreview->SetTabOrder(3);
  btnPreview->SetFont(fFont);
  btnPreview->SetParent(pnlCtrls);
  btnPreview->OnClick = [this](TObject* s) { btnPreviewClick(s); };

  shpPrg = new TShape(this);
  shpPrg->SetName("shpPrg");
  shpPrg->SetBounds(8, 60, 1, 6);
  TBrush brush;
  brush.Color = clHighlight;
  shpPrg->SetBrush(brush);
  TPen pen;
  pen.Style = psClear;
  shpPrg->SetPen(pen);
  shpPrg->SetVisible(false);
  shpPrg->SetParent(pnlCtrls);

  FormCreate();
}

TfrmFx::~TfrmFx() {
  // The viewer and the components go with the form; the picture goes first.
  fTheImage.reset();
}

void TfrmFx::FormCreate() {
  fTheImage = std::make_unique<TKQBitmap>();
  TKQBitmap* b = imgView->KQBitmap();
  b->Allocate(1, 1, b->PixelFormat() == kqnull ? kq24RGB : b->PixelFormat());
  b->SetPixels(0, 0, TRGB{0xC4, 0xC4, 0xC4});
  imgView->MouseWheelParams().Action = kqmwNone;
  imgView->Update();
}

void TfrmFx::tbRadiusChange(TObject*) {
  lblRadius->SetCaption("Radius(" + IntText(tbRadius->Position()) + " Pixels)");
}

void TfrmFx::ShowError(const std::string& Text) {
  KQMessageBox(Text, kTarnwickTitle, MB_OK | MB_ICONERROR);
}

void TfrmFx::btnOpenClick(TObject*) {
  if (!dlgOpen->Execute()) return;
  const std::string name = dlgOpen->FileName();
  TKQBitmap* shown = imgView->KQBitmap();
  // A failed load must leave the picture and its parameters as they were:
  // the reader writes straight into the viewer's bitmap.
  const std::string failed = KQFormatWord(kKQWordOpenFailed, {name});
  TKQBitmap previous;
  if (!shown->IsEmpty() && !previous.AssignWhole(shown)) {
    // Without a whole copy a failed load could not be undone: nothing is read.
    ShowError(ErrorText(failed, {KQWordTableGet(kKQWordNoMemory), kKQWordDoFreeMemory}));
    return;
  }
  TIOParamsVals previousParams(nullptr);
  previousParams.Assign(imgView->IO()->Params());
  bool loaded = false;
  std::exception_ptr error;
  try {
    loaded = imgView->IO()->LoadFromFile(name, -1);
  } catch (const std::exception&) {
    loaded = false;
    error = std::current_exception();
  }
  // Read before anything else starts an operation that would clear it.
  const TFailure why = loaded ? TFailure{} : WhyFailed(TWork::Open, error, name);
  // The picture the program keeps is the whole opened one at 24 bits, or
  // the open fails as a load does.
  shown = imgView->KQBitmap();
  const bool kept = loaded && fTheImage->AssignWhole(shown);
  if (!kept) {
    // The copy is in memory; a viewer bitmap that cannot take it back shows
    // nothing rather than a half-read picture.
    if (!shown->AssignWhole(&previous)) shown->FreeImage(true);
    imgView->IO()->Params().Assign(previousParams);
    imgView->Update();
    ShowError(ErrorText(
        failed, loaded ? TFailure{KQWordTableGet(kKQWordNoMemory), kKQWordDoFreeMemory} : why));
    return;
  }
  fTheImage->SetPixelFormat(kq24RGB);
  (void)shown->AssignWhole(fTheImage.get());  // else the viewer shows the opened picture as read
  imgView->SetEnabled(true);
  imgView->Update();
}

void TfrmFx::btnPreviewClick(TObject*) {
  RunPreview();
}

void TfrmFx::RunPreview() {
  ProgressHookScope hook([this](int Percent, const std::string& Text, bool& Abort) {
    ShowProgress(Percent, Text, Abort);
  });
  TKQBitmap* shown = imgView->KQBitmap();
  try {
    // Before a picture is opened the viewer's own grey pixel is filtered.
    if (!fTheImage->IsEmpty()) shown->AssignWholeOrRaise(fTheImage.get());
    SymmetricNearestNeighbour(*shown, tbRadius->Position());
  } catch (const std::exception&) {
    const TFailure why = WhyFailed(TWork::Preview, std::current_exception(), std::string());
    // A picture held in a temporary file whose store failed (or no room for
    // its copy): the viewer goes back to the opened picture rather than
    // show a half-filtered one.
    bool abort = false;
    ShowProgress(100, std::string(), abort);
    bool back = fTheImage->IsEmpty();
    try {
      back = back || shown->AssignWhole(fTheImage.get());
    } catch (const std::exception&) {
      // the same store again: the error below says what there is to say
    }
    // A viewer bitmap that cannot take the opened picture back shows
    // nothing rather than a half-filtered picture.
    if (!back) shown->FreeImage(true);
    imgView->Update();
    ShowError(ErrorText(KQWordTableGet(kKQWordPreviewFailed), why));
    return;
  }
  imgView->Update();
}

void TfrmFx::btnSaveClick(TObject*) {
  if (!dlgSave->Execute()) return;
  const std::string name = dlgSave->FileName();
  TPictrelIO* io = imgView->IO();
  bool saved = false;
  std::exception_ptr error;
  try {
    io->SaveToFile(name, -1);
    saved = !io->Aborting();
  } catch (const std::exception&) {
    saved = false;
    error = std::current_exception();
  }
  if (!saved)
    ShowError(
        ErrorText(KQFormatWord(kKQWordSaveFailed, {name}), WhyFailed(TWork::Save, error, name)));
}

void TfrmFx::ShowProgress(int Percent, const std::string&, bool&) {
  const int32_t w = pnlCtrls->Width() - 16;
  if (Percent == 0) {
    shpPrg->SetWidth(1);
    shpPrg->SetVisible(true);
  } else if (Percent == 99) {
    shpPrg->SetWidth(w);
  } else if (Percent >= 100) {
    shpPrg->SetVisible(false);
  } else {
    shpPrg->SetWidth(MulDiv(Percent, w, 100));
  }
  shpPrg->Repaint();
}
