#pragma once

// Large blocks straight from the system's virtual memory. They come
// zero-filled; from 2 MiB on they start on a 2 MiB boundary and are marked
// for huge pages (a large one also ends on one), so that the first write to
// a fresh image costs a few faults of 2 MiB instead of one per 4 KiB page.

#include <sys/types.h>

#include <cstddef>

#include "base/export.h"

// Size bytes, or nullptr when the system refuses them (or Size is 0).
void* KQMapMemory(size_t Size);
// While a hook is set, a block it answers false for is refused as the
// system refuses one (tests make an allocation in the middle of an
// operation fail); nullptr restores the system. A plain function: this
// header is included beside C headers whose macros break <functional>.
using TKQMapMemoryHook = bool (*)(size_t Size);
KQ_TEST_HOOK void KQSetMapMemoryHook(TKQMapMemoryHook Hook);
// The same for a block that will be written whole (a picture): from 8 MiB on
// a thread makes its pages meanwhile, which the caller's first writes would
// otherwise wait for one by one.
void* KQMapMemory(size_t Size, bool Prefault);
// Releases a block of KQMapMemory of the given size (nullptr is ignored).
void KQUnmapMemory(void* Block, size_t Size);
// The block resized to NewSize, keeping its first min(OldSize, NewSize)
// bytes; added pages come zero-filled. It may move. nullptr when the system
// refuses (the block is then unchanged).
void* KQRemapMemory(void* Block, size_t OldSize, size_t NewSize);

// A few large blocks given back are kept for the next picture or transform
// of the same size, whose pages are then made already: a fresh block costs
// a fault and the kernel's zeroing for each of them. Kept blocks are all of
// one size (giving back one of another size releases them), at most four of
// them and never more than a quarter of the memory still available; a
// mapping the system refuses releases them before it is tried again, and
// the library's end releases them.
// For a caller that writes every byte before it reads any: a kept block of
// Size bytes, holding what it held when given back, else a fresh one as
// KQMapMemory(Size, Prefault) gives. nullptr when the hook or the system
// refuses Size.
void* KQMapOrReuseMemory(size_t Size, bool Prefault);
// Gives back a block of KQMapMemory or KQReuseMemory: kept, or released as
// KQUnmapMemory releases it.
void KQKeepMemory(void* Block, size_t Size);
// Releases every kept block.
void KQReleaseKeptMemory();
// The bytes of the kept blocks (memory the process can still take).
size_t KQKeptMemoryBytes();

// While it lives, Blocks more blocks given back are kept beside the four,
// within the same quarter of the memory available: for a holder that makes
// a batch of pictures at once whose blocks come back one by one before it
// makes the next batch (an animation played backwards), so that the next
// batch reuses them instead of faulting in and zeroing fresh pages. A claim
// lowered or ended releases the kept blocks beyond what the others claim.
class TKQKeptBlocksClaim {
 public:
  TKQKeptBlocksClaim() = default;
  ~TKQKeptBlocksClaim() { Set(0); }
  TKQKeptBlocksClaim(const TKQKeptBlocksClaim&) = delete;
  TKQKeptBlocksClaim& operator=(const TKQKeptBlocksClaim&) = delete;
  void Set(size_t Blocks);
  size_t Blocks() const { return fBlocks; }

 private:
  size_t fBlocks = 0;
};

// fork(), but the child inherits none of the live blocks of KQMapMemory
// except the one holding Keep (nullptr: none). A helper started from a
// process that holds pictures then shares none of their pages: without this
// every page the parent writes while the helper lives is copied first. The
// child must touch no other block; blocks it maps itself are its own. Other
// forks inherit every block as usual. Answers what fork answers.
pid_t KQForkWithoutBlocks(const void* Keep);
