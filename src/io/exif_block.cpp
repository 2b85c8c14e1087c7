#include "io/exif_block.h"

#include <cstring>

bool IsEXIFBlock(const void* Data, int32_t Length) {
  if (!Data || Length < 4) return false;
  const char* p = static_cast<const char*>(Data);
  return std::memcmp(p, "Exif", 4) == 0 && (Length == 4 || p[4] == 0);
}
