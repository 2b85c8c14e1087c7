#pragma once

// Shell services over the freedesktop stack: a file's type name from the
// MIME database, file-type icons from the hicolor icon theme, and thumbnails
// from the thumbnail cache (XDG_CACHE_HOME/thumbnails), made on a miss by the
// thumbnailer that XDG_DATA_DIRS lists for the file's type.
//
// Every function may run on any thread (icons and thumbnails are read as
// plain images, never through the widgets' icon classes). Pictures come back
// as pf32bit bitmaps whose fourth byte is the alpha.

#include <cstdint>
#include <string>

class TBitmap;

// The English comment of the file's MIME type (by content and name); empty
// when the file has no recognised type.
std::string KQShellFileTypeName(const std::string& FileName);

// The icon of the file's type, the smallest theme size not below Size (else
// the largest); false when the theme has none.
bool KQShellFileIcon(const std::string& FileName, int32_t Size, TBitmap& Out);
// The icon of the computer ("computer" in the theme).
bool KQShellComputerIcon(int32_t Size, TBitmap& Out);
// The display name of the computer's drives folder.
std::string KQShellDrivesFolderName();

// A thumbnail of at least Width x Height where the size classes allow:
// the cached one when its Thumb::URI and Thumb::MTime match the file, else
// one made by the type's thumbnailer, killed after TimeoutMs, and cached
// (written to a temporary name, then renamed). False when none came.
bool KQShellThumbnail(const std::string& FileName, int32_t Width, int32_t Height, TBitmap& Out,
                      int32_t TimeoutMs = 10000);

// Some thumbnailer is installed (a .thumbnailer file in the data folders).
bool KQShellThumbnailServicePresent();

// The cache file of a file's thumbnail in a size class ("normal", "large",
// "x-large", "xx-large").
std::string KQShellThumbnailPath(const std::string& FileName, const std::string& SizeClass);
