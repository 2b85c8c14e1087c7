#pragma once

// A Photoshop document's layers into a single-image viewer: the component's
// PSD load with PSD_LoadLayers calls this through its layer-load hook.

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
class TKQViewLink;

// With PSD_ReplaceLayers the viewer's layers are cleared first and the
// first layer read replaces layer 0; otherwise every layer read is added.
// A document whose first layer is offset gets a locked, transparent
// background of the document's size below its layers. A view that is no
// single-image viewer gets the merged image in Bitmap.
void KQLoadPSDLayers(TKQViewLink& View, TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress);

// A Photoshop document from a single-image viewer's layers: the merged image
// of all layers (in layer 0's pixel format) and every layer at its position
// and displayed size. A view that is no single-image viewer writes Bitmap.
void KQSavePSDLayers(TKQViewLink& View, TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress);
