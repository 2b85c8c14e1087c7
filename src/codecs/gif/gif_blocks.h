#pragma once

// Reading and copying the pieces every GIF pass walks over: single bytes,
// colour tables and chains of data sub-blocks.

#include <cstdint>
#include <vector>

#include "core/defs.h"

class TStream;

namespace kq_gif {

// False at the end of the stream.
bool ReadByte(TStream& s, uint8_t& b);
// Skips sub-blocks up to the zero block or the end of the stream; false
// when a block ran past the end.
bool SkipSubBlocks(TStream& s);
// Copies sub-blocks and their zero block to Out as they are; a block
// running past the end is copied as far as the stream goes and answers false.
bool CopySubBlocks(TStream& s, TStream& out);
// A colour table of Count entries (red, green, blue in the file) as TRGB;
// false when the stream ends first.
bool ReadColorTable(TStream& s, int Count, std::vector<TRGB>& Table);

}  // namespace kq_gif
