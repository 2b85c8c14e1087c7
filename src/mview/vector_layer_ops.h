#pragma once

// What the thumbnail viewer reads of a vector-object layer to build a
// morphing sequence. The vector layer sits beside this folder, not below
// it, so the library installs the table at start-up; until then (and for
// a viewer that is no vector layer) there is nothing to read.

#include <cstdint>

#include "core/bitmap.h"
#include "platform/graphics.h"

class TPictrelView;

struct TKQVectorLayerOps {
  // The number of objects of the layer; 0 for a viewer that is no layer.
  int32_t (*ObjectsCount)(TPictrelView* Layer);
  // The rectangle of the object at place idx of the drawing order.
  TRect (*ObjectRect)(TPictrelView* Layer, int32_t idx);
  // The layer's bitmap (its viewer's current bitmap); may be null.
  TKQBitmap* (*LayerBitmap)(TPictrelView* Layer);
};

// Ops is kept (not copied); nullptr removes them.
void KQSetVectorLayerOps(const TKQVectorLayerOps* Ops);
const TKQVectorLayerOps* KQVectorLayerOps();
