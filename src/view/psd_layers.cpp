#include "view/psd_layers.h"

#include <cstring>
#include <memory>

#include "codecs/psd/psd_codec.h"
#include "core/bitmap.h"
#include "io/params.h"
#include "view/layers.h"
#include "view/pictrel_view.h"

void KQLoadPSDLayers(TKQViewLink& View, TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress) {
  auto* view = dynamic_cast<TPictrelView*>(&View);
  if (!view) {
    KQReadPSDStream(Stream, &Bitmap, Params, Progress, false);
    return;
  }
  bool useLayer0 = Params.PSD_ReplaceLayers();
  if (useLayer0) view->LayersClear();
  TKQPSDLayers read;
  KQDecodePSD(Stream, &Bitmap, Params, Progress, true, &read);
  if (read.empty()) return;
  // Layers added here start as 1 x 1 pixels until the layer read replaces them.
  const auto nextTarget = [&]() -> TKQLayer* {
    if (useLayer0) {
      useLayer0 = false;
      return view->Layers(0);
    }
    return view->Layers(view->LayersAdd(1, 1, kq24RGB, 0, 0));
  };
  if (read[0].PosX != 0 || read[0].PosY != 0) {
    TKQLayer* background = nextTarget();
    background->SetDefaults();
    background->Bitmap->Allocate(Params.Width(), Params.Height(), kq24RGB);
    TKQBitmap* alpha = background->Bitmap->AlphaChannel();
    for (int32_t y = 0; y < alpha->Height(); ++y)
      std::memset(alpha->GetScanline(y), 0, static_cast<size_t>(alpha->Width()));
    alpha->SetFull(false);
    background->Locked = true;
  }
  for (TKQPSDLayer& l : read) {
    TKQLayer* target = nextTarget();
    target->Bitmap->Assign(l.Bitmap.get());
    target->PosX = l.PosX;
    target->PosY = l.PosY;
    target->Opacity = l.Opacity;
    target->Name = l.Name;
    target->Visible = l.Visible;
    target->Cropped = l.Cropped;
    target->IsMask = l.IsMask;
  }
}

void KQSavePSDLayers(TKQViewLink& View, TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress) {
  auto* view = dynamic_cast<TPictrelView*>(&View);
  if (!view || view->LayersCount() == 0) {
    KQWritePSDStream(Stream, &Bitmap, Params, Progress);
    return;
  }
  // A layer, or the merged picture, that cannot be had whole (a row its
  // store cannot give, no room) would be written short or empty and the
  // save reported done: the save fails before anything is written.
  const auto refuse = [&Progress] {
    if (Progress.Aborting) *Progress.Aborting = true;
  };
  // The layers as the merged picture will draw them: the current picture
  // stored into its layer, and sizes synchronised where the view does so.
  view->SyncLayers();
  TKQPSDLayers layers;
  for (int32_t i = 0; i < view->LayersCount(); ++i) {
    const TKQLayer* source = view->Layers(i);
    TKQPSDLayer l;
    l.Bitmap = std::make_unique<TKQBitmap>();
    if (!l.Bitmap->AssignWhole(source->Bitmap)) return refuse();
    l.PosX = source->PosX;
    l.PosY = source->PosY;
    l.Opacity = source->Opacity;
    l.Name = source->Name;
    l.Visible = source->Visible;
    l.Cropped = source->Cropped;
    l.IsMask = source->IsMask;
    l.Width = source->Width();
    l.Height = source->Height();
    l.UseResampleFilter = source->UseResampleFilter;
    l.ResampleFilter = source->ResampleFilter;
    layers.push_back(std::move(l));
  }
  TKQBitmap merged;
  if (!view->LayersDrawTo(&merged) || merged.IsEmpty()) return refuse();
  const TKQPixelFormat format = view->Layers(0)->Bitmap->PixelFormat();
  if (merged.PixelFormat() != format) merged.SetPixelFormat(format);
  if (merged.PixelFormat() != format) return refuse();
  KQEncodePSD(Stream, Params, Progress, &merged, layers);
}
