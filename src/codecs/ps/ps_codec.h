#pragma once

// PostScript level 2 documents (file type 17, written only) following the
// document structuring conventions: one image per page, fitted to the
// paper at its top-left corner, as ASCII85 text of run-length, fax or JPEG
// data. Each page is appended at once and the header's page count is
// rewritten in place, so the stream must stay open and seekable between
// the calls. Errors of the coders and the stream pass to the caller.

#include <cstdint>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

struct TKQPSDocumentRec {
  int64_t PagesPos = 0;  // start of the "%%Pages: " line
  int64_t EndPos = 0;    // where the next page or the trailer goes
};

// Writes the document's head; the caller frees the record through
// KQEndPSDocument.
TKQPSDocumentRec* KQBeginPSDocument(TStream& Stream, TIOParamsVals& Params);
// Appends Bitmap (kq1g or kq24RGB) as the next page.
void KQWritePSPage(TKQPSDocumentRec* Document, TStream& Stream, TKQBitmap* Bitmap,
                   TIOParamsVals& Params, TProgressRec& Progress);
// Writes the trailer and frees the record; nullptr does nothing.
void KQEndPSDocument(TKQPSDocumentRec* Document, TStream& Stream);
// Begin, one page, end.
void KQEncodePS(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
