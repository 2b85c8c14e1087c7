/*
 * Fills a table of operations with lambdas that capture nothing, so code holding only pointers to
 * the acquisition objects can create, link, run and free them through it. The objects travel as
 * arguments in each call. A modeless scan is the one operation with a handle: opening returns it
 * as an untyped pointer and closing takes it back. The second half registers the callbacks that
 * run in the other direction: linking on request, the two dialogs and the multi-image test.
 */
#include "acquire/acquire_object_ops.h"

#include "acquire/acquire_form.h"
#include "acquire/acquire_params.h"
#include "acquire/dcim_acquire.h"
#include "acquire/scanner_form.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_modeless.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "io/acquire_objects.h"
#include "io/params.h"
#include "platform/scanner_dialogs.h"

void KQInstallAcquireObjectOps() {
  KQSetAcquireObjectOps({
      .CreateFront = [](TComponent* o) { return new TKQAcquireParams(o); },
      .CreateTwainParams = [](TComponent* o) { return new TKQTwainParams(o); },
      .CreateDcim = [](TComponent* o) { return new TKQDcimAcquire(o); },
      .CreateWia =
          [](TComponent* o, std::function<bool(int32_t)> progress) {
            // The progress handler is stored on the object at creation, because the front's WIA
            // path passes none to the transfer.
            auto* w = new TKQWia(o);
            w->OnProgress = std::move(progress);
            return w;
          },
      .Free =
          [](TKQAcquireParams* f, TKQTwainParams* t, TKQDcimAcquire* d, TKQWia* w) {
            // The front holds plain pointers to the other three and owns none of them, so it goes
            // first. Deleting null does nothing, so an object that was not created may be passed
            // as null.
            delete f;
            delete w;
            delete d;
            delete t;
          },
      .Link =
          [](TKQAcquireParams* f, TKQTwainParams* t, TKQDcimAcquire* d, TKQWia* w) {
            f->SetAttachedTwainParams(t);
            f->SetAttachedDCIMParams(d);
            // A null WIA object is skipped, which keeps the one attached earlier. The other two
            // are assigned even when null.
            if (w) f->SetAttachedWIAParams(w);
          },
      .SetAborting =
          [](TKQAcquireParams* f, TKQDcimAcquire* d, bool v) {
            if (f) f->SetAborting(v);
            if (d) d->SetAborting(v);
          },
      .SelectSource = [](TKQAcquireParams* f,
                         TKQAcquireApis apis) { return f->SelectSource(apis); },
      .SetSource = [](TKQAcquireParams* f, TKQAcquireApi api,
                      const TKQAcquireLocation& l) { return f->SetSource(api, l); },
      .SelectedSource = [](TKQAcquireParams* f) { return f->SelectedSource(); },
      .Acquire =
          [](TKQAcquireParams* f, TKQBitmap* b, TIOParamsVals* p, TKQMultiCallBack onImage,
             TKQProgressEvent onProgress, bool native) {
            // The bitmap decides the mode: with one, a single image goes into it and onImage is
            // unused; without one, the multiple form hands images to onImage.
            if (b) return f->Acquire(b, p, std::move(onProgress), native);
            return f->Acquire(std::move(onImage), std::move(onProgress), native);
          },
      .OpenModeless = [](TKQTwainParams* t, TIOParamsVals* p, bool native, TWinControl* parent,
                         TKQMultiCallBack onImage, std::function<void()> onClose) -> void* {
        // Resources and error state of the previous session are cleared first, so an error read
        // afterwards belongs to this one.
        t->FreeResources();
        t->LastError = 0;
        t->LastErrorStr.clear();
        return KQTWAINAcquireOpen(t, &t->TwainShared, p, native, parent, std::move(onImage),
                                  std::move(onClose));
      },
      .CloseModeless =
          [](void* c) {
            // The pointer must be the one OpenModeless returned, since the cast cannot check it.
            pgrec g = static_cast<pgrec>(c);
            KQTWAINAcquireClose(g);
          },
  });
  // The front links its owner's objects before it touches a back end.
  KQRegisterAcquireSourceInitializer(
      [](TComponent* owner, TKQAcquireParams& front, bool includeWIA) {
        TKQAcquireObjects* objects = KQFindAcquireObjects(owner);
        // Only the front that belongs to the owner's own objects is linked. Another front created
        // with the same owner gets false and keeps what was attached to it by hand.
        if (!objects || objects->Front() != &front) return false;
        objects->Initialize(includeWIA);
        return true;
      });
  // The dialogs the scanner services show the user.
  KQSetDeviceListDialog(KQRunDeviceListForm);
  KQSetScannerDialog(KQRunScannerForm);
  KQSetTwainMultiImageOwnerTest([](TComponent* owner) {
    const TKQAcquireObjects* objects = KQFindAcquireObjects(owner);
    return objects && objects->MultiImage();
  });
}
