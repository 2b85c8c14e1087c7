/*
 * Describes PDF to the format tables through compile-time constants. The codec entry supplies a
 * write function and a page counter but leaves the load part empty, and the member table it points
 * to names the matching save methods.
 */
#pragma once

#include "codecs/pdf/pdf_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// Declared before kPDFFormat, which stores its address; static storage makes that address a
// constant expression.
inline constexpr TKQNamedMembers kPDFMembers = {.SaveFile = &TPictrelIO::SaveToFilePDF,
                                                .SaveStream = &TPictrelIO::SaveToStreamPDF};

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
                                                   .LegacyExtensions = "pdf",
                                                   .Members = &kPDFMembers};
