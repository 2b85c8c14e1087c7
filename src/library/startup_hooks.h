#pragma once

// Start-up and shut-down hooks of the units whose state is not built yet.
// Each stays an empty function in its place in the library's fixed order
// until its unit lands and takes it over.

// Anti-aliased canvas unit.
void KQCanvasUnitStartup();
void KQCanvasUnitShutdown();
// Shared definitions unit.
void KQDefsUnitStartup();
void KQDefsUnitShutdown();
// Vector layer: clipboard format, extended object classes and what the
// thumbnail viewer reads of a layer.
void KQVectInitialize();
void KQVectFinalize();
// Viewers' shared grid pen.
void InitializeViewUnit();
void FinalizeViewUnit();
// The library's own TIFF LZW coders in the settings' slots left empty.
void KQInstallLZWCoders();
// Fax decoding code trees: KQCCITTInitialize and KQCCITTFinalize of
// codecs/tiff/ccitt.h.
// Text editor's clipboard format: KQTextControlInitialize and
// KQTextControlFinalize of vector/text_format.h.
// Preset thumbnail frames: KQPresetImInitialize and KQPresetImFinalize of
// mview/preset_frames.h.
// Touch-gesture functions: the platform's gesture messages over touch input.
void KQBindGestures();
void KQUnbindGestures();
bool KQGesturesAvailable();
// JPEG 2000 library's format table.
void KQJPEG2000Finalize();
// Vision library.
// Image-conversion plug-in libraries.
void KQMiscPluginsImageMagickFinalize();
