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

// fork(), but the child inherits none of the live blocks of KQMapMemory
// except the one holding Keep (nullptr: none). A helper started from a
// process that holds pictures then shares none of their pages: without this
// every page the parent writes while the helper lives is copied first. The
// child must touch no other block; blocks it maps itself are its own. Other
// forks inherit every block as usual. Answers what fork answers.
pid_t KQForkWithoutBlocks(const void* Keep);
