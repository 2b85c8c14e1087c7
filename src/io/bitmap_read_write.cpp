// TKQBitmap's reads and writes of files, streams and buffers, declared in
// core/bitmap.h: they go through the input/output component, so they live
// with it.

#include <string>

#include "core/bitmap.h"
#include "io/pictrel_io.h"

// InitDefaults has to come first, because Read hands this bitmap to an input/output component.
// Read's result is dropped here, so a caller that must know about an aborted load calls Read
// itself.
TKQBitmap::TKQBitmap(const std::string& FileName, TIOParamsVals* IOParams) {
  InitDefaults();
  Read(FileName, IOParams);
}

TKQBitmap::TKQBitmap(const void* Buffer, int32_t BufferSize, int32_t Format) {
  InitDefaults();
  Read(Buffer, BufferSize, Format);
}

// The component works on its own parameter set: the caller's values are copied in before the load
// and the resulting ones copied back after it.
bool TKQBitmap::Read(const std::string& FileName, TIOParamsVals* IOParams) {
  auto io = TPictrelIO::CreateFromBitmap(this);
  if (IOParams) io->Params().Assign(*IOParams);
  io->LoadFromFile(FileName, -1);
  const bool ok = !io->Aborting();
  // Runs after an aborted load too, so IOParams may have changed even when the result is false.
  if (IOParams) IOParams->Assign(io->Params());
  return ok;
}

bool TKQBitmap::Read(TStream& Stream, int32_t FileType, TIOParamsVals* IOParams) {
  auto io = TPictrelIO::CreateFromBitmap(this);
  if (IOParams) io->Params().Assign(*IOParams);
  io->LoadFromStreamFormat(Stream, FileType);
  const bool ok = !io->Aborting();
  if (IOParams) IOParams->Assign(io->Params());
  return ok;
}

bool TKQBitmap::Read(const void* Buffer, int32_t BufferSize, int32_t FileType,
                     TIOParamsVals* IOParams) {
  auto io = TPictrelIO::CreateFromBitmap(this);
  if (IOParams) io->Params().Assign(*IOParams);
  io->LoadFromBuffer(Buffer, BufferSize, FileType);
  const bool ok = !io->Aborting();
  if (IOParams) IOParams->Assign(io->Params());
  return ok;
}

// Unlike Read, copies nothing back into IOParams.
bool TKQBitmap::Write(const std::string& FileName, TIOParamsVals* IOParams) {
  auto io = TPictrelIO::CreateFromBitmap(this);
  if (IOParams) {
    io->Params().Assign(*IOParams);
  } else {
    // Without caller parameters the sample layout follows the pixel format, e.g. kq24RGB gives 3
    // samples of 8 bits, 24 per pixel.
    TIOParamsVals& p = io->Params();
    switch (PixelFormat()) {
      case kq1g: p.SetBitsPerSample(1), p.SetSamplesPerPixel(1); break;
      case kq8p: p.SetBitsPerSample(8), p.SetSamplesPerPixel(1); break;
      // Same layout as kq8p, so the JPEG colour space is what sets grey apart.
      case kq8g:
        p.SetBitsPerSample(8), p.SetSamplesPerPixel(1);
        p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
        break;
      case kq16g: p.SetBitsPerSample(16), p.SetSamplesPerPixel(1); break;
      case kq24RGB: p.SetBitsPerSample(8), p.SetSamplesPerPixel(3); break;
      // Other pixel formats keep the component's own parameter values.
      default: break;
    }
  }
  io->SaveToFile(FileName, -1);
  return !io->Aborting();
}

// Does not derive a layout from the pixel format: without IOParams the component's parameters stay
// as created.
bool TKQBitmap::Write(TStream& Stream, int32_t FileType, TIOParamsVals* IOParams) {
  auto io = TPictrelIO::CreateFromBitmap(this);
  if (IOParams) io->Params().Assign(*IOParams);
  io->SaveToStream(Stream, FileType);
  return !io->Aborting();
}
