#pragma once

// Inside the media layer only: FFmpeg, bound when the media layer first
// needs it. Its libraries (and the hundreds of codecs, devices and
// accelerators they pull in) stay out of a process that only reads and
// writes images. Every FFmpeg function the layer calls is declared here, in
// namespace media, where it stands in for the library's own; a call made
// while FFmpeg is missing raises EKQServiceUnavailable, so entry points check
// FFmpegAvailable first (frees and closes do nothing then).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavdevice/avdevice.h>
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
#include <libavformat/version_major.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version_major.h>
#include <libswscale/swscale.h>
#include <libswscale/version_major.h>
}

#include "platform/bound_library.h"

namespace media {

#define KQ_FFMPEG_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

KQ_BOUND_LIBRARY(AvUtil, KQ_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR))
KQ_BOUND_LIBRARY(AvCodec, KQ_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR))
KQ_BOUND_LIBRARY(AvFormat, KQ_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR))
KQ_BOUND_LIBRARY(SwScale, KQ_FFMPEG_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR))
KQ_BOUND_LIBRARY(SwResample, KQ_FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR))
// Devices (the ALSA input) only: the heaviest of them, bound on its own.
KQ_BOUND_LIBRARY(AvDevice, KQ_FFMPEG_SONAME(avdevice, LIBAVDEVICE_VERSION_MAJOR))

#undef KQ_FFMPEG_SONAME

// Whether the libraries the readers, decoders and writers need are there
// (binds them on the first call).
inline bool FFmpegAvailable() {
  return AvUtil().Available() && AvCodec().Available() && AvFormat().Available() &&
         SwScale().Available() && SwResample().Available();
}

KQ_BOUND_FUNCTION(AvFormat, av_find_best_stream);
KQ_BOUND_FUNCTION(AvFormat, av_find_input_format);
KQ_BOUND_FUNCTION(AvFormat, av_guess_format);
KQ_BOUND_FUNCTION(AvFormat, av_interleaved_write_frame);
KQ_BOUND_FUNCTION(AvFormat, av_read_frame);
KQ_BOUND_FUNCTION(AvFormat, av_seek_frame);
KQ_BOUND_FUNCTION(AvFormat, av_write_trailer);
KQ_BOUND_FUNCTION(AvFormat, avformat_alloc_context);
KQ_BOUND_FUNCTION(AvFormat, avformat_alloc_output_context2);
KQ_BOUND_RELEASE(AvFormat, avformat_close_input);
KQ_BOUND_FUNCTION(AvFormat, avformat_find_stream_info);
KQ_BOUND_RELEASE(AvFormat, avformat_free_context);
KQ_BOUND_FUNCTION(AvFormat, avformat_network_init);
KQ_BOUND_FUNCTION(AvFormat, avformat_new_stream);
KQ_BOUND_FUNCTION(AvFormat, avformat_open_input);
KQ_BOUND_FUNCTION(AvFormat, avformat_query_codec);
KQ_BOUND_FUNCTION(AvFormat, avformat_write_header);
KQ_BOUND_FUNCTION(AvFormat, avio_alloc_context);
KQ_BOUND_RELEASE(AvFormat, avio_closep);
KQ_BOUND_RELEASE(AvFormat, avio_context_free);
KQ_BOUND_FUNCTION(AvFormat, avio_flush);

KQ_BOUND_FUNCTION(AvCodec, av_codec_is_encoder);
KQ_BOUND_FUNCTION(AvCodec, av_codec_iterate);
KQ_BOUND_FUNCTION(AvCodec, av_get_bits_per_sample);
KQ_BOUND_FUNCTION(AvCodec, av_new_packet);
KQ_BOUND_FUNCTION(AvCodec, av_packet_alloc);
KQ_BOUND_RELEASE(AvCodec, av_packet_free);
KQ_BOUND_FUNCTION(AvCodec, av_packet_rescale_ts);
KQ_BOUND_RELEASE(AvCodec, av_packet_unref);
KQ_BOUND_RELEASE(AvCodec, av_parser_close);
KQ_BOUND_FUNCTION(AvCodec, av_parser_init);
KQ_BOUND_FUNCTION(AvCodec, av_parser_parse2);
KQ_BOUND_FUNCTION(AvCodec, avcodec_alloc_context3);
KQ_BOUND_FUNCTION(AvCodec, avcodec_descriptor_get);
KQ_BOUND_FUNCTION(AvCodec, avcodec_find_best_pix_fmt_of_list);
KQ_BOUND_FUNCTION(AvCodec, avcodec_find_decoder);
KQ_BOUND_FUNCTION(AvCodec, avcodec_find_encoder);
KQ_BOUND_FUNCTION(AvCodec, avcodec_find_encoder_by_name);
KQ_BOUND_FUNCTION(AvCodec, avcodec_flush_buffers);
KQ_BOUND_RELEASE(AvCodec, avcodec_free_context);
KQ_BOUND_FUNCTION(AvCodec, avcodec_get_name);
KQ_BOUND_FUNCTION(AvCodec, avcodec_open2);
KQ_BOUND_FUNCTION(AvCodec, avcodec_parameters_from_context);
KQ_BOUND_FUNCTION(AvCodec, avcodec_parameters_to_context);
KQ_BOUND_FUNCTION(AvCodec, avcodec_receive_frame);
KQ_BOUND_FUNCTION(AvCodec, avcodec_receive_packet);
KQ_BOUND_FUNCTION(AvCodec, avcodec_send_frame);
KQ_BOUND_FUNCTION(AvCodec, avcodec_send_packet);

KQ_BOUND_RELEASE(SwScale, sws_freeContext);
KQ_BOUND_FUNCTION(SwScale, sws_getCachedContext);
KQ_BOUND_FUNCTION(SwScale, sws_scale);

KQ_BOUND_FUNCTION(AvUtil, av_audio_fifo_alloc);
KQ_BOUND_RELEASE(AvUtil, av_audio_fifo_free);
KQ_BOUND_FUNCTION(AvUtil, av_audio_fifo_read);
KQ_BOUND_FUNCTION(AvUtil, av_audio_fifo_size);
KQ_BOUND_FUNCTION(AvUtil, av_audio_fifo_write);
KQ_BOUND_FUNCTION(AvUtil, av_channel_layout_copy);
KQ_BOUND_FUNCTION(AvUtil, av_channel_layout_default);
KQ_BOUND_RELEASE(AvUtil, av_channel_layout_uninit);
KQ_BOUND_FUNCTION(AvUtil, av_frame_alloc);
KQ_BOUND_RELEASE(AvUtil, av_frame_free);
KQ_BOUND_FUNCTION(AvUtil, av_frame_get_buffer);
KQ_BOUND_FUNCTION(AvUtil, av_frame_make_writable);
KQ_BOUND_RELEASE(AvUtil, av_frame_unref);
KQ_BOUND_RELEASE(AvUtil, av_free);
KQ_BOUND_RELEASE(AvUtil, av_freep);
KQ_BOUND_FUNCTION(AvUtil, av_image_copy);
KQ_BOUND_FUNCTION(AvUtil, av_image_get_linesize);
KQ_BOUND_FUNCTION(AvUtil, av_log_set_level);
KQ_BOUND_FUNCTION(AvUtil, av_malloc);
KQ_BOUND_FUNCTION(AvUtil, av_rescale_q);
KQ_BOUND_FUNCTION(AvUtil, av_samples_alloc_array_and_samples);

KQ_BOUND_FUNCTION(SwResample, swr_alloc_set_opts2);
KQ_BOUND_FUNCTION(SwResample, swr_convert);
KQ_BOUND_RELEASE(SwResample, swr_free);
KQ_BOUND_FUNCTION(SwResample, swr_get_out_samples);
KQ_BOUND_FUNCTION(SwResample, swr_init);

KQ_BOUND_RELEASE(AvDevice, avdevice_free_list_devices);
KQ_BOUND_FUNCTION(AvDevice, avdevice_list_input_sources);
KQ_BOUND_FUNCTION(AvDevice, avdevice_register_all);

}  // namespace media
