#pragma once

// The imaging component's containers other than HD Photo, through the image
// readers and writers of the windowing module (libkq_qt.so, loaded on the
// first call; without it none is there). Inside the platform layer only.

#include <cstdint>
#include <vector>

#include "platform/imaging_component.h"

// One decoded frame and what the container says of it.
struct TKQQtFrame {
  uint32_t Frames = 0;
  uint32_t Width = 0, Height = 0;
  double DpiX = 0, DpiY = 0;
  TKQPixelFormatGUID Format{};
  std::vector<uint32_t> Palette;  // 0xAARRGGBB
  std::vector<uint8_t> Pixels;
  uint32_t Stride = 0;
};

// Frame Index of the container; false when there is no reader for the type
// or it cannot read that frame.
bool KQQtReadFrame(const std::vector<uint8_t>& Bytes, int32_t FileType, uint32_t Index,
                   TKQQtFrame& Frame);
bool KQQtCanEncode(int32_t FileType);
// Whether the module is there (loading it); its reason when it is not.
bool KQQtAvailable();
bool KQQtEncode(int32_t FileType, const TKQImagingOptions& Options,
                const TKQPixelFormatGUID& Format, uint32_t Width, uint32_t Height, double DpiX,
                double DpiY, const uint8_t* Rows, uint32_t Stride, std::vector<uint8_t>& Out);
