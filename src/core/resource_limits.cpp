/*
 * Decides whether an image, a block of memory or an amount of work is affordable, and throws an
 * EKQException when it is not. The Require functions run the matching check and hand a failure to
 * one of the Refuse functions. A negative figure carries "does not fit" from the arithmetic into
 * the checks, which turn it down. Nothing is reserved by a check, so a yes describes only the
 * moment it was given.
 */
#include "core/resource_limits.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/codec_limits.h"
#include "core/defs.h"
#include "core/streams.h"
#include "platform/system.h"

int64_t KQImageBytes(int64_t Width, int64_t Height, int64_t BitsPerPixel) {
  // The pixel count and the bytes bound an image; a single side may be as
  // long as those allow (a one-row strip of millions of pixels is fine).
  if (Width < 1 || Height < 1 || Width > INT32_MAX || Height > INT32_MAX) return -1;
  int64_t pixels;
  if (!KQMul64(Width, Height, pixels) || pixels > kKQMaxImagePixels) return -1;
  // The 32 is the row alignment in bits: 3 pixels at 24 bits make 72 bits, padded to 96, so 12
  // bytes a row.
  return KQImageByteSize(Width, Height, BitsPerPixel, 32);
}

namespace {

// Three quarters of a figure the system gives; -1 (unknown) stays.
int64_t Usable(int64_t Bytes) {
  // Subtracting a quarter cannot overflow, as multiplying by three first could. The quarter rounds
  // down: 10 leaves 8.
  return Bytes < 0 ? -1 : Bytes - Bytes / 4;
}

// Being local to the function, the hook is constructed on first use and so is ready even for calls
// made during static initialisation.
std::function<bool(int64_t, int64_t)>& StepBudgetHook() {
  static std::function<bool(int64_t, int64_t)> hook;
  return hook;
}

}  // namespace

bool KQRoomFor(int64_t Bytes) {
  if (Bytes < 0) return false;
  const int64_t memory = Usable(KQAvailableMemoryBytes());
  if (memory < 0 || Bytes <= memory) return true;
  const int64_t disk = Usable(KQFreeDiskBytes(KQTempFolder()));
  // Bytes exceeds memory here, so the difference is positive. With 100 free in memory, 75 count; a
  // request for 120 leaves 45 for the disk, which needs 60 free.
  return disk < 0 || Bytes - memory <= disk;
}

bool KQMemoryFor(int64_t Bytes) {
  if (Bytes < 0) return false;
  const int64_t memory = Usable(KQAvailableMemoryBytes());
  return memory < 0 || Bytes <= memory;
}

bool KQCanMakeImage(int64_t Width, int64_t Height, int64_t BitsPerPixel) {
  const int64_t bytes = KQImageBytes(Width, Height, BitsPerPixel);
  return bytes >= 0 && KQRoomFor(bytes);
}

int64_t KQSteps(int64_t a, int64_t b) {
  int64_t r;
  if (a < 0 || b < 0 || !KQMul64(a, b, r)) return -1;
  return r;
}

int64_t KQSteps(int64_t a, int64_t b, int64_t c) {
  const int64_t ab = KQSteps(a, b);
  // The order of factors matters: when a times b overflows the result is -1 even if c is 0.
  return ab < 0 ? -1 : KQSteps(ab, c);
}

int64_t KQStepBudget(int64_t Pixels) {
  const int64_t perPixel = KQSteps(std::max<int64_t>(Pixels, 0), kKQStepsPerPixel);
  // The minimum applies up to 25 million pixels: 12 million give 4.8 billion steps, raised to 10
  // billion. A product past 64 bits becomes the largest budget instead of an error.
  return perPixel < 0 ? INT64_MAX : std::max(perPixel, kKQMinOperationSteps);
}

bool KQStepsAllowed(int64_t Steps, int64_t Pixels) {
  const int64_t budget = KQStepBudget(Pixels);
  // The hook also receives a negative Steps, the mark of an overflowed count, and must judge it
  // itself.
  if (const auto& hook = StepBudgetHook()) return hook(Steps, budget);
  return Steps >= 0 && Steps <= budget;
}

void KQSetStepBudgetHook(std::function<bool(int64_t Steps, int64_t Budget)> Hook) {
  StepBudgetHook() = std::move(Hook);
}

void KQRefuseSteps(const std::string& Operation) {
  throw EKQException(Operation + " refused: its work would exceed " +
                     std::to_string(kKQStepsPerPixel) + " steps per pixel of the picture");
}

void KQRefuseRoom(const std::string& Operation) {
  throw EKQException(Operation + " refused: its images would exceed the memory available");
}

void KQRefuseSize(const std::string& Operation) {
  throw EKQException(Operation + " refused: its sizes are past the library's limits");
}

void KQRefuseParameter(const std::string& Operation) {
  throw EKQException(Operation + " refused: a parameter is out of its range");
}

void KQRefusePointOutside(const std::string& Operation) {
  throw EKQException(Operation + " refused: its point lies outside the picture");
}

void KQRequireImage(const std::string& Operation, int64_t Width, int64_t Height,
                    int64_t BitsPerPixel) {
  // Size and room are tested apart, not through KQCanMakeImage, so that the exception names the
  // right cause; KQRoomFor(-1) would blame memory.
  const int64_t bytes = KQImageBytes(Width, Height, BitsPerPixel);
  if (bytes < 0) KQRefuseSize(Operation);
  if (!KQRoomFor(bytes)) KQRefuseRoom(Operation);
}

void KQRaiseOutOfMemory() {
  throw EKQException(kKQOutOfMemoryText);
}

void KQRequireMemory(const std::string& Operation, int64_t Bytes) {
  if (!KQMemoryFor(Bytes)) KQRefuseRoom(Operation);
}

void KQRequireSteps(const std::string& Operation, int64_t Steps, int64_t Pixels) {
  if (!KQStepsAllowed(Steps, Pixels)) KQRefuseSteps(Operation);
}
