#pragma once

// Bounds on what the parameters of an operation can make it do: the size
// of an image or intermediate plane it makes, and the number of steps it
// takes. A caller's value beyond a bound is refused (the operation changes
// nothing, as for any refused call) rather than allowed to fill memory, the
// temporary folder or hours. One place for each kind of bound; the readers'
// limits on what a file declares are in codec_limits.h and are the same.

#include <cstdint>

// Bytes of an image of Width x Height pixels at BitsPerPixel, rows padded
// to 32 bits; -1 when a side is below 1 or beyond 32 bits, the pixels are
// more than kKQMaxImagePixels or the bytes more than kKQMaxImageBytes (the
// readers' limits; unlike them, no limit on one side alone).
int64_t KQImageBytes(int64_t Width, int64_t Height, int64_t BitsPerPixel);

// True when Bytes more bytes fit in what the process can still hold: the
// memory available (KQAvailableMemoryBytes) plus the free room of the
// temporary folder, since a bitmap too large for memory goes to a temporary
// file. A figure the system does not give does not limit.
bool KQRoomFor(int64_t Bytes);

// True when an operation may make an image or plane of Width x Height at
// BitsPerPixel: within the image limits and within KQRoomFor.
bool KQCanMakeImage(int64_t Width, int64_t Height, int64_t BitsPerPixel);

// Most bytes one image store (the thumbnail viewer's) may hold: a file of
// many frames cannot fill the temporary folder through it.
inline constexpr int64_t kKQMaxImageStoreBytes = int64_t(16) << 30;

// Most elementary steps (a pixel visited once, a vote counted) that a
// parameter may make one operation take: about a minute of work.
inline constexpr int64_t kKQMaxOperationSteps = int64_t(1) << 34;

// Product of step counts (each >= 0), -1 when it does not fit 64 bits.
int64_t KQSteps(int64_t a, int64_t b);
int64_t KQSteps(int64_t a, int64_t b, int64_t c);

// True when 0 <= Steps <= kKQMaxOperationSteps.
bool KQStepsAllowed(int64_t Steps);
