// A program whose allocations fail at a chosen count: every allocation of
// the C++ heap is counted once armed, and the n-th throws std::bad_alloc
// (or returns null for the nothrow forms). For n = 1, 2, ... it inverts a
// picture with undo entries kept in memory and in a file, and moves a
// picture between memory and a file, until a run needs no more than n
// allocations. Each failed run must raise (processing: the library's
// exception) and leave the picture as it was; a crash or a raw std::bad_alloc ends the
// program early, and a run that answers without raising must give what a
// run with memory gives. Prints "ok <runs>" at the end.
//
//   kq_allocation_failures

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "core/bitmap.h"
#include "core/defs.h"

namespace {

std::atomic<long> gCount{0};
std::atomic<long> gFailAt{-1};
long gArmAt = -1;  // the failing allocation of the run, counted from Arm()

// Counts from here: the objects a case makes to run its operation are made
// before.
void Arm() {
  gCount = 0;
  gFailAt = gArmAt;
}
// ... and stops counting after the operation (its count stays).
struct TArmed {
  TArmed() { Arm(); }
  ~TArmed() { gFailAt = -1; }
};

bool Fails() { return gFailAt.load() > 0 && ++gCount == gFailAt.load(); }

void* Take(size_t n, size_t align = 0) {
  if (Fails()) return nullptr;
  if (n == 0) n = 1;
  return align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new(size_t n, std::align_val_t a) {
  if (void* p = Take(n, static_cast<size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

void Paint(TKQBitmap& b) {
  b.Allocate(37, 23, kq24RGB);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t i = 0; i < 3 * b.Width(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
  }
}

std::vector<uint8_t> Bytes(TKQBitmap& b) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), row, row + 3 * b.Width());
  }
  return v;
}

struct TCase {
  const char* name;
  void (*run)(TKQBitmap&);
  // Processing raises the library's exception; the bitmap's own calls may
  // let std::bad_alloc out, as the standard containers do.
  bool processing;
};

const TCase kCases[] = {
    {"inversion, undo in memory",
     [](TKQBitmap& b) {
       TPictrelProc proc(nullptr);
       proc.SetUndoLocation(kqMemory);
       proc.SetAutoUndo(true);
       proc.SetAttachedKQBitmap(&b);
       {
         TArmed armed;
         proc.Negative();
       }
       proc.SetAttachedKQBitmap(nullptr);
     },
     true},
    {"inversion, undo in a file",
     [](TKQBitmap& b) {
       TPictrelProc proc(nullptr);
       proc.SetUndoLocation(kqFile);
       proc.SetAutoUndo(true);
       proc.SetAttachedKQBitmap(&b);
       {
         TArmed armed;
         proc.Negative();
       }
       proc.SetAttachedKQBitmap(nullptr);
     },
     true},
    {"move to a file and back",
     [](TKQBitmap& b) {
       TArmed armed;
       b.SetLocation(kqFile);
       b.SetLocation(kqMemory);
     },
     false},
};

}  // namespace

int main() {
  long runs = 0;
  for (const TCase& c : kCases) {
    TKQBitmap model;
    Paint(model);
    const std::vector<uint8_t> before = Bytes(model);
    gArmAt = -1;
    c.run(model);
    const std::vector<uint8_t> done = Bytes(model);
    for (long n = 1;; ++n) {
      TKQBitmap b;
      Paint(b);
      bool failed = false;
      gArmAt = n;
      try {
        c.run(b);
      } catch (const EKQException&) {
        failed = true;
      } catch (const std::bad_alloc&) {
        gFailAt = gArmAt = -1;
        if (c.processing) {
          std::printf("%s: raw out of memory at allocation %ld\n", c.name, n);
          return 1;
        }
        failed = true;
      }
      const bool reached = gCount.load() >= n;
      gFailAt = gArmAt = -1;
      ++runs;
      if (failed && (b.PixelFormat() != kq24RGB || b.Width() != 37 || Bytes(b) != before)) {
        std::printf("%s: picture changed by a failure at allocation %ld (%dx%d format %d)\n", c.name, n, b.Width(), b.Height(), int(b.PixelFormat()));
        return 1;
      }
      if (!failed && Bytes(b) != done) {
        std::printf("%s: a failure at allocation %ld answered as done\n", c.name, n);
        return 1;
      }
      if (!reached) break;  // the run needed fewer than n allocations
    }
  }
  std::printf("ok %ld\n", runs);
  return 0;
}
