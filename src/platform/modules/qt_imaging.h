#pragma once

// Part of libkq_qt.so's interface (qt_module.h): The imaging component's containers read and
// written through Qt's image readers and writers. Plain arguments and virtual functions only: the
// module reaches nothing of the library by name.

#include <cstddef>
#include <cstdint>

#include "platform/modules/qt_module.h"

// Where an encoder's bytes go; the library implements it.
class TKQQtByteSink {
 public:
  virtual void Write(const uint8_t* Data, size_t Size) = 0;

 protected:
  ~TKQQtByteSink() = default;
};

// Containers by the library's file type numbers: TIFF 1, GIF 2, JPEG 3, BMP 5, ICO 6, PNG 8.
// Works without an application, on any thread.
class TKQQtImaging {
 public:
  // Whether Qt has a reader (writer) for the container type.
  virtual bool CanRead(int32_t FileType) = 0;
  virtual bool CanWrite(int32_t FileType) = 0;
  // Frame Index of the container's Size bytes at Data, in the component format closest to what
  // Qt decoded (Frames: how many the container holds); release it with ReleaseFrame. False when
  // Qt has no reader for the type or cannot read that frame.
  virtual bool ReadFrame(const uint8_t* Data, size_t Size, int32_t FileType, uint32_t Index,
                         TKQQtDecodedFrame* Out) = 0;
  virtual void ReleaseFrame(TKQQtDecodedFrame* Frame) = 0;
  // Rows of Format (BlackWhite, Gray8, Gray16, BGR24, BGRA32 or RGB48) as a new container into
  // Out. Quality 0..1, below 0 the writer's own; Compression -1 the writer's own, else the
  // writer's compression setting (TIFF: 0 none, 1 LZW). False for other formats and when the
  // writer fails; Out gets the bytes only when it succeeded.
  virtual bool Write(int32_t FileType, const TKQPixelFormatGUID* Format, uint32_t Width,
                     uint32_t Height, double DpiX, double DpiY, const uint8_t* Rows,
                     uint32_t Stride, double Quality, int32_t Compression, TKQQtByteSink* Out) = 0;

 protected:
  ~TKQQtImaging() = default;
};
