#pragma once

// Byte order, small stream writers, stream copying and the index quicksort
// shared by the codecs and the input/output component. The swap flag means
// the data is big-endian (this library runs on little-endian processors).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/stream.h"

uint16_t KQSwapWord(uint16_t v, bool swap);
uint32_t KQSwapDWord(uint32_t v, bool swap);
int64_t KQSwapInt64(bool swap, int64_t v);

// Read 2, 4 or 8 bytes and apply the swap. Bytes the stream does not hold
// read as 0, so a short stream gives a defined value.
uint16_t KQReadWord(TStream& stream, bool swap);
uint32_t KQReadDWord(TStream& stream, bool swap);
int64_t KQReadInt64(TStream& stream, bool swap);

// EWriteError when the stream takes fewer bytes.
void KQWriteByte(TStream& stream, uint8_t b);
// Pads an odd position with one zero byte; sets aborting when the stream does
// not take it. Returns the position after it.
int64_t KQWordAlignStream(TStream& stream, bool& aborting);
// The text's bytes followed by CR LF; EWriteError when the stream takes fewer.
void KQWriteLine(TStream& stream, const std::string& s);
void KQWriteLineA(TStream& stream, const std::string& s);

// Copies count bytes from source's position to dest (count 0: all of source
// from its start), cut to what source still holds when its size is known.
// EReadError / EWriteError on a short transfer. Returns the count copied.
int64_t KQCopyStream(TStream& dest, TStream& source, int64_t count);

using TKQQuickSortCompare = std::function<int(int32_t i, int32_t j)>;
using TKQQuickSortSwap = std::function<void(int32_t i, int32_t j)>;
// Sorts indices 0 .. count - 1 through the caller's compare and swap; the
// pivot is followed by index as it moves.
void KQQuickSort(int32_t count, const TKQQuickSortCompare& compare, const TKQQuickSortSwap& swap);
