#pragma once

// Types of the single-image viewer shared by its parts and by the code
// that extends it (vector layer, dialogs).

#include <cstdint>
#include <functional>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/graphics.h"
#include "platform/keys.h"
#include "platform/object.h"

// Why Update runs; it resets to kqurDefault when it ends.
enum TKQUpdateReason : int {
  kqurDefault,
  kqurScrolled,
  kqurZoomed,
  kqurSelectionChanged,
  kqurComponentStuffChanged,
};

enum TKQHAlign : int { kqhLeft, kqhCenter, kqhRight };
enum TKQVAlign : int { kqvTop, kqvCenter, kqvBottom };

enum TKQGrip : int {
  kqNone,
  kqTopLeft,
  kqTopRight,
  kqBottomRight,
  kqBottomLeft,
  kqLeftSide,
  kqRightSide,
  kqTopSide,
  kqBottomSide,
  kqRotationCenter,
};

// Soft shadow options: around the thumbnail viewer's cells and the vector
// layer's objects.
struct KQ_API TKQVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 3;
  int32_t OffsetY = 3;
  int32_t Intensity = 100;
  TColor ShadowColor = 0;
};

enum TKQGripShape : int { kqgsBox, kqgsCircle };

// Paragraph alignment of texts and memos.
enum TKQAlignment : int { kqjLeft, kqjRight, kqjCenter, kqjJustify };

enum TKQLayerEvent : int {
  kqlSelected,
  kqlMoved,
  kqlResized,
  kqlMoving,
  kqlResizing,
  kqlRotating,
  kqlRotated,
  kqlBeginResizing,
  kqlBeginMoving,
};

// Bit n of the 16-bit set is item n.
enum TKQMouseInteractItems : int {
  miZoom,
  miScroll,
  miSelect,
  miSelectPolygon,
  miSelectCircle,
  miSelectZoom,
  miSelectMagicWand,
  miSelectLasso,
  miMoveLayers,
  miResizeLayers,
  miRotateLayers,
  miMovingScroll,
};
using TKQMouseInteract = TKQSet<TKQMouseInteractItems, 16>;

enum TKQSelectionOptionsItem : int {
  kqsoAnimated,
  kqsoSizeable,
  kqsoMoveable,
  kqsoFilled,
  kqsoCutBorders,
  kqsoMarkOuter,
  kqsoCanScroll,
  kqsoSelectTranspLayers,
  kqsoRightButtonSelectLayers,
  kqsoRightButtonTerminatePolySelect,
  kqsoDisableOneClickDeselect,
  kqsoDisableNewSelection,
  kqsoShowCenter,
  kqsoAutoTerminatePolySelect,
};
using TKQSelectionOptions = TKQSet<TKQSelectionOptionsItem, 16>;

enum TKQMagicWandMode : int { kqwInclusive, kqwExclusive, kqwGlobal };
enum TKQWallPaperStyle : int { kqwoNormal, kqwoStretch, kqwoTile };
enum TKQSoftCropMode : int { kqsfNone, kqsfAlphaBlend, kqsfGrid, kqsfAdd };
// When resizing a layer by a grip keeps its aspect ratio.
enum TKQLayersResizeAspectRatio : int { kqarNever, kqarAlways, kqarALTKey, kqarAlwaysOnCornerGrip };
constexpr TKQLayersResizeAspectRatio kqarDisabled = kqarNever;

// Change: 0 view position, 1 zoom (, 2 zoom about to change: ViewChanging).
using TViewChangeEvent = std::function<void(TObject* Sender, int32_t Change)>;
using TViewChangingEvent = std::function<void(TObject* Sender, int32_t Change, double NewValue)>;
using TKQZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TKQLayerNotify = std::function<void(TObject* Sender, int32_t layer, TKQLayerEvent event)>;
using TKQMouseInResizingGripEvent = std::function<void(TObject* Sender, TKQGrip Grip)>;
using TKQSetCursorEvent = std::function<void(TObject* Sender, int32_t& Cursor)>;
using TKQSpecialKeyEvent =
    std::function<void(TObject* Sender, uint16_t CharCode, TShiftState Shift, bool& Handled)>;
using TKQVirtualKeyEvent =
    std::function<void(TObject* Sender, uint32_t VirtualKey, uint32_t KeyData, bool KeyDown)>;
using TKQFinishSmoothTaskEvent = std::function<void(TObject* Sender, int32_t Task)>;

// The viewer's 37 cursors: numbers 1778..1814 and their resource names.
constexpr int32_t kKQFirstViewCursor = 1778;
constexpr int32_t kKQViewCursorCount = 37;
constexpr int32_t kKQDefaultViewCursor = 1785;  // "CROCE3"
extern KQ_API const char* const kKQViewCursorNames[kKQViewCursorCount];
