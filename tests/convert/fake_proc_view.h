/*
 * Plays the viewer's side of the link so that tests can drive a processing component without a
 * window. The test changes layers, mask and public flags directly, and the component reads them
 * back through the overridden methods. Registered listeners hear of a layer switch with false and
 * of destruction with true. The link methods that pass through Touch() feed the shared late-call
 * counter once the view is marked dead.
 */
#pragma once

// A viewer stand-in for the processing component: one layer bitmap per
// layer, a selection mask, listeners, and a record of the calls it gets -
// including calls that arrive after it was destroyed.

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/component.h"
#include "platform/stream.h"
#include "proc/proc_view_link.h"

// Counts calls that reach a FakeProcView after its destructor ran.
inline int& CallsAfterDeath() {
  // The count lives outside the view, and the inline function gives one instance to the whole
  // program.
  static int n = 0;
  return n;
}

// layers_, ids_ and opacity run in parallel by layer index and start with one entry, so adding or
// removing a layer must change all three. The view has no owner component; whoever creates it
// deletes it.
class FakeProcView : public TComponent, public TKQProcViewLink {
 public:
  FakeProcView() : TComponent(nullptr) {
    layers_.push_back(std::make_unique<TKQBitmap>(8, 6, kq24RGB));
    // The mask matches the first layer's 8 x 6 and is not resized when layers change.
    mask_.AllocateBits(8, 6, 1);
  }
  ~FakeProcView() override {
    BeginDestroy();
    // Iterates over a copy because a listener may unregister itself during the call, which would
    // invalidate the iterator.
    auto listeners = listeners_;
    for (auto& [h, l] : listeners) l(this, true);
    // Set after the listeners have run, so their calls back into the view still count as made on a
    // living one.
    dead_ = true;
  }

  // ------------------------------------------------------------ TKQViewLink
  TComponent* ViewComponent() override { return Touch() ? this : nullptr; }
  void* RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) override {
    Touch();
    // Handles are counter values starting at 1, so they are never null and not reused after
    // removal; they point to nothing.
    void* h = reinterpret_cast<void*>(++next_);
    listeners_[h] = std::move(Listener);
    return h;
  }
  void RemoveBitmapChangeEvent(void* Handle) override {
    Touch();
    listeners_.erase(Handle);
  }
  TKQBitmap* GetKQBitmap() override { return Touch() ? layers_[current_].get() : nullptr; }
  TBitmap* GetBitmap() override { return nullptr; }
  void Update() override {
    Touch();
    ++updates;
  }
  void ImageChange() override { Touch(); }
  TColor Background() const override { return background; }
  void SetBackground(TColor v) override { background = v; }
  bool IsPictrelView() const override { return true; }
  bool IsMultiView() const override { return false; }
  // The two resolutions differ, so mixing up the axes gives a wrong number.
  int32_t DPIX() const override { return 96; }
  int32_t DPIY() const override { return 72; }
  void SetDPIX(int32_t) override {}
  void SetDPIY(int32_t) override {}
  void SetDPI(int32_t, int32_t) override {}
  void LockUpdate() override {}
  void UnLockUpdateEx() override {}
  void UnLockUpdate() override {}
  bool HasParent() const override { return false; }
  bool HandleAllocated() const override { return false; }
  void HandleNeeded() override {}
  HWND Handle() const override { return 0; }

  // ------------------------------------------------------------ selection
  TKQMask* SelectionMask() override { return &mask_; }
  bool Selected() const override { return selected; }
  const TPoint* PolySelPoints() const override { return nullptr; }
  int32_t PolySelCount() const override { return 0; }
  TKQSelectionBase SelectionBase() const override { return selectionBase; }
  int32_t XScr2Bmp(int32_t x) override { return x - 100; }
  int32_t YScr2Bmp(int32_t y) override { return y - 100; }
  void SaveSelectionToStream(TStream& s) override {
    // Just the mask's corners are stored, so any other shape comes back as a full rectangle.
    const int32_t box[4] = {mask_.X1(), mask_.Y1(), mask_.X2(), mask_.Y2()};
    s.WriteBuffer(box, sizeof box);
  }
  bool LoadSelectionFromStream(TStream& s, TKQRSOptions) override {
    int32_t box[4];
    s.ReadBuffer(box, sizeof box);
    mask_.Empty();
    if (box[0] <= box[2]) mask_.SetRectangle(box[0], box[1], box[2], box[3], 1);
    ++selectionLoads;
    return true;
  }

  // ------------------------------------------------------------ layers
  int32_t LayersCount() const override { return static_cast<int32_t>(layers_.size()); }
  int32_t LayersCurrent() const override { return current_; }
  TKQBitmap* LayerBitmap(int32_t i) override { return layers_[i].get(); }
  void LayerGUID(int32_t i, uint8_t (&g)[16]) const override {
    std::memset(g, 0, 16);
    g[0] = static_cast<uint8_t>(ids_[i]);
  }
  // Record: length, GUID, the layer's opacity byte.
  void LayerSaveInfo(int32_t i, TStream& s, bool) override {
    // The length counts itself: 4 + 16 + 1 = 21.
    const int32_t len = 21;
    uint8_t g[16];
    LayerGUID(i, g);
    s.WriteBuffer(&len, 4);
    s.WriteBuffer(g, 16);
    s.WriteBuffer(&opacity[i], 1);
  }
  void LayerLoadInfo(int32_t i, TStream& s) override {
    // Skips length and GUID unchecked; the record is applied to layer i whichever layer wrote it.
    uint8_t head[20];
    s.ReadBuffer(head, 20);
    s.ReadBuffer(&opacity[i], 1);
  }
  void LayersSaveToStream(TStream&, int32_t) override {}
  bool LayersLoadFromStream(TStream&) override { return false; }
  bool LegacyBitmap() const override { return legacy; }
  void SetLegacyBitmap(bool v) override { legacy = v; }

  // ------------------------------------------------------------ test controls
  void AddLayer(int32_t w, int32_t h) {
    layers_.push_back(std::make_unique<TKQBitmap>(w, h, kq24RGB));
    // Ids follow the position, so removing the last layer and adding another reuses its id.
    ids_.push_back(static_cast<int32_t>(ids_.size()) + 1);
    opacity.push_back(255);
  }
  // Leaves current_ alone and tells no listener; select another layer first if the last one is
  // current.
  void RemoveLastLayer() {
    layers_.pop_back();
    ids_.pop_back();
    opacity.pop_back();
  }
  void SetCurrent(int32_t i) {
    // The index changes before the listeners run, so they already get the new layer from
    // GetKQBitmap().
    current_ = i;
    auto listeners = listeners_;
    for (auto& [h, l] : listeners) l(this, false);
  }
  size_t ListenerCount() const { return listeners_.size(); }
  TKQMask& Mask() { return mask_; }

  bool selected = false;
  TKQSelectionBase selectionBase = kqsbBitmap;
  TColor background = 0;
  bool legacy = false;
  int updates = 0;
  int selectionLoads = 0;
  std::vector<uint8_t> opacity{255};

 private:
  // Returns false on a dead view, which makes the pointer getters hand out null.
  bool Touch() const {
    if (dead_) ++CallsAfterDeath();
    return !dead_;
  }
  std::vector<std::unique_ptr<TKQBitmap>> layers_;
  std::vector<int32_t> ids_{1};
  int32_t current_ = 0;
  TKQMask mask_;
  std::map<void*, TKQBitmapChangeEvent> listeners_;
  intptr_t next_ = 0;
  bool dead_ = false;
};
