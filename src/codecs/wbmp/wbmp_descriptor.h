/*
 * Describes the WBMP format to the I/O layer as two compile-time tables: one names the TPictrelIO
 * methods for files and streams, the other joins them with the codec functions, names and
 * extensions. KQDecodeWBMP fills both reader slots, because its Preview argument decides whether
 * it stops after the parameters.
 */
#pragma once

#include "codecs/wbmp/wbmp_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// Declared ahead of kWBMPFormat, which stores its address; static storage is what lets that
// address appear in a constant expression.
inline constexpr TKQNamedMembers kWBMPMembers = {.LoadFile = &TPictrelIO::LoadFromFileWBMP,
                                                 .LoadStream = &TPictrelIO::LoadFromStreamWBMP,
                                                 .SaveFile = &TPictrelIO::SaveToFileWBMP,
                                                 .SaveStream = &TPictrelIO::SaveToStreamWBMP};

// No content probe: the extension or the caller names the format.
inline constexpr TKQFormatDescriptor kWBMPFormat = {.Codec = {.FileType = ioWBMP,
                                                              .Read = KQDecodeWBMP,
                                                              .ReadParams = KQDecodeWBMP,
                                                              .Write = KQWriteWBMPStream,
                                                              .Load = {.BufferSize = 65536},
                                                              .Save = {}},
                                                    .FullName = "Wireless Bitmap",
                                                    .Extensions = "WBMP",
                                                    .SuitableExtension = "wbmp",
                                                    .LegacyExtensions = "wbmp",
                                                    .Members = &kWBMPMembers};
