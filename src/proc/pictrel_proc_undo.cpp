// TPictrelProc: the bounded undo and redo lists. Position 0 of each list is
// the oldest entry; the public positions count from the newest.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/color_helpers.h"
#include "core/resource_limits.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"

namespace {

// The entry object of an applied position, or nullptr.
template <typename List>
auto* At(List& list, int32_t Position) {
  const int32_t n = static_cast<int32_t>(list.size());
  return Position >= 0 && Position < n ? &list[static_cast<size_t>(n - 1 - Position)] : nullptr;
}

}  // namespace

std::unique_ptr<TObject> TPictrelProc::MakeUndoObject(TKQUndoSource Source) {
  TKQProcViewLink* v = ProcView();
  const bool single = v && v->IsPictrelView();
  switch (Source) {
    case kquImage: {
      if (fKQBitmap->Width() < 2 || fKQBitmap->Height() < 2) return nullptr;
      auto copy = std::make_unique<TKQBitmap>();
      copy->SetLocation(fUndoLocation);
      if (fUndoLocation == kqFile) {
        // Every file-held entry is a region of one shared temporary file:
        // the component keeps one descriptor however many entries it has.
        copy->SetMinFileSize(0);
        if (!fUndoStore) fUndoStore = std::make_shared<TKQSharedFileStore>("UNDO");
        copy->FileStore().SetSharedStore(fUndoStore);
      } else {
        // In memory whatever its size, unless the memory is not there
        // (then the bitmap's own rule takes a temporary file).
        copy->SetMinFileSize(std::numeric_limits<int64_t>::max());
      }
      copy->Assign(fKQBitmap);
      // A copy that could not be had whole (no room, or a row of a file-held
      // picture that could not be read) is never kept as the picture.
      if (copy->Width() != fKQBitmap->Width() || copy->Height() != fKQBitmap->Height())
        KQRaiseOutOfMemory();
      // An entry is kept only when all of it reached its store (and the rows
      // it kept on loan go back now, not when the entry is dropped).
      copy->WriteBackRows();
      const intptr_t layer = single ? v->LayersCurrent() : -1;
      copy->SetUndoInfo(reinterpret_cast<void*>(layer));
      return copy;
    }
    case kquSelection: {
      if (!single) return nullptr;
      auto s = std::make_unique<TMemoryStream>();
      v->SaveSelectionToStream(*s);
      return s;
    }
    case kquObject: {
      if (!v || !v->IsPictrelVect()) return nullptr;
      auto s = std::make_unique<TMemoryStream>();
      v->SaveObjectsToStream(*s);
      return s;
    }
    case kquLayer:
    case kquFullLayer: {
      if (!single) return nullptr;
      auto s = std::make_unique<TMemoryStream>();
      const int32_t current = v->LayersCurrent();
      for (int32_t i = 0; i < v->LayersCount(); ++i)
        v->LayerSaveInfo(i, *s, Source == kquFullLayer && i == current);
      return s;
    }
    case kquObjectsAndLayers: {
      auto s = std::make_unique<TMemoryStream>();
      if (v && v->IsPictrelVect())
        v->SaveAllToStream(*s);
      else if (single)
        v->LayersSaveToStream(*s, -2);
      else
        return nullptr;
      return s;
    }
    default:
      return nullptr;
  }
}

bool TPictrelProc::SaveTo(TUndoList& List, TKQUndoSource Source, bool& Added) {
  Added = false;
  if (fUndoLimit <= 0) return false;
  // Only an image entry needs the working bitmap; the other kinds come from
  // the attached viewer or layer (and fire the event even when none is).
  if (Source == kquImage && !CheckBitmapFormat({})) return false;
  std::unique_ptr<TObject> obj = MakeUndoObject(Source);
  if (obj) {
    // Entries an operation's limit pushes out are kept until it is done,
    // so that one that raises gets them back.
    // An operation inside another hands them on when it is done: the outer
    // ones have the places too.
    TKQWorkRollback* r = &List == &fUndo ? fRollback : nullptr;
    for (TKQWorkRollback* o = r; o; o = o->fOuter)
      if (o->fOldUndo > 0) o->fDroppedUndo.reserve(o->fDroppedUndo.size() + List.size());
    while (static_cast<int32_t>(List.size()) >= fUndoLimit) {
      if (r && r->fOldUndo > 0) {
        r->fDroppedUndo.push_back(std::move(List.front()));
        --r->fOldUndo;
      }
      List.erase(List.begin());
    }
    List.push_back(TUndoEntry{std::move(obj), Source, std::string(), fMViewIndex});
    Added = true;
  }
  return true;
}

void TPictrelProc::SaveUndo(TKQUndoSource Source) {
  bool added;
  if (SaveTo(fUndo, Source, added) && OnSaveUndo) OnSaveUndo(this, Source);
}

void TPictrelProc::SaveRedo(TKQUndoSource Source) {
  bool added;
  SaveTo(fRedo, Source, added);
}

bool TPictrelProc::SavedCaptionedAllowed() {
  return CheckBitmapFormat({}) && fKQBitmap->Width() >= 2 && fKQBitmap->Height() >= 2;
}

void TPictrelProc::SaveUndoCaptioned(const std::string& Caption, TKQUndoSource Source) {
  if (!SavedCaptionedAllowed()) return;
  const size_t before = fUndo.size();
  const TObject* newest = fUndo.empty() ? nullptr : fUndo.back().Object.get();
  SaveUndo(Source);
  if (fUndo.size() != before || (!fUndo.empty() && fUndo.back().Object.get() != newest))
    fUndo.back().Caption = Caption;
}

void TPictrelProc::SaveRedoCaptioned(const std::string& Caption, TKQUndoSource Source) {
  if (!SavedCaptionedAllowed()) return;
  bool added;
  SaveTo(fRedo, Source, added);
  if (added) fRedo.back().Caption = Caption;
}

// Out of memory while an entry is saved or applied raises the processing
// operations' one exception.
void TPictrelProc::UndoAt(int32_t Position, bool AutoRedo) {
  KQRaiseOnOutOfMemory([&] { ApplyEntry(fUndo, Position, true, AutoRedo); });
}

void TPictrelProc::RedoAt(int32_t Position) {
  KQRaiseOnOutOfMemory([&] { ApplyEntry(fRedo, Position, false, false); });
}

void TPictrelProc::ApplyEntry(TUndoList& List, int32_t Position, bool IsUndo, bool AutoRedo) {
  if (OnProgress.Dispatching()) throw EKQException(kKQProcessingBusyText);
  if (!CheckBitmapFormat({})) return;
  TUndoEntry* e = At(List, Position);
  if (!e) return;
  // The redo entry this call adds, dropped again when the entry cannot be
  // applied: the lists stay as they were.
  const TObject* addedRedo = nullptr;
  if (IsUndo && AutoRedo) {
    bool added;
    SaveTo(fRedo, e->Source, added);
    if (added) {
      fRedo.back().MViewIndex = e->MViewIndex;
      addedRedo = fRedo.back().Object.get();
    }
  }
  if (fOnUndoRedoEvent) {
    bool handled = false;
    fOnUndoRedoEvent(this, IsUndo, e->Source, e->Object.get(), e->MViewIndex, handled);
    if (handled) return;
  }
  TKQProcViewLink* v = ProcView();
  const bool single = v && v->IsPictrelView();
  auto* stream = dynamic_cast<TMemoryStream*>(e->Object.get());
  if (stream) stream->SetPosition(0);
  switch (e->Source) {
    case kquImage: {
      auto* copy = dynamic_cast<TKQBitmap*>(e->Object.get());
      if (!copy) return;
      TKQBitmap* target = fKQBitmap;
      const auto layer = static_cast<int32_t>(reinterpret_cast<intptr_t>(copy->UndoInfo()));
      if (single && layer >= 0 && v->LayersCount() > 0)
        if (TKQBitmap* b = v->LayerBitmap(KQMinInt(KQMaxInt(layer, 0), v->LayersCount() - 1)))
          target = b;
      // The picture takes the entry whole or not at all: a copy that cannot
      // be made raises with the picture and the entry as they were.
      const auto dropRedo = [&] {
        if (addedRedo && !fRedo.empty() && fRedo.back().Object.get() == addedRedo) fRedo.pop_back();
      };
      bool whole = false;
      try {
        whole = target->AssignWhole(copy);
      } catch (const std::bad_alloc&) {
      } catch (...) {
        dropRedo();
        throw;
      }
      if (!whole) {
        dropRedo();
        KQRaiseOutOfMemory();
      }
      Update();
      break;
    }
    case kquSelection:
      if (single && stream) v->LoadSelectionFromStream(*stream, TKQRSOptions{kqrsMoveToAdapt});
      break;
    case kquObject:
      if (v && v->IsPictrelVect() && stream) v->LoadObjectsFromStream(*stream);
      break;
    case kquLayer:
    case kquFullLayer: {
      if (!single || !stream) break;
      const int64_t size = stream->Size();
      while (stream->Position() < size) {
        const int64_t start = stream->Position();
        int32_t len = 0;
        uint8_t guid[16];
        if (stream->Read(&len, 4) != 4 || stream->Read(guid, 16) != 16) break;
        // A record shorter than its own length and GUID would never advance.
        if (len < 20 || start + len > size) break;
        for (int32_t i = 0; i < v->LayersCount(); ++i) {
          uint8_t other[16];
          v->LayerGUID(i, other);
          if (std::memcmp(guid, other, 16) == 0) {
            stream->SetPosition(start);
            v->LayerLoadInfo(i, *stream);
            break;
          }
        }
        stream->SetPosition(start + len);
      }
      v->Update();
      break;
    }
    case kquObjectsAndLayers:
      if (!stream) break;
      if (v && v->IsPictrelVect())
        v->LoadAllFromStream(*stream);
      else if (single)
        v->LayersLoadFromStream(*stream);
      break;
    default:
      break;
  }
}

// The rectangle (x1, y1, x2, y2), inclusive and inside both bitmaps, of
// Entry back into the working bitmap. It is read whole from the entry
// before the picture changes: a row of the entry that cannot be had, or a
// copy with no room, raises the out-of-memory text with the picture as it
// was; a row of the picture that cannot be had raises it too, and one that
// cannot be written back raises EWriteError.
void TPictrelProc::RestoreRect(TKQBitmap& Entry, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  const auto readPart = [&](TKQBitmap& From, TKQBitmap& Part) {
    if (!Part.Allocate(w, h, From.PixelFormat()) || Part.IsEmpty()) KQRaiseOutOfMemory();
    From.CopyPaletteTo(&Part);
    if (!From.CopyRectTo(&Part, x1, y1, 0, 0, w, h)) KQRaiseOutOfMemory();
  };
  TKQBitmap part;
  readPart(Entry, part);
  TKQBitmap alphaPart;
  TKQBitmap* entryAlpha = Entry.AlphaChannelOpt();
  TKQBitmap* alpha = nullptr;
  if (entryAlpha) {
    readPart(*entryAlpha, alphaPart);
    alpha = fKQBitmap->AlphaChannel();
    if (!alpha || alpha->Width() != fKQBitmap->Width() || alpha->Height() != fKQBitmap->Height())
      KQRaiseOutOfMemory();
  }
  const TKQPixelFormat pf = fKQBitmap->PixelFormat();
  // Indexes come back as they are only under the palette they were saved
  // with: an operation may have changed the palette alone.
  const auto samePalette = [&] {
    const int32_t n = part.PaletteLength();
    const TRGB *a = part.PaletteBuffer(), *b = fKQBitmap->PaletteBuffer();
    return n == fKQBitmap->PaletteLength() &&
           (n == 0 || (a && b && std::memcmp(a, b, sizeof(TRGB) * static_cast<size_t>(n)) == 0));
  };
  if (part.PixelFormat() != pf || (pf == kq8p && !samePalette())) {
    // The image changed format or palette since the entry was saved: the
    // rectangle comes back converted to the image's format.
    if (pf == kq8p) {
      // Indexes of another palette mean nothing here: each pixel takes
      // the nearest entry of the image's own palette.
      part.SetPixelFormat(kq24RGB);
      if (part.PixelFormat() != kq24RGB) KQRaiseOutOfMemory();
      const TRGB* pal = fKQBitmap->PaletteBuffer();
      const int32_t n = std::min(fKQBitmap->PaletteLength(), 256);
      for (int32_t y = 0; y < h && pal && n > 0; ++y) {
        const auto* src = static_cast<const TRGB*>(part.GetScanline(y));
        auto* dst = static_cast<uint8_t*>(fKQBitmap->GetScanline(y1 + y));
        if (!src || !dst) KQRaiseOutOfMemory();
        for (int32_t x = 0; x < w; ++x)
          dst[x1 + x] = static_cast<uint8_t>(KQNearestPaletteIndex(pal, n, src[x]));
      }
    } else {
      part.SetPixelFormat(pf);
      if (part.PixelFormat() != pf) KQRaiseOutOfMemory();
      if (!part.CopyRectTo(fKQBitmap, 0, 0, x1, y1, w, h)) KQRaiseOutOfMemory();
    }
  } else if (!part.CopyRectTo(fKQBitmap, 0, 0, x1, y1, w, h)) {
    KQRaiseOutOfMemory();
  }
  if (entryAlpha) {
    if (!alphaPart.CopyRectTo(alpha, 0, 0, x1, y1, w, h)) KQRaiseOutOfMemory();
    // Restored transparency: the image's channel is no longer known opaque.
    if (!entryAlpha->Full()) alpha->SetFull(false);
  }
  // Rows of a file-held picture that never reached its store: not restored.
  fKQBitmap->WriteBackRows();
}

void TPictrelProc::UndoRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!CheckBitmapFormat({}) || fUndo.empty() || fUndo.back().Source != kquImage) return;
  auto* copy = dynamic_cast<TKQBitmap*>(fUndo.back().Object.get());
  if (!copy) return;
  KQOrderRect(x1, y1, x2, y2);
  // Clipped to both bitmaps.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min({x2, copy->Width() - 1, fKQBitmap->Width() - 1});
  y2 = std::min({y2, copy->Height() - 1, fKQBitmap->Height() - 1});
  if (x2 >= x1 && y2 >= y1) KQRaiseOnOutOfMemory([&] { RestoreRect(*copy, x1, y1, x2, y2); });
  Update();
}

void TPictrelProc::ForgetUndoEntries(size_t Pos, size_t Count) {
  // An operation counts the entries it found in the list as the one inside
  // it found them: ahead of the list stand the entries the inner one holds,
  // pushed out by the limit, and its count goes on past them.
  for (TKQWorkRollback* r = fRollback; r; r = r->fOuter) {
    if (Pos < r->fOldUndo) r->fOldUndo -= std::min(Count, r->fOldUndo - Pos);
    Pos += r->fDroppedUndo.size();
  }
}

void TPictrelProc::ClearUndo() {
  if (fUndo.empty()) return;
  ForgetUndoEntries(fUndo.size() - 1, 1);
  fUndo.pop_back();
}
void TPictrelProc::ClearRedo() {
  if (!fRedo.empty()) fRedo.pop_back();
}
void TPictrelProc::ClearAllUndo() {
  ForgetUndoEntries(0, fUndo.size());
  fUndo.clear();
}
void TPictrelProc::ClearAllRedo() { fRedo.clear(); }

void TPictrelProc::ClearUndoAt(int32_t Position) {
  const int32_t n = UndoCount();
  if (Position < 0 || Position >= n) return;
  ForgetUndoEntries(static_cast<size_t>(n - 1 - Position), 1);
  fUndo.erase(fUndo.begin() + (n - 1 - Position));
}

TKQUndoSource TPictrelProc::UndoPeekAt(int32_t Index) const {
  return Index >= 0 && Index < UndoCount() ? fUndo[static_cast<size_t>(Index)].Source : kquUnknown;
}

TKQUndoSource TPictrelProc::RedoPeekAt(int32_t Index) const {
  return Index >= 0 && Index < RedoCount() ? fRedo[static_cast<size_t>(Index)].Source : kquUnknown;
}

std::string TPictrelProc::GetUndoCaption(int32_t Position) const {
  const int32_t n = UndoCount();
  return Position >= 0 && Position < n ? fUndo[static_cast<size_t>(n - 1 - Position)].Caption
                                       : std::string();
}

std::string TPictrelProc::GetRedoCaption(int32_t Position) const {
  const int32_t n = RedoCount();
  return Position >= 0 && Position < n ? fRedo[static_cast<size_t>(n - 1 - Position)].Caption
                                       : std::string();
}
