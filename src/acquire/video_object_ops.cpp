/*
 * Connects the input/output component to the concrete capture classes through a table of
 * captureless lambdas, so that it can create, drive and free a video graph or a media reader
 * through the table alone. KQSetVideoObjectOps receives the whole table in one call.
 */
#include "acquire/video_object_ops.h"

#include "acquire/media_reader.h"
#include "acquire/video_graph.h"
#include "io/video_object_ops.h"

void KQInstallVideoObjectOps() {
  // An object made by a Create entry belongs to the caller and must go back through the matching
  // Free entry, which deletes it.
  KQSetVideoObjectOps({
      .CreateDShow = [] { return new TKQDirectShow(); },
      .FreeDShow = [](TKQDirectShow* g) { delete g; },
      .DShowNotifyWindow = [](TKQDirectShow* g) { return g->NotifyWindow(); },
      .SetDShowNotifyWindow =
          [](TKQDirectShow* g, HWND w, int32_t frameMessage, int32_t eventMessage) {
            g->SetNotifyWindow(w, frameMessage, eventMessage);
          },
      .DShowRendersVideo =
          [](TKQDirectShow* g) { return g->RenderVideo() && g->State() == gsRunning; },
      .GetVideoRenderNativeSize = [](TKQDirectShow* g, int32_t& w,
                                     int32_t& h) { g->GetVideoRenderNativeSize(w, h); },
      .SetVideoRenderRect = [](TKQDirectShow* g, const TRect& src,
                               const TRect& dst) { g->SetVideoRenderRect(src, dst); },
      .RepaintVideo = [](TKQDirectShow* g, HWND w, TCanvas* dc) { g->RepaintVideo(w, dc); },
      .CreateMediaReader = [] { return new TKQMediaFoundationSourceReader(); },
      .FreeMediaReader = [](TKQMediaFoundationSourceReader* r) { delete r; },
      .PushMediaReaderWindowReceiver =
          [](TKQMediaFoundationSourceReader* r, HWND w, uint32_t message) {
            // The receiver is handed over in a shared_ptr, so the caller has nothing to free.
            r->PushNotifyReceiver(
                std::make_shared<TKQMediaFoundationReaderWindowNotifyReceiver>(w, message));
          },
      .ClearMediaReaderReceivers =
          [](TKQMediaFoundationSourceReader* r) { r->ClearNotifyReceivers(); },
  });
}
