#pragma once

// The thumbnail viewer's built-in pictures (program resources RCDATA 1000,
// a generic document, and 1001, a missing file), the "?" placeholder, and
// the small file test the loader uses.

#include <cstddef>
#include <cstdint>
#include <string>

class TKQBitmap;

struct TKQMViewResource {
  int32_t ID;
  const unsigned char* Data;
  std::size_t Size;
};
// The embedded pictures (generated from src/mview/resources).
const TKQMViewResource* KQMViewResources(int& Count);

// Loads RCDATA ID (a PNG) of the program into Bitmap; False when missing.
bool KQLoadMViewIcon(TKQBitmap* Bitmap, int32_t ID);
// A W x H white picture with a blue "?" and its grey shadow, Arial bold of
// PointSize points.
void KQDrawUnknownPlaceholder(TKQBitmap* Bitmap, int32_t W, int32_t H, int32_t PointSize);
// The system answers attributes for the path (a file or a folder).
bool KQPathExists(const std::string& Path);
