/*
 * Connects the units to the library's start-up and shut-down, which call these hooks in a fixed
 * order. Start hooks bring a unit up and then install what other units reach through it;
 * finalizers withdraw those installations first and shut the unit down last. The vector hooks also
 * publish a table of functions through which the thumbnail viewer reads a layer without knowing
 * its class. Hooks with an empty body only keep their place in the order.
 */
#include "library/startup_hooks.h"

#include "codecs/gif/gif_lzw.h"
#include "codecs/plugins/magick_plugin.h"
#include "codecs/tiff/tiff_lzw.h"
#include "core/kq_canvas.h"
#include "core/settings.h"
#include "io/format_registry.h"
#include "mview/mview_preview.h"
#include "mview/vector_layer_ops.h"
#include "platform/gestures.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"
#include "vector/vect_preview.h"
#include "view/io_previews.h"
#include "view/pictrel_view.h"
#include "view/save_picture_dialog.h"

void KQCanvasUnitStartup() {
  KQGDIPlusUnitStartup();
}
void KQCanvasUnitShutdown() {}
void KQDefsUnitStartup() {}
void KQDefsUnitShutdown() {}
namespace {
// The thumbnail viewer's view of a vector layer; a viewer that is no layer
// holds no objects.
TPictrelVect* AsVectorLayer(TPictrelView* Layer) {
  // A null Layer gives null as well, so the three operations below answer 0, an empty rectangle or
  // null for it.
  return dynamic_cast<TPictrelVect*>(Layer);
}
// Static storage keeps the table valid for the whole time its address is registered, from
// KQVectInitialize to KQVectFinalize.
const TKQVectorLayerOps kVectorLayerOps = {[](TPictrelView* Layer) -> int32_t {
                                             TPictrelVect* v = AsVectorLayer(Layer);
                                             return v ? v->ObjectsCount() : 0;
                                           },
                                           [](TPictrelView* Layer, int32_t idx) -> TRect {
                                             TPictrelVect* v = AsVectorLayer(Layer);
                                             return v ? v->GetObjRect(v->GetObjFromIndex(idx))
                                                      : TRect{};
                                           },
                                           [](TPictrelView* Layer) -> TKQBitmap* {
                                             TPictrelVect* v = AsVectorLayer(Layer);
                                             return v ? v->KQBitmap() : nullptr;
                                           }};
}  // namespace

void KQVectInitialize() {
  KQVectUnitStartup();
  KQSetVectorLayerOps(&kVectorLayerOps);
}
void KQVectFinalize() {
  // Withdrawn before the unit goes down, so the viewer cannot reach vector layers through the
  // table during the shutdown.
  KQSetVectorLayerOps(nullptr);
  KQVectUnitShutdown();
}
void InitializeViewUnit() {
  KQViewUnitStartup();
  KQInstallPictureDialogRunner();
  KQInstallSaveParamsDialog();
  KQInstallVectPreviewMaker();
  KQInstallFramePreviewMaker();
}
void FinalizeViewUnit() {
  // The removals mirror InitializeViewUnit in reverse; a new installer there needs its removal at
  // the matching place here.
  KQRemoveFramePreviewMaker();
  KQRemoveVectPreviewMaker();
  KQRemoveSaveParamsDialog();
  KQRemovePictureDialogRunner();
  KQViewUnitShutdown();
}
void KQInstallLZWCoders() {
  // A coder an application put in a slot before start-up stays.
  TKQPictrelGlobalSettings& settings = GlobalSettings();
  // Each slot is tested on its own, so an application may supply just a decompressor and still get
  // the library's compressor. The availability update has to follow the GIF slots, because it
  // depends on what they hold.
  if (!settings.DefTIFF_LZWDECOMPFUNC()) settings.SetDefTIFF_LZWDECOMPFUNC(KQTIFFLZWDecompress);
  if (!settings.DefTIFF_LZWCOMPFUNC()) settings.SetDefTIFF_LZWCOMPFUNC(KQTIFFLZWCompress);
  if (!settings.DefGIF_LZWDECOMPFUNC()) settings.SetDefGIF_LZWDECOMPFUNC(KQGIFLZWDecompress);
  if (!settings.DefGIF_LZWCOMPFUNC()) settings.SetDefGIF_LZWCOMPFUNC(KQGIFLZWCompress);
  // The GIF row is readable and writable only while the slots hold coders.
  UpdateGifAvailability();
}
void KQBindGestures() {
  KQSetGestureFunctionsBound(true);
}
void KQUnbindGestures() {
  KQSetGestureFunctionsBound(false);
}
bool KQGesturesAvailable() {
  return KQGestureFunctionsBound();
}
void KQJPEG2000Finalize() {}
void KQMiscPluginsImageMagickFinalize() {
  TKQMiscPluginsImageMagick::Finalize();
}
