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
