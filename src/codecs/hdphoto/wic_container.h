#pragma once

// What the imaging component's reader knows of a container without decoding
// a pixel: its frames' sizes and resolutions, and the metadata blocks of its
// first frame (the EXIF structure, the XMP packet, the IPTC data sets). Read
// by the library's own container walkers (the TIFF directory reader, the
// JPEG reader's markers, PNG chunks, GIF blocks), so a metadata query maps
// no image library of the windowing module.

#include <cstdint>
#include <vector>

#include "platform/metadata_reader.h"

class TStream;

struct TKQWICFrameInfo {
  uint32_t Width = 0, Height = 0;
  double DpiX = 0, DpiY = 0;  // 0 where the container gives none
};

struct TKQWICContainerInfo {
  uint32_t FrameCount = 0;
  // The first frames' sizes (all but those of a TIFF of more than 1,024
  // pages; none for HD Photo).
  std::vector<TKQWICFrameInfo> Frames;
  // Metadata.Exif stays empty where the EXIF structure is the container
  // itself (TIFF, HD Photo): the caller reads it when it is wanted.
  TKQMetadataBlocks Metadata;
  bool ExifIsContainer = false;
};

// The container of registry file type FileType (1 TIFF, 2 GIF, 3 JPEG, 5 BMP,
// 6 ICO, 8 PNG, 29 HD Photo) from the stream's position, at most Size bytes;
// the position is kept. False when its structure is not that type's or it
// holds no frame. HD Photo gives only its metadata (its frames come from its
// codec). Damaged metadata is left out, never fails the container.
bool KQWICReadContainer(TStream& Stream, int64_t Size, int32_t FileType, TKQWICContainerInfo& Info);
