#pragma once

// What the JPEG 2000 reader and writer share over OpenJPEG: the library,
// bound on the first load or save, a library stream running over one of
// our streams, and owners of the library's objects so that every exit
// frees them.

#include <openjpeg.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bound_library.h"

class TStream;

// OpenJPEG is bound on the first JPEG 2000 load or save: mapping and
// relocating it cost every program's start-up, though few ever code a
// JPEG 2000 file. Its functions are called as kqopj::opj_...; the reader
// and writer check Available first and fail with the abort flag (the
// reason in KQServiceError) when it is missing.
namespace kqopj {

static_assert(OPJ_VERSION_MAJOR == 2, "the library's file name follows its major version");
KQ_BOUND_LIBRARY(OpenJpeg, "libopenjp2.so.7")

KQ_BOUND_FUNCTION(OpenJpeg, opj_create_decompress);
KQ_BOUND_FUNCTION(OpenJpeg, opj_create_compress);
KQ_BOUND_FUNCTION(OpenJpeg, opj_set_default_decoder_parameters);
KQ_BOUND_FUNCTION(OpenJpeg, opj_set_default_encoder_parameters);
KQ_BOUND_FUNCTION(OpenJpeg, opj_setup_decoder);
KQ_BOUND_FUNCTION(OpenJpeg, opj_decoder_set_strict_mode);
KQ_BOUND_FUNCTION(OpenJpeg, opj_setup_encoder);
KQ_BOUND_FUNCTION(OpenJpeg, opj_read_header);
KQ_BOUND_FUNCTION(OpenJpeg, opj_decode);
KQ_BOUND_FUNCTION(OpenJpeg, opj_end_decompress);
KQ_BOUND_FUNCTION(OpenJpeg, opj_start_compress);
KQ_BOUND_FUNCTION(OpenJpeg, opj_encode);
KQ_BOUND_FUNCTION(OpenJpeg, opj_end_compress);
KQ_BOUND_FUNCTION(OpenJpeg, opj_image_create);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_create);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_set_user_data);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_set_user_data_length);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_set_read_function);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_set_write_function);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_set_skip_function);
KQ_BOUND_FUNCTION(OpenJpeg, opj_stream_set_seek_function);
KQ_BOUND_FUNCTION(OpenJpeg, opj_set_error_handler);
KQ_BOUND_FUNCTION(OpenJpeg, opj_set_warning_handler);
KQ_BOUND_FUNCTION(OpenJpeg, opj_set_info_handler);
KQ_BOUND_FUNCTION(OpenJpeg, opj_has_thread_support);
KQ_BOUND_FUNCTION(OpenJpeg, opj_codec_set_threads);
KQ_BOUND_RELEASE(OpenJpeg, opj_destroy_codec);
KQ_BOUND_RELEASE(OpenJpeg, opj_stream_destroy);
KQ_BOUND_RELEASE(OpenJpeg, opj_image_destroy);

}  // namespace kqopj

// The state behind a library stream. Positions are relative to where the
// stream stood when the library stream was made: a JP2 file or code stream
// may sit inside a larger stream.
struct TKQJ2000StreamState {
  TStream* Stream = nullptr;
  int64_t Start = 0;
  // The library asked for bytes past the end of the data.
  bool ReadPastEnd = false;
  // A write stored fewer bytes than given, or the stream raised.
  bool WriteFailed = false;
  // Bytes the library reads in place of the stream's (absolute positions).
  std::vector<std::pair<int64_t, std::array<uint8_t, 4>>> Patches = {};
  // Reading stops here (absolute; -1: at the end of the stream), so that
  // the library never takes an image that follows for part of this one.
  int64_t End = -1;
};

// What a look at the stream tells before the library reads it: the image
// and tile sizes of the code stream's SIZ segment, and the tile-part
// lengths that run past the end of the data.
struct TKQJ2000Layout {
  int64_t Width = 0, Height = 0;     // of the image area on the reference grid
  int64_t Tiles = 0;                 // tiles that cover it
  int32_t Components = 0;
  // A tile-part length past the end of the data, cut to the data: the
  // decoder would otherwise allocate the declared length up front.
  bool Truncated = false;
  std::vector<std::pair<int64_t, std::array<uint8_t, 4>>> Patches = {};
  // Where the file (the JP2 boxes up to another file's signature box) or
  // the code stream (its end-of-code-stream marker) ends; -1 when the data
  // does not tell, and then it runs to the end of the stream.
  int64_t End = -1;
};

// Reads the layout of the JP2 file (IsJP2) or code stream at the stream's
// position, with the tile-part chain when TileParts is set; false when the
// code stream's main header cannot be found or is invalid. The position is
// restored.
bool KQScanJ2000(TStream& Stream, bool IsJP2, bool TileParts, TKQJ2000Layout& Layout);

// What the library reported through its handlers.
struct TKQJ2000Messages {
  bool Error = false;
  // The code stream ended early (the decoder keeps what it could decode).
  bool Truncated = false;
  std::string First;  // the first error text, kept for tests and logs
};

struct TKQOpjCodecFree {
  void operator()(opj_codec_t* c) const { kqopj::opj_destroy_codec(c); }
};
struct TKQOpjStreamFree {
  void operator()(opj_stream_t* s) const { kqopj::opj_stream_destroy(s); }
};
struct TKQOpjImageFree {
  void operator()(opj_image_t* i) const { kqopj::opj_image_destroy(i); }
};
using TKQOpjCodec = std::unique_ptr<opj_codec_t, TKQOpjCodecFree>;
using TKQOpjStream = std::unique_ptr<opj_stream_t, TKQOpjStreamFree>;
using TKQOpjImage = std::unique_ptr<opj_image_t, TKQOpjImageFree>;

// A library stream over State.Stream from its current position; Input
// streams know the bytes left so the library never reads past them.
TKQOpjStream KQOpenJ2000Stream(TKQJ2000StreamState& State, bool Input);

// Routes the codec's error, warning and information texts into Messages.
void KQSetJ2000Handlers(opj_codec_t* Codec, TKQJ2000Messages& Messages);

// Code blocks of an image of Width x Height pixels coded on every core, as
// the processing operations band large images (ImageProcThreadsMinSize);
// smaller images stay on the calling thread. Call it after the codec's
// set-up and before the header is read or the compression starts. False
// only when the library refused the threads.
bool KQSetJ2000Threads(opj_codec_t* Codec, int64_t Width, int64_t Height);
