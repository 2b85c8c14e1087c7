#pragma once

// The interface of libkq_raw.so, the module that holds the raw decoding
// library. That library and the ones under it run their own start-up code
// and take tens of milliseconds to map, so only a program that reads a raw
// file maps them, through platform/raw_decoder.cpp.

#include <cstdint>

extern "C" {

// The file, read through the caller's stream. Positions count from the
// file's start. The functions never raise: a failed read answers 0.
struct KQRawInput {
  void* Context;
  int64_t Size;
  int64_t (*Read)(void* Context, void* Buffer, int64_t Count);  // bytes read
  void (*Seek)(void* Context, int64_t Position);
  int64_t (*Tell)(void* Context);
};

// Settings taken before identification.
struct KQRawOptions {
  int32_t HalfSize, FourColorRGB, UseAutoWB, UseCameraWB;
  // The decoder's loops stop once *Aborting is true (nullptr: never).
  const bool* Aborting;
};

// What identification tells of the file.
struct KQRawInfo {
  char Make[64], Model[64], Model2[64];
  int32_t RawWidth, RawHeight;  // the sensor's stored size
  int32_t Width, Height;        // the visible size
  double PixelAspect;
  uint32_t Filters;  // the colour-filter pattern, 0 without a mosaic
};

// The developed image: linear RGB and a fourth value per pixel, rows
// top-down; the pixels belong to the decoder until it is closed. The
// pattern and aspect are those left after development.
struct KQRawImage {
  int32_t Width, Height;
  uint16_t (*Pixels)[4];
  int32_t Layout45;  // the sensor's 45-degree layout, still to un-rotate
  uint32_t Filters;
  double PixelAspect;
};

// A decoder state for the file, or nullptr when the decoder does not
// identify it. Options nullptr keeps the decoder's defaults.
void* KQModuleRawOpen(const KQRawInput* Input, const KQRawOptions* Options, KQRawInfo* Info);
// Unpacks and develops the identified file, the camera's red and blue
// multipliers scaled by RedScale and BlueScale (1 leaves them); 0 when the
// decoder fails.
int KQModuleRawDevelop(void* Decoder, double RedScale, double BlueScale, KQRawImage* Image);
// Frees the decoder state and its image (nullptr is ignored).
void KQModuleRawClose(void* Decoder);
}
