// The component's PostScript and PDF documents built page by page. The
// PostScript stream receives each page as it comes; the PDF document lives in
// memory. Either reaches its file, through the save gate, when it is closed.

#include <exception>
#include <memory>

#include "core/bitmap.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "io/document_file_ops.h"
#include "io/pictrel_io.h"

namespace {

TKQDocumentFileOps& Ops() {
  static TKQDocumentFileOps ops;
  return ops;
}

// The document's stream is always the save gate's (made by Create...File).
void CommitDocument(TStream& Stream) {
  static_cast<TKQSaveFileStream&>(Stream).Commit();
}

}  // namespace

void KQSetDocumentFileOps(const TKQDocumentFileOps& Ops_) {
  Ops() = Ops_;
}

const TKQDocumentFileOps& KQDocumentFileOps() {
  return Ops();
}

void TPictrelIO::CreatePSFile(const std::string& FileName) {
  ClosePSFile();
  fAborting = false;
  if (!Ops().BeginPS) {
    fAborting = true;
    return;
  }
  try {
    fPS_stream = std::make_unique<TKQSaveFileStream>(FileName);
  } catch (...) {
    // The file's own error (a pipe, a folder that takes no file) is the caller's.
    fAborting = true;
    throw;
  }
  try {
    fPS_handle = Ops().BeginPS(*fPS_stream, *fParams);
  } catch (...) {
    fPS_stream.reset();
    fAborting = true;
  }
}

void TPictrelIO::SaveToPS() {
  if (!fKQBitmap) return;
  // A page needs an open document: refused rather than written nowhere.
  if (!fPS_handle) {
    fAborting = true;
    return;
  }
  ConvertTo24RGB();
  fAborting = false;
  TProgressRec progress = MakeProgress();
  try {
    Ops().WritePSPage(fPS_handle, *fPS_stream, fKQBitmap, *fParams, progress);
  } catch (...) {
    fAborting = true;
  }
}

void TPictrelIO::ClosePSFile() {
  if (fPS_handle) {
    try {
      Ops().EndPS(fPS_handle, *fPS_stream);
      CommitDocument(*fPS_stream);
    } catch (...) {
      fAborting = true;
    }
  }
  fPS_handle = nullptr;
  fPS_stream.reset();
}

void TPictrelIO::CreatePDFFile(const std::string& FileName) {
  ClosePDFFile();
  fAborting = false;
  if (!Ops().BeginPDF) {
    fAborting = true;
    return;
  }
  try {
    fPDF_stream = std::make_unique<TKQSaveFileStream>(FileName);
  } catch (...) {
    // The file's own error (a pipe, a folder that takes no file) is the caller's.
    fAborting = true;
    throw;
  }
  try {
    fPDF_handle = Ops().BeginPDF(*fParams);
  } catch (...) {
    fPDF_stream.reset();
    fAborting = true;
  }
}

void TPictrelIO::SaveToPDF() {
  if (!fKQBitmap) return;
  if (!fPDF_handle) {
    fAborting = true;
    return;
  }
  ConvertTo24RGB();
  fAborting = false;
  TProgressRec progress = MakeProgress();
  try {
    Ops().WritePDFPage(fPDF_handle, fKQBitmap, *fParams, progress);
  } catch (...) {
    fAborting = true;
  }
}

void TPictrelIO::ClosePDFFile() {
  if (fPDF_handle) {
    try {
      // The writer frees the document also when writing fails.
      Ops().EndPDF(fPDF_handle, *fPDF_stream, *fParams);
      CommitDocument(*fPDF_stream);
    } catch (...) {
      fAborting = true;
    }
  }
  fPDF_handle = nullptr;
  fPDF_stream.reset();
}
