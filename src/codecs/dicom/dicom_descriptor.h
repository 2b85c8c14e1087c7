/*
 * Ties the DICOM codec to the library's format list through constants built at compile time.
 * kDICOMFormat carries the codec functions, names, extensions and detection rank, and points to
 * kDICOMMembers for the TPictrelIO methods. Read and ReadParams are the same function, told apart
 * by its Preview argument, and the content probe is KQIsDICOMStream wrapped by KQProbeBy.
 */
#pragma once

#include "codecs/dicom/dicom_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// Inline, so that all sources including this header share one object and the pointer kept in
// kDICOMFormat is the same in each. It must stand before kDICOMFormat, which takes its address.
inline constexpr TKQNamedMembers kDICOMMembers = {.LoadFile = &TPictrelIO::LoadFromFileDICOM,
                                                  .LoadStream = &TPictrelIO::LoadFromStreamDICOM,
                                                  .SaveFile = &TPictrelIO::SaveToFileDICOM,
                                                  .SaveStream = &TPictrelIO::SaveToStreamDICOM};

// Files and bare data sets; the save writes one frame of grey at 1, 8 or 16
// bits or 24-bit colour (another format is refused with its message).
inline constexpr TKQFormatDescriptor kDICOMFormat = {.Codec = {.FileType = ioDICOM,
                                                               .Probe = KQProbeBy<KQIsDICOMStream>,
                                                               .Read = KQReadDICOMStream,
                                                               .ReadParams = KQReadDICOMStream,
                                                               .Write = KQWriteDICOMStream,
                                                               .PageCount = KQDICOMImageCount,
                                                               .Load = {},
                                                               .Save = {}},
                                                     .FullName = "DICOM Bitmap",
                                                     .Extensions = "DCM;DIC;DICOM;V2",
                                                     .SuitableExtension = "dicom",
                                                     .LegacyExtensions = "dcm;dic;dicom;v2",
                                                     .DetectRank = 110,
                                                     .Members = &kDICOMMembers};
