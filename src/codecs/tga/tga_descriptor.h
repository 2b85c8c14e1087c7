/*
 * Ties the Targa codec to the format table with constants: kTGAFormat holds the probe, the read
 * and write functions, the names and extensions, and a pointer to the TPictrelIO methods in
 * kTGAMembers. Read and ReadParams are one function, which returns before the pixels when its
 * Preview argument is true.
 */
#pragma once

#include "codecs/tga/tga_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// kTGAFormat stores this table's address, so the table has to come first and have static storage.
// Being inline, it is one object shared by the sources that include it.
inline constexpr TKQNamedMembers kTGAMembers = {.LoadFile = &TPictrelIO::LoadFromFileTGA,
                                                .LoadStream = &TPictrelIO::LoadFromStreamTGA,
                                                .SaveFile = &TPictrelIO::SaveToFileTGA,
                                                .SaveStream = &TPictrelIO::SaveToStreamTGA};

// The alpha channel travels as a mask both ways.
inline constexpr TKQFormatDescriptor kTGAFormat = {.Codec = {.FileType = ioTGA,
                                                             .Probe = KQTryTGAStream,
                                                             .Read = KQReadTGAStream,
                                                             .ReadParams = KQReadTGAStream,
                                                             .Write = KQWriteTGAStream,
                                                             .Load = {},
                                                             .Save = {.To24RGB = true}},
                                                   .FullName = "Targa Bitmap",
                                                   .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
                                                   .SuitableExtension = "targa",
                                                   .DialogPage = {ppTGA},
                                                   .LegacyExtensions = "tga;targa;vda;icb;vst;win",
                                                   .DetectRank = 140,
                                                   .Members = &kTGAMembers};
