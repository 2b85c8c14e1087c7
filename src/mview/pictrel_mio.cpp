// TPictrelMIO: attachment and the parameter list, dispatch of loads and
// saves by file type, address loads and the save-parameters dialog.

#include "core/save_file.h"
#include "mview/pictrel_mio.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/static_lifetime.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/download.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mview.h"
#include "platform/stream.h"
#include "platform/bound_library.h"

// Keeps one parameter object per image of an attached viewer and routes loads to the reader for a
// file type. Attaching registers a listener, and ViewChanged then replays the viewer's last
// recorded change on the parameter list, so index n means the same image on both sides. Loads
// settle on a type number by extension, by content or by both, and pass it to the format loaders;
// an address is downloaded first and joins the same path. Failure and cancelling share one flag,
// fAborting, which the progress callbacks also consult. The save-parameters dialog works on the
// same list and can spread one image's settings over the others.
KQ_NO_DESTROY TKQMIOPreviewsDialogFunc KQMIOPreviewsDialog;

namespace {
// A server's type suffix as a file extension: letters, digits, "+" and "-"
// only, at most 16 (a suffix could otherwise name a path).
std::string SafeSuffix(const std::string& Suffix) {
  // Characters outside the set are dropped, not replaced: "../pdf" becomes "pdf", while "svg+xml"
  // stays whole. The result may be empty.
  std::string out;
  for (char c : Suffix) {
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 127 can have.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-') out += c;
    if (out.size() == 16) break;
  }
  return out;
}

// Deletes the file when it goes out of scope.
struct TTemporaryFile {
  std::string Name;
  ~TTemporaryFile() {
    if (!Name.empty()) unlink(Name.c_str());
  }
};
}  // namespace

// These are the same numbers MultiImageFileTypeFromExtension can return apart from 0, so a type
// added to one belongs in the other.
bool KQIsMultiImageFileType(int32_t FileType) {
  switch (FileType) {
    case 1:
    case 2:
    case 6:
    case 15:
    case 17:
    case 18:
    case 19:
    case 28:
      return true;
    default:
      return false;
  }
}

int32_t MultiImageFileTypeFromExtension(const std::string& FileName) {
  // The comparisons below expect lower case with the leading dot: "SCAN.TIFF" gives ".tiff" and so
  // 1. The fax extensions share the TIFF number.
  const std::string ext = KQLowerCaseA(KQExtractFileExt(FileName, true));
  if (ext == ".gif") return 2;
  if (ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n") return 1;
  if (ext == ".avi") return 15;
  if (ext == ".ps" || ext == ".eps") return 17;
  if (ext == ".pdf") return 18;
  if (ext == ".dcx") return 19;
  if (ext == ".ico") return 6;
  if (ext == ".dcm" || ext == ".dicom" || ext == ".dic" || ext == ".v2") return 28;
  return 0;
}

TPictrelMIO::TPictrelMIO(TComponent* AOwner) : TComponent(AOwner) {
  // The flag is read after OnProgress has run, so a handler that sets Aborting gets False returned
  // from that same report.
  fAcquire = std::make_unique<TKQAcquireObjects>(this, true, [this](int32_t Percent) {
    if (OnProgress) OnProgress(this, Percent);
    return !fAborting;
  });
}

TPictrelMIO::~TPictrelMIO() {
  // The acquisition object goes first because its callback uses this component. Detaching comes
  // before the list is emptied, so no viewer change can reach a half-destroyed list.
  fAcquire.reset();
  Detach();
  while (!fParams.empty()) fParams.pop_back();
}

// ---------------------------------------------------------------- attachment

TPictrelMView* TPictrelMIO::MView() const {
  // Null both when nothing is attached and when the attached view is of another class; callers
  // treat the two cases alike.
  return dynamic_cast<TPictrelMView*>(fMView);
}

// Can be called repeatedly. The listener is removed while fMView still points to the viewer that
// holds it; a null fListener means there is nothing to remove.
void TPictrelMIO::Detach() {
  if (!fMView) return;
  if (fListener) fMView->RemoveBitmapChangeEvent(fListener);
  RemoveFreeNotification(fMView);
  fListener = nullptr;
  fMView = nullptr;
}

void TPictrelMIO::SetAttachedMView(TKQView* v) {
  if (v == fMView) return;
  Detach();
  fMView = v;
  if (!v) return;
  FreeNotification(v);
  // Registered before the list is filled up, and later changes arrive through ViewChanged. A view
  // that is not a TPictrelMView is still attached, but gets no parameter objects.
  fListener = v->RegisterBitmapChangeEvent(
      [this](TObject* Sender, bool Destroying) { ViewChanged(Sender, Destroying); });
  if (TPictrelMView* m = MView())
    while (ParamsCount() < m->ImageCount()) InsertParams(ParamsCount());
}

void TPictrelMIO::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The viewer is being freed while still attached, so the pointer must be dropped here or it
  // would dangle.
  if (Operation == opRemove && fMView && AComponent == fMView) Detach();
}

// The list keeps ownership; the pointer is good only until that image's entry is deleted.
TIOParamsVals* TPictrelMIO::Params(int32_t idx) const {
  return idx >= 0 && idx < ParamsCount() ? fParams[size_t(idx)].get() : nullptr;
}

void TPictrelMIO::InsertParams(int32_t i) {
  auto p = std::make_unique<TIOParamsVals>(nullptr);
  // A new entry starts with the compression settings of the entry now at i, which will move up by
  // one, or of the last entry when appending. With 3 entries, i = 1 copies from entry 1 and i = 3
  // from entry 2.
  if (!fParams.empty()) p->AssignCompressionInfo(*fParams[size_t(std::min(i, ParamsCount() - 1))]);
  if (i < ParamsCount())
    fParams.insert(fParams.begin() + std::max(i, 0), std::move(p));
  else
    fParams.push_back(std::move(p));
}

void TPictrelMIO::DeleteParams(int32_t i) {
  if (i >= 0 && i < ParamsCount()) fParams.erase(fParams.begin() + i);
}

void TPictrelMIO::ViewChanged(TObject* Sender, bool Destroying) {
  if (Destroying) {
    // The viewer frees its listeners itself.
    fListener = nullptr;
    if (fMView) RemoveFreeNotification(fMView);
    fMView = nullptr;
    return;
  }
  TPictrelMView* m = MView();
  if (!m) return;
  // The event itself carries no details, so the change is read from the viewer's record. Each
  // change has to be replayed exactly once and in order, or every later index is off.
  const int32_t idx = m->GetLastOpIdx();
  int32_t p1 = m->GetLastOpP1();
  const int32_t count = ParamsCount();
  switch (m->GetLastOp()) {
    case kqloInserted:
      InsertParams(idx);
      break;
    case kqloRemoved:
      DeleteParams(idx);
      break;
    case kqloMoved:
      if (idx >= 0 && idx < count && p1 >= 0 && p1 != idx) {
        std::unique_ptr<TIOParamsVals> p = std::move(fParams[size_t(idx)]);
        // The target index counts after the removal: moving 1 to 3 in A B C D leaves A C D, and
        // inserting at 3 gives A C D B.
        fParams.erase(fParams.begin() + idx);
        if (p1 >= count)
          fParams.push_back(std::move(p));
        else
          fParams.insert(fParams.begin() + p1, std::move(p));
      }
      break;
    case kqloSwapped:
      if (idx >= 0 && idx < count && p1 >= 0 && p1 < count)
        std::swap(fParams[size_t(idx)], fParams[size_t(p1)]);
      break;
    case kqloGroupMoved: {
      // Members leave null places behind; the places go at the end.
      std::vector<TIOParamsVals*> snapshot;
      // Group indices refer to the order before the move, while the list shifts with each
      // insertion, so members are found again by their old pointers. Moving 0 and 1 to 3 in A B C
      // D gives null B C A D, then null null C A B D, and finally C A B D.
      for (auto& p : fParams) snapshot.push_back(p.get());
      for (int32_t g : m->GetLastOpGroup()) {
        if (g < 0 || g >= count) continue;
        auto it = std::find_if(fParams.begin(), fParams.end(),
                               [&](const auto& p) { return p.get() == snapshot[size_t(g)]; });
        if (it == fParams.end()) continue;
        // Taking the pointer out but leaving its place keeps p1 valid in the old numbering;
        // erasing here would shift the target for members in front of it.
        std::unique_ptr<TIOParamsVals> p = std::move(*it);
        const int32_t at = std::clamp(p1, 0, static_cast<int32_t>(fParams.size()));
        fParams.insert(fParams.begin() + at, std::move(p));
        ++p1;
      }
      fParams.erase(std::remove(fParams.begin(), fParams.end(), nullptr), fParams.end());
      break;
    }
    default:
      break;
  }
}

void TPictrelMIO::Update() {
  if (!fMView) return;
  fMView->Update();
  fMView->ImageChange();
}

void TPictrelMIO::DuplicateCompressionInfo() {
  if (fParams.empty()) return;
  TIOParamsVals scratch(nullptr);
  scratch.AssignCompressionInfo(*fParams[0]);
  for (size_t i = 1; i < fParams.size(); ++i) fParams[i]->AssignCompressionInfo(scratch);
}

void TPictrelMIO::DoFinishWork() {
  // The work is done by the closing report: a cancel asked for there changes no answer.
  const bool aborting = fAborting;
  if (OnProgress) OnProgress(this, 100);
  // Restored through SetAborting rather than by plain assignment, so the acquisition object's flag
  // is set back too.
  if (fAborting != aborting) SetAborting(aborting);
  if (OnFinishWork) OnFinishWork(this);
}

// ---------------------------------------------------------------- loading

int32_t TPictrelMIO::InsertionIndex() const {
  TPictrelMView* m = MView();
  if (!m) return 0;
  // A negative selection means no current image, and the new one is then appended.
  return m->SelectedImage() >= 0 ? m->SelectedImage() : m->ImageCount();
}

// The extension decides first and the content only after a failure. A TIFF named "x.gif" fails as
// 2 and, with bCheckUnknown, is detected as 1 and tried again; the same type is not tried twice.
bool TPictrelMIO::LoadFromFile(const std::string& FileName, bool bCheckUnknown) {
  TKQServiceOperation operation;
  if (KQTrimA(FileName).empty()) {
    fAborting = true;
    return false;
  }
  if (KQGetURLType(FileName) != 0) return LoadFromURL(FileName);
  const int32_t type = MultiImageFileTypeFromExtension(FileName);
  const bool result = LoadFromFileFormat(FileName, type);
  if (!result && bCheckUnknown) {
    const int32_t detected = DetectFileTypeFromFile(FileName, false);
    if (detected != 0 && detected != type) return LoadFromFileFormat(FileName, detected);
  }
  return result;
}

bool TPictrelMIO::LoadFromFileAuto(const std::string& FileName) {
  TKQServiceOperation operation;
  const int32_t type = DetectFileTypeFromFile(FileName, false);
  // Content goes first here; the name decides only when detection finds nothing.
  return type != 0 ? LoadFromFileFormat(FileName, type) : LoadFromFile(FileName, false);
}

bool TPictrelMIO::LoadFromStream(TStream& Stream) {
  TKQServiceOperation operation;
  return LoadFromStreamFormat(Stream, DetectFileTypeFromStream(Stream));
}

void TPictrelMIO::LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format) {
  TKQServiceOperation operation;
  // A negative size is treated as an empty buffer. Format 0 asks for detection from the content.
  TKQMemStream stream(Buffer, std::max(BufferSize, 0));
  if (Format != 0)
    LoadFromStreamFormat(stream, Format);
  else
    LoadFromStream(stream);
}

bool TPictrelMIO::LoadOneImage(const std::string* FileName, TStream* Stream) {
  TPictrelMView* m = MView();
  const int32_t idx = InsertionIndex();
  // Needs an attached TPictrelMView. The image is inserted before reading and stays in the viewer
  // even when reading fails.
  m->InsertImageEx(idx, imsNever);
  // The viewer's reader stores its own placeholder on failure; the result
  // says whether the picture was read.
  const bool read =
      FileName ? m->SetImageFromFile(idx, *FileName, 0) : m->SetImageFromStream(idx, Stream, 0);
  if (!read) fAborting = true;
  return read;
}

bool TPictrelMIO::LoadFromURL(const std::string& URL) {
  TKQServiceOperation operation;
  fAborting = false;
  TMemoryStream data;
  std::string suffix;
  // The download gets the address of fAborting, which is why the flag is cleared beforehand: a
  // value left by an earlier load would otherwise count as a cancel.
  const bool received = DownloadURL(
      URL, data, ProxyAddress, suffix, &fAborting, this,
      [this](TObject*, int per) {
        if (OnProgress) OnProgress(this, per);
      },
      ProxyPassword, ProxyUser);
  if (!received) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  // Clears the loading name on every way out, exceptions included.
  struct TLoadingName {
    std::string& Name;
    ~TLoadingName() { Name.clear(); }
  } loading{fLoadingFileName};
  fLoadingFileName = URL;
  data.Seek(0, soBeginning);
  if (fAborting) return false;
  const int32_t type = DetectFileTypeFromStream(data);
  if (type == 1 || type == 2 || type == 6 || type == 19 || type == 28)
    return LoadFromStreamFormat(data, type);
  // The system's name is made as an empty file; the picture goes beside it
  // under the server's type. Both go on every path.
  TTemporaryFile reserved, temp;
  reserved.Name = KQGetTempFileName();
  // The extension is needed because LoadFromFile below is told not to check the content, so the
  // type comes from this name: suffix "pdf" leads to 18.
  temp.Name = reserved.Name + "." + SafeSuffix(suffix);
  {
    // The inner block ends the stream's life before the file is opened again for loading.
    TKQSaveFileStream file(temp.Name);
    data.SaveToStream(file);
    file.Commit();
  }
  data.Clear();
  return LoadFromFile(temp.Name, false);
}

void TPictrelMIO::LoadFromFiles(const std::string& FileName, bool AutoDetect, bool LoadWhenViewed) {
  TKQServiceOperation operation;
  std::vector<std::string> names;
  size_t start = 0;
  // An empty piece is dropped only at the end: "a||b|" gives "a", "" and "b".
  while (start <= FileName.size()) {
    const size_t bar = FileName.find('|', start);
    const std::string piece = KQTrimA(FileName.substr(start, bar - start));
    if (bar == std::string::npos) {
      if (!piece.empty()) names.push_back(piece);
      break;
    }
    names.push_back(piece);
    start = bar + 1;
  }
  TPictrelMView* m = MView();
  if (m) m->LockPaint();
  try {
    for (size_t j = 0; j < names.size(); ++j) {
      // Taken before loading, since inserting frames can change the answer; the bottom text below
      // then goes to the file's first frame.
      int32_t idx = InsertionIndex();
      if (AutoDetect) {
        LoadFromFileAuto(names[j]);
      } else if (LoadWhenViewed && m) {
        // No loader is called here; the viewer is only given the name. AutoDetect takes precedence
        // over this branch.
        idx = m->AppendImage();
        m->SetImageFileName(idx, names[j] + "::0");
      } else {
        LoadFromFile(names[j], false);
      }
      if (m) m->SetImageBottomText(idx, KQExtractFileNameW(names[j]));
      // Stays below 100: four names report 0, 25, 50 and 75.
      if (OnProgress) OnProgress(this, static_cast<int>(j * 100 / names.size()));
    }
  } catch (...) {
    // Painting must be unlocked on the exception path too, or the viewer would stay locked.
    if (m) m->UnLockPaint();
    throw;
  }
  if (m) m->UnLockPaint();
}

// ---------------------------------------------------------------- dialogs

bool TPictrelMIO::DoPreviews(int32_t idx, TPreviewParams pp) {
  bool handled = false;
  if (OnDoPreviews) OnDoPreviews(this, handled);
  TPictrelMView* m = MView();
  if (idx == -7) idx = -1;
  if (idx == -9) {
    if (!m) return false;
    idx = m->DisplayMode() == mdSingle ? m->VisibleFrame() : m->SelectedImage();
    if (idx < 0) return false;
  }
  if (handled) return true;
  if (!m) return false;
  if (m->ImageCount() > 0 && m->SelectedImage() < 0) m->SetSelectedImage(0);
  TBitmap* source = m->GetBitmap();
  if (!source) return false;
  TIOParamsVals* params = Params(std::max(0, idx));
  bool result = false;
  // The function object is empty until a dialog is installed; the answer is then False, as it is
  // for an index outside the list.
  if (params && KQMIOPreviewsDialog) result = KQMIOPreviewsDialog(*this, *params, *source, pp);
  if (idx < 0) DuplicateCompressionInfo();
  Update();
  return result;
}
