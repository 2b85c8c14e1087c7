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

class TBitmap;
// A pf32bit picture of the shell (alpha in the fourth byte) as kq24RGB, with
// its alpha channel when WithAlpha. False for an empty picture.
bool KQShellPictureToKQBitmap(TBitmap& Source, TKQBitmap* Dest, bool WithAlpha);
// The shell's icon of the file's type at Size pixels, with alpha.
bool KQShellIconToBitmap(const std::string& FileName, TKQBitmap* Bitmap, int32_t Size = 256);
// A shell thumbnail of the file for a Width x Height box; True only when one
// came back wider than 10 pixels.
bool KQLoadShellThumbnail(TKQBitmap* Bitmap, const std::string& FileName, int32_t Width,
                          int32_t Height);
// The file's extension is one the shell makes thumbnails of (the settings'
// MViewExplorerThumbnailExts) and the service is there.
bool KQIsExplorerThumbnailFile(const std::string& FileName);
// The shell's type name of a file, at most 80 characters; empty on failure.
std::string KQShellTypeName(const std::string& FileName);
// Twice the width and height, nearest neighbour.
void KQDoubleBitmapSize(TKQBitmap* Bitmap);
