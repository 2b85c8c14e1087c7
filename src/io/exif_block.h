#pragma once

// The EXIF block of JPEG APP1 markers.

#include <cstdint>

// True when Length is at least 4 and the zero-terminated text at Data is
// exactly "Exif".
bool IsEXIFBlock(const void* Data, int32_t Length);
