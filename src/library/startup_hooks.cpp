#include "library/startup_hooks.h"

#include "core/kq_canvas.h"
#include "view/pictrel_view.h"

void KQCanvasUnitStartup() { KQGDIPlusUnitStartup(); }
void KQCanvasUnitShutdown() {}
void KQDefsUnitStartup() {}
void KQDefsUnitShutdown() {}
void KQVectInitialize() {}
void KQVectFinalize() {}
void InitializeViewUnit() { KQViewUnitStartup(); }
void FinalizeViewUnit() { KQViewUnitShutdown(); }
void KQCCITTInitialize() {}
void KQCCITTFinalize() {}
void KQTextControlInitialize() {}
void KQTextControlFinalize() {}
void KQPresetImInitialize() {}
void KQPresetImFinalize() {}
void KQBindGestures() {}
void KQUnbindGestures() {}
bool KQGesturesAvailable() {
  return false;
}
void KQJPEG2000Finalize() {}
void SightraUnloadSecondary() {}
void SightraUnload() {}
void KQMiscPluginsImageMagickFinalize() {}
