#pragma once

#include "codecs/raw/camera_raw.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kCameraRawMembers = {.LoadFile = &TPictrelIO::LoadFromFileRAW,
                                                      .LoadStream = &TPictrelIO::LoadFromStreamRAW};

// Read only. Detection tries it after everything else: a raw file is often
// a TIFF too, which the TIFF probe leaves to this one. The reader buffers
// its stream itself.
inline constexpr TKQFormatDescriptor kCameraRawFormat = {
    .Codec = {.FileType = ioRAW,
              .Probe = KQTryCameraRawStream,
              .Read = KQReadCameraRawStream,
              .ReadParams = KQReadCameraRawStream,
              .Load = {},
              .Save = {}},
    .FullName = "Camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
    .SuitableExtension = "raw",
    .DetectLast = true,
    .Members = &kCameraRawMembers};
