#pragma once

// The TIFF content probes, and the small directory scan they share with the
// probes of formats that come in a TIFF-like container (HD Photo): only
// the first directory's entries, read without the page reader's checks and
// allocations, since detection runs it on every stream.

#include <cstdint>
#include <vector>

class TStream;

// A TIFF with a first directory that gives a width and a height.
bool KQIsTIFFStream(TStream& Stream);
// A TIFF whose first directory describes camera raw data (DNG, colour
// filter array or linear raw, or TIFF/EP with a small preview first).
bool KQIsTIFFCameraRawStream(TStream& Stream);

// One directory entry, its value kept when it fits in the entry.
struct TKQProbeIFDEntry {
  uint16_t Tag = 0, Type = 0;
  uint64_t Count = 0;
  uint64_t Value = 0;  // first SHORT or LONG held in the entry
};

// Reads the directory at Offset (from Base). A count the stream cannot
// hold makes the directory unreadable: nothing is allocated for it.
bool KQProbeReadIFD(TStream& Stream, int64_t Base, uint64_t Offset, bool LittleEndian, bool BigTIFF,
                    std::vector<TKQProbeIFDEntry>& Out);
const TKQProbeIFDEntry* KQProbeFindTag(const std::vector<TKQProbeIFDEntry>& Entries, uint16_t Tag);
// Where a stream's offsets count from when its data starts at Start: there
// under the relative-streams setting, else the stream's first byte.
int64_t KQProbeOffsetBase(int64_t Start);
