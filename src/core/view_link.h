#pragma once

// What the input/output component needs of a viewer it is attached to: the
// viewer's bitmaps, its refresh, its resolution and background, its window
// for the messages that carry progress and the end of work from background
// threads, and the bitmap-change listeners through which the component
// follows the viewer's current bitmap and hears of its destruction.
//
// Viewers implement it; the component never owns the viewer.

#include <cstdint>
#include <functional>
#include <string>

#include "base/export.h"
#include "platform/graphics.h"
#include "platform/messages.h"
#include "platform/object.h"

class TBitmap;
class TComponent;
class TKQBitmap;
class TStream;

// Messages posted to an attached viewer's window from background threads.
constexpr uint32_t KQ_WM_UPDATE = 8024;    // the viewer calls its Update
constexpr uint32_t KQ_WM_PROGRESS = 8027;  // wParam = percentage; the viewer's OnProgress
constexpr uint32_t KQ_WM_FINISH = 8028;    // the viewer's OnFinishWork

// (Sender, Destroying): the viewer replaced its current bitmap, or is being destroyed.
using TKQBitmapChangeEvent = std::function<void(TObject* Sender, bool Destroying)>;

class KQ_API TKQViewLink {
 public:
  virtual ~TKQViewLink() = default;

  // The viewer as a component, for removal notifications.
  virtual TComponent* ViewComponent() = 0;
  // Answers a handle for RemoveBitmapChangeEvent. The viewer calls the
  // listener whenever it replaces its current bitmap and once, with
  // Destroying true, when it is destroyed.
  virtual void* RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) = 0;
  // Unknown or null handles are ignored.
  virtual void RemoveBitmapChangeEvent(void* Handle) = 0;

  // The current bitmap; the framework bitmap when the viewer keeps one, else nullptr.
  virtual TKQBitmap* GetKQBitmap() = 0;
  virtual TBitmap* GetBitmap() = 0;

  // Recomputes the view after the image changed and repaints.
  virtual void Update() = 0;
  // The image content changed.
  virtual void ImageChange() = 0;

  virtual TColor Background() const = 0;
  virtual void SetBackground(TColor Value) = 0;

  // A single-image viewer (takes resolutions from the parameters); the
  // multi-image viewer is not one.
  virtual bool IsPictrelView() const = 0;
  virtual bool IsMultiView() const = 0;
  // The viewer's own input/output component (created on first use), for
  // operations that save the current image with the viewer's parameters;
  // nullptr when the viewer has none.
  virtual TObject* IOComponent() { return nullptr; }
  virtual int32_t DPIX() const = 0;
  virtual int32_t DPIY() const = 0;
  virtual void SetDPIX(int32_t Value) = 0;
  virtual void SetDPIY(int32_t Value) = 0;
  // Ignores 0.
  virtual void SetDPI(int32_t X, int32_t Y) = 0;
  virtual void LockUpdate() = 0;
  // One lock less, without refreshing.
  virtual void UnLockUpdateEx() = 0;
  // One lock less, then a refresh when none is left.
  virtual void UnLockUpdate() = 0;

  // Whether the viewer sits in a parent control (only then can it show anything).
  virtual bool HasParent() const = 0;
  virtual bool HandleAllocated() const = 0;
  // Creates the window when needed; user-interface thread only.
  virtual void HandleNeeded() = 0;
  // The window, 0 while none exists.
  virtual HWND Handle() const = 0;

  // ------------------------------------------------------------ layers
  // Whether the viewer keeps layers and reads and writes the layers stream
  // ("PICTRELLAYERS", the content of layer files); viewers without layers
  // keep these defaults.
  virtual bool KeepsLayers() const { return false; }
  // CompressionFormat: -1 deflated raw dumps, -2 raw dumps, else the file
  // type of the layer images. Stream errors propagate.
  virtual void LayersSaveToStream(TStream&, int32_t /*CompressionFormat*/) {}
  // Replaces every layer by those of the stream; false, layers untouched,
  // for a stream that is not a valid layers stream.
  virtual bool LayersLoadFromStream(TStream&) { return false; }
};
