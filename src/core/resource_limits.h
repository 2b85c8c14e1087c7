#pragma once

// Bounds on what the parameters of an operation can make it do: the size
// of an image or intermediate plane it makes, and the number of steps it
// takes. A caller's value beyond a bound is refused (the operation changes
// nothing and says why) rather than allowed to fill memory, the temporary
// folder or hours. One place for each kind of bound; the readers'
// limits on what a file declares are in codec_limits.h and are the same.

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "base/export.h"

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

// True when Bytes more bytes fit in the memory the process can still take
// (a quarter kept back, as KQRoomFor), the temporary folder not counted:
// for what must sit in memory at once, such as every row of a file-held
// picture that a worker reads anywhere. A figure the system does not give
// does not limit.
bool KQMemoryFor(int64_t Bytes);

// True when an operation may make an image or plane of Width x Height at
// BitsPerPixel: within the image limits and within KQRoomFor.
bool KQCanMakeImage(int64_t Width, int64_t Height, int64_t BitsPerPixel);

// Most bytes one image store (the thumbnail viewer's) may hold: a file of
// many frames cannot fill the temporary folder through it.
inline constexpr int64_t kKQMaxImageStoreBytes = int64_t(16) << 30;

// The step budget of an operation whose parameters set a loop count (scales,
// trials, angles, a margin to blur, a copy compared with itself). Each such
// operation counts its work in steps before it starts; its step weights are
// measured (bench/mid_range.cpp prints the time per predicted step of each),
// so that a step is about a nanosecond of one core. The budget grows with
// the picture: kKQStepsPerPixel steps for every pixel the operation reads
// and every pixel it writes, and never less than kKQMinOperationSteps (some
// ten seconds), so that a small picture is not refused for work that is
// short in any case: some ten seconds for a page of 4000 x 3000 changed in
// place. The pixels written include the copies and maps an operation makes
// of the picture. Every operation at its defaults and at its dialogs'
// largest values stays inside it on pictures up to 100 MP; what is past it
// is refused with an exception before anything changes.
inline constexpr int64_t kKQStepsPerPixel = 400;
inline constexpr int64_t kKQMinOperationSteps = int64_t(10'000'000'000);

// Product of step counts (each >= 0), -1 when it does not fit 64 bits.
int64_t KQSteps(int64_t a, int64_t b);
int64_t KQSteps(int64_t a, int64_t b, int64_t c);

// The budget of an operation over Pixels pixels read and written.
int64_t KQStepBudget(int64_t Pixels);

// True when 0 <= Steps <= KQStepBudget(Pixels). A hook set by
// KQSetStepBudgetHook answers instead, given the steps and the budget
// (tests see the work an operation predicts, and refuse it before it
// starts); an empty hook restores the budget.
bool KQStepsAllowed(int64_t Steps, int64_t Pixels);
KQ_TEST_HOOK void KQSetStepBudgetHook(std::function<bool(int64_t Steps, int64_t Budget)> Hook);

// The refusals of an operation, as EKQException with a fixed text naming
// Operation and the limit: its work past the step budget, or its images and
// planes past what the process can hold (KQRoomFor).
[[noreturn]] void KQRefuseSteps(const std::string& Operation);
[[noreturn]] void KQRefuseRoom(const std::string& Operation);
// A size past what the operation can make (a picture larger than the image
// limits, a count that does not fit), as the same exception.
[[noreturn]] void KQRefuseSize(const std::string& Operation);
// A parameter outside the range the operation works in (a negative radius,
// a window of no neighbourhood, a code it does not know, a value that is not
// a number), and a point it starts from outside the picture; the same
// exception, each naming what was refused.
[[noreturn]] void KQRefuseParameter(const std::string& Operation);
[[noreturn]] void KQRefusePointOutside(const std::string& Operation);
// KQRefuseSize unless a Width x Height image at BitsPerPixel is within the
// image limits, then KQRefuseRoom unless the process can hold it.
void KQRequireImage(const std::string& Operation, int64_t Width, int64_t Height,
                    int64_t BitsPerPixel);
// KQRefuseRoom unless KQMemoryFor(Bytes).
void KQRequireMemory(const std::string& Operation, int64_t Bytes);
// KQRefuseSteps unless KQStepsAllowed(Steps, Pixels).
void KQRequireSteps(const std::string& Operation, int64_t Steps, int64_t Pixels);

// Every processing operation that runs out of memory raises this one
// EKQException, whatever it was doing.
inline constexpr const char* kKQOutOfMemoryText = "Not enough memory to complete operation.";
[[noreturn]] void KQRaiseOutOfMemory();
// Fn(), with std::bad_alloc turned into KQRaiseOutOfMemory.
template <class Fn>
decltype(auto) KQRaiseOnOutOfMemory(Fn&& F) {
  try {
    return static_cast<Fn&&>(F)();
  } catch (const std::bad_alloc&) {
    KQRaiseOutOfMemory();
  }
}
