#pragma once

// Loading a layered document into the layers of the attached viewer. The
// viewer sits above this layer and hands its loader over at start-up;
// without one the document's merged image is loaded as for any component.

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
class TKQViewLink;

using TKQLayeredLoad = void (*)(TKQViewLink& View, TStream& Stream, TKQBitmap& Bitmap,
                                TIOParamsVals& Params, TProgressRec& Progress);

void KQSetPSDLayerLoad(TKQLayeredLoad Load);
TKQLayeredLoad KQPSDLayerLoad();
// A Photoshop save from a single-image viewer's layers (with their merged
// image); Bitmap is the component's, written alone when the view has none.
using TKQLayeredSave = void (*)(TKQViewLink& View, TStream& Stream, TKQBitmap& Bitmap,
                                TIOParamsVals& Params, TProgressRec& Progress);
void KQSetPSDLayerSave(TKQLayeredSave Save);
TKQLayeredSave KQPSDLayerSave();

// Vector-object (KQV) and layers-and-objects (ALL) documents: loaded into the
// attached viewer when it holds vector objects (IntoView set), otherwise
// (unless ViewOnly) drawn into Bitmap. The vector layer hands the loader over
// at start-up; false refuses the document.
using TKQObjectsLoad = bool (*)(TKQViewLink* View, TStream& Stream, int32_t FileType, bool ViewOnly,
                                TKQBitmap& Bitmap, bool& IntoView);

void KQSetObjectsLoad(TKQObjectsLoad Load);
TKQObjectsLoad KQObjectsLoad();
