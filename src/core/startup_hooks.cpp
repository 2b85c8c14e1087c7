/*
 * Gives the startup and shutdown hooks empty bodies, so calling them in any order or more than
 * once changes nothing, and answers false when asked whether gestures are available.
 */
#include "core/startup_hooks.h"

void KQCanvasUnitStartup() {}
void KQCanvasUnitShutdown() {}
void KQDefsUnitStartup() {}
void KQDefsUnitShutdown() {}
void KQVectInitialize() {}
void KQVectFinalize() {}
void InitializeViewUnit() {}
void FinalizeViewUnit() {}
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
