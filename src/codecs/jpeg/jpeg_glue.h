#pragma once

// The glue between the JPEG library and the codec, private to src/codecs/jpeg:
// the error manager (errors longjmp back to the codec, never unwind through
// the library's frames), the stream source and destination managers, and
// the guarded call that turns a library error into a return value.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/jpeg_library.h"
#include "platform/stream.h"

// The codec drives the 6b interface and decodes straight into blue, green,
// red rows through the library's extended colour spaces.
#if JPEG_LIB_VERSION != 62
#error "the JPEG codec needs the libjpeg 6b interface (JPEG_LIB_VERSION 62)"
#endif
#ifndef JCS_EXTENSIONS
#error "the JPEG codec needs JCS_EXT_BGR (libjpeg-turbo)"
#endif

namespace kqjpeg {

// The library's error manager followed by the codec's own fields.
struct TKQJpegErrorMgr {
  jpeg_error_mgr pub;
  bool* AbortFlag;  // the caller's abort flag, or nullptr when detached
  jmp_buf Jump;
  bool Armed;  // a guarded call is running: errors may jump
  int32_t LastError;
};

// A new error manager (all handlers the codec's own) attached to AbortFlag.
void KQJpegInitErrorMgr(TKQJpegErrorMgr& Err, bool* AbortFlag);

// Made with new and no parentheses: the buffer is filled before it is read,
// and zeroing its 64 KB would touch 16 fresh pages for a tiny picture.
struct TKQJpegSourceMgr {
  jpeg_source_mgr pub{};
  TStream* Stream = nullptr;
  bool StartOfFile = false;
  bool* AbortFlag = nullptr;
  // The buffer holds the end-of-image marker put there at the stream's end,
  // not bytes of the stream.
  bool Padded = false;
  JOCTET Buffer[65536];
};

// After the decompressor has finished: the stream back to just after the
// bytes it used, where whatever follows the image begins.
void KQJpegReturnUnreadInput(j_decompress_ptr Decompressor);

// Made as the source record is: its buffer is written before it is read.
struct TKQJpegDestMgr {
  jpeg_destination_mgr pub{};
  TStream* Stream = nullptr;
  bool* AbortFlag = nullptr;
  JOCTET Buffer[65536];
};

// The source record is allocated on the first call for this decompressor and
// reused (counters reset) on later calls; the caller frees it.
void KQJpegSetSource(j_decompress_ptr Decompressor, TKQJpegSourceMgr*& Source, TStream& Stream,
                     bool* AbortFlag);
void KQJpegSetDest(j_compress_ptr Compressor, TKQJpegDestMgr*& Dest, TStream& Stream,
                   bool* AbortFlag);

// Runs Fn(Ctx) so that a library error returns false instead of jumping
// anywhere else. Fn must hold no object with a destructor of its own.
bool KQJpegGuarded(TKQJpegErrorMgr& Err, void (*Fn)(void*), void* Ctx);

// Guarded conveniences for the calls the codec makes.
template <class F>
bool KQJpegRun(TKQJpegErrorMgr& Err, F& Fn) {
  return KQJpegGuarded(
      Err, [](void* c) { (*static_cast<F*>(c))(); }, &Fn);
}

}  // namespace kqjpeg
