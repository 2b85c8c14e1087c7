#pragma once

// The PostScript and PDF document writers behind the input/output
// component's page-by-page documents. The codecs sit above this layer and
// hand them over when the built-in codecs are registered; without them a
// document cannot be begun (Aborting is set).

#include <cstdint>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
struct TKQPSDocumentRec;
struct TKQPDFDocumentRec;

struct TKQDocumentFileOps {
  TKQPSDocumentRec* (*BeginPS)(TStream& Stream, TIOParamsVals& Params) = nullptr;
  void (*WritePSPage)(TKQPSDocumentRec* Document, TStream& Stream, TKQBitmap* Bitmap,
                      TIOParamsVals& Params, TProgressRec& Progress) = nullptr;
  void (*EndPS)(TKQPSDocumentRec* Document, TStream& Stream) = nullptr;
  TKQPDFDocumentRec* (*BeginPDF)(TIOParamsVals& Params) = nullptr;
  void (*WritePDFPage)(TKQPDFDocumentRec* Document, TKQBitmap* Bitmap, TIOParamsVals& Params,
                       TProgressRec& Progress) = nullptr;
  void (*EndPDF)(TKQPDFDocumentRec* Document, TStream& Stream, TIOParamsVals& Params) = nullptr;
};

void KQSetDocumentFileOps(const TKQDocumentFileOps& Ops);
const TKQDocumentFileOps& KQDocumentFileOps();
