#pragma once

#include "codecs/pdf/pdf_codec.h"
#include "io/format_descriptor.h"

// One-page documents, written only; the pages take the PDF_ paper sizes and
// compressions.
inline constexpr TKQFormatDescriptor kPDFFormat = {.Codec = {.FileType = ioPDF,
                                                             .Write = KQEncodePDF,
                                                             .PageCount = KQPDFStreamPageCount,
                                                             .Load = {},
                                                             .Save = {.To24RGB = true}},
                                                   .FullName = "Adobe PDF",
                                                   .Extensions = "PDF",
                                                   .SuitableExtension = "pdf",
                                                   .LegacyExtensions = "pdf"};
