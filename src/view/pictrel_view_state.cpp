// TPictrelView: the viewer state stream "PICTRELVIEWSTATE" (selection, zoom,
// position, display switches and all layers) and the reset to a blank
// viewer.

#include <cmath>
#include <cstring>

#include "core/save_file.h"
#include "core/streams.h"
#include "io/pictrel_io.h"
#include "view/pictrel_view.h"
#include "view/view_streams.h"
#include "platform/bound_library.h"

namespace {

// Sixteen characters without a terminating zero, so it is written and compared by length, not as a
// string.
constexpr char kMagic[16] = {'P', 'I', 'C', 'T', 'R', 'E', 'L', 'V',
                             'I', 'E', 'W', 'S', 'T', 'A', 'T', 'E'};
// SaveState writes this number and ReadFields chooses the layout by it. A change to the layout
// needs a new number and a branch there, or older streams are misread.
constexpr int32_t kVersion = 2;

template <typename E, int N>
uint16_t SetBits(const TKQSet<E, N>& s) {
  // Bit i stands for the enumerator with value i: items 0 and 3 give 1 + 8 = 9. Renumbering the
  // enumeration would change the meaning of saved states.
  uint16_t v = 0;
  for (int i = 0; i < 16 && i < N; ++i)
    if (s.Contains(static_cast<E>(i))) v = static_cast<uint16_t>(v | (1u << i));
  return v;
}

template <typename E, int N>
TKQSet<E, N> FromBits(uint16_t v) {
  TKQSet<E, N> s;
  for (int i = 0; i < 16; ++i)
    if (v & (1u << i)) s.Include(static_cast<E>(i));
  return s;
}

// Fields 4 to 21 of the state.
struct TStateFields {
  double ZoomX = 100, ZoomY = 100;
  int32_t ViewX = 0, ViewY = 0;
  bool LegacyBitmap = true;
  TKQHAlign HAlign = kqhCenter;
  TKQVAlign VAlign = kqvCenter;
  TResampleFilter ZoomFilter = rfNone;
  TKQBackgroundStyle BackgroundStyle = kqbsSolid;
  bool DisplayGrid = false, AutoFit = false, AutoStretch = false, AutoShrink = false;
  uint16_t SelectionOptions = 0, MouseInteract = 0;
  bool ScrollBarsAlwaysVisible = false, EnableAlphaChannel = true;
  TScrollStyle ScrollBars = ssBoth;
};

// Order and width of these reads must mirror the writes in SaveState that follow the selection.
// Nothing is applied here; the values only go into f.
bool ReadFields(TKQFieldReader& r, int32_t version, TStateFields& f) {
  f.ZoomX = r.Get<double>();
  f.ZoomY = r.Get<double>();
  f.ViewX = r.Get<int32_t>();
  f.ViewY = r.Get<int32_t>();
  f.LegacyBitmap = r.Bool();
  if (version >= 2) {
    f.HAlign = r.Enum<TKQHAlign>(3);
    f.VAlign = r.Enum<TKQVAlign>(3);
  } else {
    // Version 1 held a single "centred" flag where version 2 has two alignment bytes. When it is
    // off, the image sits at the left and top.
    const bool centred = r.Bool();
    f.HAlign = centred ? kqhCenter : kqhLeft;
    f.VAlign = centred ? kqvCenter : kqvTop;
  }
  f.ZoomFilter = r.Enum<TResampleFilter>(rfWICFant + 1);
  f.BackgroundStyle = r.Enum<TKQBackgroundStyle>(kqbsPhotoLike + 1);
  f.DisplayGrid = r.Bool();
  f.AutoFit = r.Bool();
  f.AutoStretch = r.Bool();
  f.AutoShrink = r.Bool();
  f.SelectionOptions = r.Get<uint16_t>();
  f.MouseInteract = r.Get<uint16_t>();
  f.ScrollBarsAlwaysVisible = r.Bool();
  f.EnableAlphaChannel = r.Bool();
  f.ScrollBars = r.Enum<TScrollStyle>(ssBoth + 1);
  // Client and control sizes when written: information only.
  for (int i = 0; i < 4; ++i) r.Get<int32_t>();
  // Single reads are not checked; the reader's state is asked once at the end, and on false the
  // content of f must not be used.
  return r.Ok();
}

// A zoom the viewer can show.
bool UsableZoom(double z) {
  return std::isfinite(z) && z > 0;
}

}  // namespace

void TPictrelView::SaveState(TStream& Stream) {
  TKQServiceOperation operation;
  TKQFieldWriter w(Stream);
  w.Bytes(kMagic, 16);
  w.Put<int32_t>(kVersion);
  // The selection record sits between version and zoom, where LoadState expects it.
  SaveSelectionToStream(Stream);
  w.Put<double>(fZoomX);
  w.Put<double>(fZoomY);
  w.Put<int32_t>(fViewX);
  w.Put<int32_t>(fViewY);
  w.Bool(fLegacyBitmap);
  w.Put<uint8_t>(static_cast<uint8_t>(fImageHorizAlignment));
  w.Put<uint8_t>(static_cast<uint8_t>(fImageVertAlignment));
  w.Put<uint8_t>(static_cast<uint8_t>(fZoomFilter));
  w.Put<uint8_t>(static_cast<uint8_t>(fBackgroundStyle));
  w.Bool(fDisplayGrid);
  w.Bool(fAutoFit);
  w.Bool(fAutoStretch);
  w.Bool(fAutoShrink);
  w.Put<uint16_t>(SetBits(fSelectionOptions));
  w.Put<uint16_t>(SetBits(fMouseInteract));
  w.Bool(fScrollBarsAlwaysVisible);
  w.Bool(fEnableAlphaChannel);
  w.Put<uint8_t>(static_cast<uint8_t>(fScrollBars));
  w.Put<int32_t>(GetClientWidth());
  w.Put<int32_t>(GetClientHeight());
  w.Put<int32_t>(Width());
  w.Put<int32_t>(Height());
  // Making every layer current in turn would disturb the selection.
  SaveSelection();
  try {
    LayersSaveToStream(Stream, -1);
  } catch (...) {
    // The selection is put back on the failing path too, so a write error doesn't cost the user
    // the selection.
    RestoreSelection(true, TKQRSOptions{kqrsMoveToAdapt});
    throw;
  }
  RestoreSelection(true, TKQRSOptions{kqrsMoveToAdapt});
}

void TPictrelView::SaveState(const std::string& FileName) {
  TKQServiceOperation operation;
  TKQSaveFileStream f(FileName);
  SaveState(f);
  // Reached only when the whole state was written; an exception in SaveState skips the commit.
  f.Commit();
}

void TPictrelView::LoadState(TStream& Stream) {
  TKQServiceOperation operation;
  TKQFieldReader r(Stream);
  char magic[16];
  if (!r.Bytes(magic, 16)) return;
  const int32_t version = r.Get<int32_t>();
  // A wrong signature, a short stream or a version below 1 ends the load silently, with the viewer
  // unchanged.
  if (!r.Ok() || std::memcmp(magic, kMagic, 16) != 0 || version <= 0) return;
  // Everything is read and checked before the viewer changes.
  TKQSelectionRecord sel;
  TStateFields f;
  if (!KQReadSelectionRecord(r, sel) || !ReadFields(r, version, f)) return;
  TKQLayersStream layers;
  bool header = false;
  if (!KQReadLayersStream(Stream, layers, header)) return;

  // The selection belongs to the loaded layers, not to the image the viewer
  // showed before: it is applied once they are there.
  ApplyLayersStream(Stream, layers);
  // Painting is held back while the settings change one by one, so no half-restored view appears.
  LockPaint();
  SetLegacyBitmap(f.LegacyBitmap);
  SetImageHorizAlignment(f.HAlign);
  SetImageVertAlignment(f.VAlign);
  // Zoom values are checked singly: an unusable one is skipped and that axis keeps its present
  // zoom, while the other is still applied.
  if (UsableZoom(f.ZoomX)) SetZoomX(f.ZoomX);
  if (UsableZoom(f.ZoomY)) SetZoomY(f.ZoomY);
  SetViewX(f.ViewX);
  SetViewY(f.ViewY);
  SetZoomFilter(f.ZoomFilter);
  SetBackgroundStyle(f.BackgroundStyle);
  SetDisplayGrid(f.DisplayGrid);
  // These three go straight into the fields; Update reads them when it decides on an automatic
  // zoom.
  fAutoFit = f.AutoFit;
  fAutoStretch = f.AutoStretch;
  fAutoShrink = f.AutoShrink;
  SetSelectionOptions(FromBits<TKQSelectionOptionsItem, 16>(f.SelectionOptions));
  SetMouseInteract(FromBits<TKQMouseInteractItems, 16>(f.MouseInteract));
  SetScrollBarsAlwaysVisible(f.ScrollBarsAlwaysVisible);
  SetEnableAlphaChannel(f.EnableAlphaChannel);
  SetScrollBars(f.ScrollBars);
  ApplySelectionRecord(sel, TKQRSOptions{kqrsMoveToAdapt});
  UnLockPaint();
}

void TPictrelView::LoadState(const std::string& FileName) {
  TKQServiceOperation operation;
  // Others may read the file meanwhile but not write to it, so the state can't change halfway
  // through loading.
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadState(f);
}

void TPictrelView::ResetState() {
  // Playback stops first, or its timer could load the next frame into the blanked viewer.
  SetPlaying(false);
  DeSelect();
  LayersClear();
  Blank();
  GetIO()->Params().SetDefaultParams();
  SetZoom(100);
  SetViewX(0);
  SetViewY(0);
  SetImageHorizAlignment(kqhCenter);
  SetImageVertAlignment(kqvCenter);
  // The histories are cleared after the image is blanked, so neither the old picture nor the
  // blanking itself can be brought back by undo.
  GetProc()->ClearAllUndo();
  GetProc()->ClearAllRedo();
  if (!fLegacyBitmap && fKQBitmap) fKQBitmap->SetLocation(kqMemory);
  Update();
}
