// The layers-and-objects (ALL) stream and files, and objects kept in a
// private tag of a TIFF page.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/bitmap.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/layer_load_ops.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io/tiff_handler.h"
#include "vector/pictrel_vect.h"
#include "platform/bound_library.h"

namespace {

void WriteLE32(TStream& Stream, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                        static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  Stream.WriteBuffer(b, 4);
}

// The annotation block that the TIFF and JPEG writers store carries the
// objects after this signature.
constexpr char kAnnotSignature[] = "PICTRELANNOT";
constexpr size_t kAnnotSignatureLen = sizeof kAnnotSignature - 1;

}  // namespace

void TPictrelVect::SaveToStreamAll(TStream& Stream, int32_t ImageCompression) {
  TKQServiceOperation operation;
  const int64_t start = Stream.Position();
  WriteLE32(Stream, 0);
  LayersSaveToStream(Stream, ImageCompression);
  const int64_t objects = Stream.Position();
  // The position is absolute and 32-bit: a stream past that cannot hold one.
  if (objects > INT32_MAX) throw EWriteError("Stream write error");
  Stream.SetPosition(start);
  WriteLE32(Stream, static_cast<int32_t>(objects));
  Stream.SetPosition(objects);
  SaveToStreamKQV(Stream, kKQVAll);
}

bool TPictrelVect::LoadFromStreamAll(TStream& Stream) {
  TKQServiceOperation operation;
  uint8_t b[4];
  Stream.ReadBuffer(b, 4);
  const int64_t objects = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 |
                                               uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  if (!LayersLoadFromStream(Stream)) return false;
  if (objects < 0 || objects > Stream.Size()) return false;
  Stream.SetPosition(objects);
  return LoadFromStreamKQV(Stream, false);
}

void TPictrelVect::SaveToFileAll(const std::string& FileName, int32_t ImageCompression) {
  TKQServiceOperation operation;
  if (FileName.empty()) return;
  TKQSaveFileStream file(FileName);
  SaveToStreamAll(file, ImageCompression);
  file.Commit();
}

bool TPictrelVect::LoadFromFileAll(const std::string& FileName) {
  TKQServiceOperation operation;
  if (FileName.empty()) return false;
  bool ok = false;
  {
    TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    ok = LoadFromStreamAll(f);
  }
  IOParams().SetFileName(FileName);
  IOParams().SetFileType(ioALL);
  return ok;
}

bool TPictrelVect::SaveObjectsToTIFF(const std::string& FileName, int32_t PageIndex) {
  TKQServiceOperation operation;
  TMemoryStream objects;
  SaveToStreamKQV(objects, kKQVAll);
  TKQTIFFHandler tiff;
  // A file that cannot be read, or lacks the page, is left alone rather than
  // replaced by an empty document.
  if (!tiff.ReadFile(FileName) || PageIndex < 0 || PageIndex >= tiff.GetPagesCount()) return false;
  if (objects.Size() > INT32_MAX) return false;
  tiff.SetValueRAW(PageIndex, GlobalSettings().ObjectsTIFFTag(), ttByte,
                   static_cast<int32_t>(objects.Size()), objects.Memory());
  TMemoryStream out;
  if (!tiff.WriteStream(out, -1)) return false;
  bool aborting = false;
  KQCommitSavedFile(out, FileName, aborting);
  return !aborting;
}

bool TPictrelVect::LoadObjectsFromTIFF(const std::string& FileName, int32_t PageIndex) {
  TKQServiceOperation operation;
  TKQTIFFHandler tiff;
  tiff.ReadFile(FileName);
  const int32_t tag = tiff.FindTag(PageIndex, GlobalSettings().ObjectsTIFFTag());
  if (tag < 0) return false;
  const int32_t len = tiff.GetTagLengthInBytes(PageIndex, tag);
  const uint8_t* data = tiff.GetValueRAW(PageIndex, tag, 0);
  if (!data || len <= 0) return false;
  size_t skip = 0;
  if (static_cast<size_t>(len) >= kAnnotSignatureLen &&
      std::memcmp(data, kAnnotSignature, kAnnotSignatureLen) == 0)
    skip = kAnnotSignatureLen;
  TMemoryStream m;
  m.WriteBuffer(data + skip, len - static_cast<int64_t>(skip));
  m.SetPosition(0);
  return LoadFromStreamKQV(m, false);
}

namespace {

// After the objects of a KQV document: a white background reaching to the
// objects' right and bottom edges, its alpha cleared.
void ObjectsBackground(TPictrelVect& Vect) {
  const TRect e = Vect.ObjectsExtents();
  TKQBitmap* b = Vect.KQBitmap();
  if (e.Right <= 0 || e.Bottom <= 0 || !b->Allocate(e.Right, e.Bottom, kq24RGB)) return;
  b->Fill(clWhite);
  b->AlphaChannel()->Fill(0);
}

bool LoadInto(TPictrelVect& Vect, TStream& Stream, int32_t FileType) {
  if (FileType == ioALL) return Vect.LoadFromStreamAll(Stream);
  const bool ok = Vect.LoadFromStreamKQV(Stream, false);
  if (ok) ObjectsBackground(Vect);
  Vect.Update();
  return ok;
}

bool LoadObjectsDocument(TKQViewLink* View, TStream& Stream, int32_t FileType, bool ViewOnly,
                         TKQBitmap& Bitmap, bool& IntoView) {
  if (auto* vect = dynamic_cast<TPictrelVect*>(View)) {
    IntoView = true;
    return LoadInto(*vect, Stream, FileType);
  }
  if (ViewOnly) return false;
  // Without a vector layer the document is drawn: layers merged, objects
  // burnt into the background.
  TPictrelVect temp(nullptr);
  temp.SetLegacyBitmap(false);
  if (!LoadInto(temp, Stream, FileType)) return false;
  // Layers that could not be flattened, or a drawing that could not be
  // copied whole, would give part of the document as all of it.
  if (FileType == ioALL) temp.LayersMergeAll();
  if (temp.LayersCount() > 1) return false;
  if (!temp.CopyObjectsToBack(true, true)) return false;
  return Bitmap.AssignWhole(temp.KQBitmap());
}

}  // namespace

void KQInstallObjectsDocumentLoad() {
  KQSetObjectsLoad(LoadObjectsDocument);
}
