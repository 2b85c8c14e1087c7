#pragma once

// Data hidden in the lowest bit of each colour byte of a kq24RGB image.
//
// The carrier is the colour bytes in order: rows from the top, within a row
// blue, green, red of pixel 0, then pixel 1, ...; one bit per byte, eight
// bytes per stream byte, least significant bit first. The stream is a block:
// 4 zero bytes (the mark), the count of data bytes (32-bit little-endian,
// signed), then the data. A 1 bit makes an even colour byte odd by adding
// one; a 0 bit makes an odd byte even by adding one, 255 becoming 254.

#include <cstdint>

class TKQBitmap;

// Header bytes before the data.
inline constexpr int32_t kKQHiddenHeaderSize = 8;

// Data bytes a Width x Height image can carry after the header; 0 when it
// cannot even hold a header (fewer than 22 pixels).
int32_t KQHiddenDataCapacity(int32_t Width, int32_t Height);

// Writes the block of count bytes (data nullptr stands for zeros) from the
// carrier's start, stopping silently where the image ends; count -1 writes
// the first seven bytes of an all-255 header, which no reader accepts.
// False, nothing written, when the bitmap is not a kq24RGB image.
bool KQWriteHiddenBlock(TKQBitmap* Bitmap, const char* data, int32_t count);

// The count of a valid block (mark 0 and count below Width x Height x 3),
// else 0; up to min(maxlen, count) data bytes go to data when it is not
// nullptr. Rows are read while data has room and the block goes on, so a
// count query (maxlen 0) reads the first row only: a header that row does
// not complete is judged with its missing bytes as 0.
int32_t KQReadHiddenBlock(TKQBitmap* Bitmap, char* data, int32_t maxlen);
