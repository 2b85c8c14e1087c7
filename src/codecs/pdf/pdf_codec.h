#pragma once

// PDF documents (file type 18, written only): one image per page, fitted to
// the paper at its top-left corner, compressed as PDF_Compression says. A
// document is built in memory over three calls and written whole at the
// end. Errors of the coders and of the streams pass to the caller as
// exceptions; the codec table's shape turns them into the abort flag.

#include <cstdint>
#include <string>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
struct TKQPDFDocumentRec;

// Starts a document (catalog and the shared resources).
TKQPDFDocumentRec* KQBeginPDFDocument(TIOParamsVals& Params);
// Adds Bitmap (kq1g or kq24RGB) as the next page. A bilevel page asked for
// JPEG is coded Group 3 two-dimensional, and PDF_Compression says so after.
void KQWritePDFPage(TKQPDFDocumentRec* Document, TKQBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress);
// Writes the whole document to Stream and frees it (also when writing
// fails); nullptr does nothing.
void KQEndPDFDocument(TKQPDFDocumentRec* Document, TStream& Stream, TIOParamsVals& Params);
// Begin, one page, end.
void KQEncodePDF(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Pages of a PDF file or stream (0 when none can be found).
int32_t KQPDFStreamPageCount(TStream& Stream);
int32_t KQPDFPageCount(const std::string& FileName);
