#pragma once

// Bounds on what the parameters of an operation can make it do: the size
// of an image or intermediate plane it makes, and the number of steps it
// takes. A caller's value beyond a bound is refused (the operation changes
// nothing, as for any refused call) rather than allowed to fill memory, the
// temporary folder or hours. One place for each kind of bound; the readers'
// limits on what a file declares are in codec_limits.h and are the same.

#include <cstdint>
#include <functional>

// Bytes of an image of Width x Height pixels at BitsPerPixel, rows padded
// to 32 bits; -1 when a side is below 1 or beyond 32 bits, the pixels are
// more than kKQMaxImagePixels or the bytes more than kKQMaxImageBytes (the
// readers' limits; unlike them, no limit on one side alone).
int64_t KQImageBytes(int64_t Width, int64_t Height, int64_t BitsPerPixel);

// True when Bytes more bytes fit in what the process can still hold: the
// memory available (KQAvailableMemoryBytes) plus the free room of the
// temporary folder, since a bitmap too large for memory goes to a temporary
// file. A quarter of each is kept back for the rest of the program and the
// system: one operation never takes it all. A figure the system does not
// give does not limit.
bool KQRoomFor(int64_t Bytes);

// True when an operation may make an image or plane of Width x Height at
// BitsPerPixel: within the image limits and within KQRoomFor.
bool KQCanMakeImage(int64_t Width, int64_t Height, int64_t BitsPerPixel);

// Most bytes one image store (the thumbnail viewer's) may hold: a file of
// many frames cannot fill the temporary folder through it.
inline constexpr int64_t kKQMaxImageStoreBytes = int64_t(16) << 30;

// The step budget every operation whose parameters set a loop count (scales,
// trials, angles, a margin to blur) shares. A step is about a nanosecond of
// one core's work, a pixel visited by a simple loop; each operation counts
// its work in these steps before it starts, weighing a costly visit (a
// rotated pixel, a blurred float) as several. The budget is some ten
// seconds of one core: about 830 such visits of each pixel of a scanned
// page of 4000 x 3000. Past it the operation is refused (the image left
// unchanged, as for any refused call) rather than run for minutes.
inline constexpr int64_t kKQMaxOperationSteps = int64_t(10'000'000'000);

// Product of step counts (each >= 0), -1 when it does not fit 64 bits.
int64_t KQSteps(int64_t a, int64_t b);
int64_t KQSteps(int64_t a, int64_t b, int64_t c);

// True when 0 <= Steps <= kKQMaxOperationSteps. A hook set by
// KQSetStepBudgetHook answers instead (tests see the work an operation
// predicts, and refuse it before it starts); an empty hook restores the
// budget.
bool KQStepsAllowed(int64_t Steps);
void KQSetStepBudgetHook(std::function<bool(int64_t Steps)> Hook);
