/*
 * Constant descriptors give these formats the same shape as the codec formats: a file type, a
 * probe that recognises the stream, names and a detection rank. Load and Save are left empty in
 * each of them, and the ComponentReads and ComponentWrites flags tell what the component handles
 * itself. As inline constants they are single objects across all source files, so their addresses
 * can be stored and compared.
 */
#pragma once

// The formats the component reads and writes with its own code rather than
// a codec row: metafiles, vector objects and layers, and video files, which
// detection recognises but no registry row lists.

#include "io/format_descriptor.h"
#include "io/format_probes.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"

inline constexpr TKQFormatDescriptor kWMFFormat = {
    .Codec = {.FileType = ioWMF, .Probe = KQProbeBy<KQIsWMFStream>, .Load = {}, .Save = {}},
    .FullName = "Windows Metafile",
    .Extensions = "WMF",
    .SuitableExtension = "wmf",
    .ComponentReads = true,
    .DetectRank = 200};

inline constexpr TKQFormatDescriptor kEMFFormat = {
    .Codec = {.FileType = ioEMF, .Probe = KQProbeBy<KQIsEMFStream>, .Load = {}, .Save = {}},
    .FullName = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .SuitableExtension = "emf",
    .ComponentReads = true,
    .DetectRank = 210};

// Has a probe and a rank but no name, extension or read and write flags, so it serves detection
// alone.
inline constexpr TKQFormatDescriptor kAVIFormat = {
    .Codec = {.FileType = ioAVI, .Probe = KQProbeBy<IsAviStream>, .Load = {}, .Save = {}},
    .DetectRank = 180};

// Declared as a separate constant because the descriptor stores its address, which must be known
// at compile time; keep it ahead of the descriptor that uses it.
inline constexpr TKQNamedMembers kKQVMembers = {.Layered = true};
inline constexpr TKQFormatDescriptor kKQVFormat = {
    .Codec = {.FileType = ioKQV, .Probe = KQProbeBy<KQIsKQVStream>, .Load = {}, .Save = {}},
    .FullName = "Vectorial objects",
    .Extensions = "KQV",
    .SuitableExtension = "kqv",
    .ComponentReads = true,
    .ComponentWrites = true,
    .DetectRank = 230,
    .Members = &kKQVMembers};

inline constexpr TKQNamedMembers kLYRMembers = {.Layered = true};
inline constexpr TKQFormatDescriptor kLYRFormat = {
    .Codec = {.FileType = ioLYR, .Probe = KQProbeBy<IsLayersStream>, .Load = {}, .Save = {}},
    .FullName = "Layers",
    .Extensions = "LYR",
    .SuitableExtension = "lyr",
    .ComponentReads = true,
    .ComponentWrites = true,
    .LegacyExtensions = "lyr",
    .DetectRank = 240,
    .Members = &kLYRMembers};

inline constexpr TKQNamedMembers kALLMembers = {.Layered = true};
inline constexpr TKQFormatDescriptor kALLFormat = {
    .Codec = {.FileType = ioALL, .Probe = KQProbeBy<KQIsALLStream>, .Load = {}, .Save = {}},
    .FullName = "Layers and objects",
    .Extensions = "ALL",
    .SuitableExtension = "all",
    .ComponentReads = true,
    .ComponentWrites = true,
    .LegacyExtensions = "all",
    .DetectRank = 250,
    .Members = &kALLMembers};
