#pragma once

// The checks every reader runs on sizes and offsets taken from a file before
// it allocates or seeks: dimensions positive and bounded, products in 64 bits
// with overflow detected, offsets inside the stream, and a declared decoded
// size plausible for the bytes the stream holds (a small file must not make
// us allocate gigabytes). One place, so that every reader draws the same line.

#include <cstdint>

class TStream;

// Largest width or height a reader accepts.
inline constexpr int64_t kKQMaxImageDimension = 1000000;
// Largest pixel count (width x height) a reader accepts.
inline constexpr int64_t kKQMaxImagePixels = int64_t(1) << 30;
// Largest decoded image, in bytes, a reader accepts.
inline constexpr int64_t kKQMaxImageBytes = int64_t(8) << 30;
// Largest metadata block (profile, text, marker payload) a reader keeps.
inline constexpr int64_t kKQMaxMetadataBytes = int64_t(64) << 20;
// A decoded size up to this many bytes is plausible whatever the stream holds
// (lets truncated and highly compressed small images through).
inline constexpr int64_t kKQPlausibleBytesFloor = int64_t(64) << 20;

// Largest expansion from stored to decoded bytes, by kind of coding.
inline constexpr int64_t kKQRatioUncompressed = 1;
inline constexpr int64_t kKQRatioDeflate = 1032;    // deflate's own limit
inline constexpr int64_t kKQRatioRunLength = 1024;  // RLE, PackBits, LZW
inline constexpr int64_t kKQRatioTransform = 4096;  // JPEG-like coders

// Overflow-checked 64-bit arithmetic: false (Result untouched) on overflow.
bool KQMul64(int64_t a, int64_t b, int64_t& Result);
bool KQAdd64(int64_t a, int64_t b, int64_t& Result);

// True when 1 <= Width, Height <= kKQMaxImageDimension and
// Width x Height <= kKQMaxImagePixels.
bool KQValidDimensions(int64_t Width, int64_t Height);

// Bytes of one row of Width pixels at BitsPerPixel, padded to a multiple of
// AlignBits (8: whole bytes, 32: double words); -1 when an argument is out of
// range (Width < 0, BitsPerPixel < 1, AlignBits not a positive multiple of 8)
// or the size does not fit.
int64_t KQRowByteSize(int64_t Width, int64_t BitsPerPixel, int AlignBits = 8);

// Bytes of Height such rows; -1 when invalid or beyond kKQMaxImageBytes.
int64_t KQImageByteSize(int64_t Width, int64_t Height, int64_t BitsPerPixel, int AlignBits = 8);

// True when DecodedBytes (>= 0) could come out of AvailableBytes stored bytes
// expanding at most MaxRatio times, or is within kKQPlausibleBytesFloor.
// MaxRatio <= 0 checks only the kKQMaxImageBytes bound.
bool KQPlausibleDecodedSize(int64_t DecodedBytes, int64_t AvailableBytes, int64_t MaxRatio);

// The full check of a declared image before its bitmap is allocated:
// valid dimensions, a decoded size (at BitsPerPixel, rows byte-aligned) that
// fits and is plausible for AvailableBytes at MaxRatio.
bool KQCheckImageSize(int64_t Width, int64_t Height, int64_t BitsPerPixel, int64_t AvailableBytes,
                      int64_t MaxRatio);

// True when [Offset, Offset + Length) lies within [0, StreamSize).
bool KQRangeInStream(int64_t Offset, int64_t Length, int64_t StreamSize);

// True when a block of Length bytes may be read and kept: 0 <= Length <=
// Remaining and Length <= Cap.
bool KQValidBlockLength(int64_t Length, int64_t Remaining, int64_t Cap = kKQMaxMetadataBytes);

// Bytes from the stream's position to its end (0 when none or unknown).
int64_t KQStreamRemaining(TStream& Stream);
