#pragma once

// Dragging with the mouse, as the framework does it (the control side is
// TControl::BeginDrag, Dragging and EndDrag in controls.h).
//
// One drag runs at a time. From BeginDrag the source holds the mouse
// capture and the drag takes the source's mouse messages: a drag armed
// with a threshold starts once the cursor moved more than that many pixels
// (in x or in y) from where it was armed, and a release before that ends
// it without a drop (the release then reaches the control as usual). A
// started drag asks the control under the cursor, found among the controls
// of the source's top-level window, whether it takes the drop (DragOver:
// dsDragEnter, dsDragMove, dsDragLeave); the release drops it there
// (EndDrag(true)); Escape ends it without a drop. User-interface thread only.

class TControl;

constexpr int KQ_DRAG_THRESHOLD = 5;

// The source of the drag that runs, or null.
TControl* KQDragSource();
// The control the running drag is over, or null (also before it started).
TControl* KQDragTarget();
