#pragma once

// The JPEG library (libjpeg-turbo, the 6b interface), bound on the first
// JPEG load or save: mapping and relocating it cost the start-up of every
// program, most of which never code a JPEG file. Its functions are called
// as kqlibjpeg::jpeg_...; a coder checks Jpeg().Available() first and
// fails with its abort flag (the reason in KQServiceError) when the
// library is missing.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "platform/bound_library.h"

namespace kqlibjpeg {

static_assert(JPEG_LIB_VERSION == 62, "the library's file name follows its interface version");
KQ_BOUND_LIBRARY(Jpeg, "libjpeg.so.62")

KQ_BOUND_FUNCTION(Jpeg, jpeg_std_error);
KQ_BOUND_FUNCTION(Jpeg, jpeg_CreateCompress);
KQ_BOUND_FUNCTION(Jpeg, jpeg_CreateDecompress);
KQ_BOUND_FUNCTION(Jpeg, jpeg_set_defaults);
KQ_BOUND_FUNCTION(Jpeg, jpeg_set_colorspace);
KQ_BOUND_FUNCTION(Jpeg, jpeg_set_quality);
KQ_BOUND_FUNCTION(Jpeg, jpeg_simple_progression);
KQ_BOUND_FUNCTION(Jpeg, jpeg_mem_dest);
KQ_BOUND_FUNCTION(Jpeg, jpeg_start_compress);
KQ_BOUND_FUNCTION(Jpeg, jpeg_write_marker);
KQ_BOUND_FUNCTION(Jpeg, jpeg_write_scanlines);
KQ_BOUND_FUNCTION(Jpeg, jpeg_finish_compress);
KQ_BOUND_FUNCTION(Jpeg, jpeg_save_markers);
KQ_BOUND_FUNCTION(Jpeg, jpeg_read_header);
KQ_BOUND_FUNCTION(Jpeg, jpeg_calc_output_dimensions);
KQ_BOUND_FUNCTION(Jpeg, jpeg_start_decompress);
KQ_BOUND_FUNCTION(Jpeg, jpeg_read_scanlines);
KQ_BOUND_FUNCTION(Jpeg, jpeg_finish_decompress);
KQ_BOUND_FUNCTION(Jpeg, jpeg_resync_to_restart);
KQ_BOUND_RELEASE(Jpeg, jpeg_destroy_compress);
KQ_BOUND_RELEASE(Jpeg, jpeg_destroy_decompress);

// The library's own restart resynchronisation, as the source manager's
// hook (a plain function: the hook is called from inside the library).
inline boolean ResyncToRestart(j_decompress_ptr Decompressor, int Desired) {
  return jpeg_resync_to_restart(Decompressor, Desired);
}

}  // namespace kqlibjpeg
