#pragma once

// The palette and dither choices of the general pixel-format conversion
// (TPictrelProc::ConvertTo with a pixel format, KQConvertFormat).

enum TKQPaletteType : int {
  kqptMedianCut,
  kqptFixedBW,
  kqptFixedHalftone8,
  kqptFixedHalftone27,
  kqptFixedHalftone64,
  kqptFixedHalftone125,
  kqptFixedHalftone216,
  kqptFixedHalftone252,
  kqptFixedHalftone256,
  kqptFixedGray4,
  kqptFixedGray16,
  kqptFixedGray256,
};
enum TKQDitherType : int {
  kqdtSolid,
  kqdtOrdered4x4,
  kqdtOrdered8x8,
  kqdtOrdered16x16,
  kqdtSpiral4x4,
  kqdtSpiral8x8,
  kqdtDualSpiral4x4,
  kqdtDualSpiral8x8,
  kqdtErrorDiffusion,
};
