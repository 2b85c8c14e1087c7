// The named per-format methods of the input/output component, each one
// line over the codec table's load or save, and the dispatch by file type
// that reaches them through the format's descriptor, so that an override of
// one is what the dispatchers run.

#include "core/streams.h"
#include "io/codec_table.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// ---------------------------------------------------------------- TIFF loads

int32_t TPictrelIO::LoadFromFileTIFF(const std::string& FileName) {
  TLoadNotice notice(*this);
  // Asked before the load starts, because the internal call returns at once when it hands the work
  // to a thread, and the page count in fParams would then not yet be this file's.
  const bool async = MustRunAsync();
  LoadFromFileInternal(FileName, ioTIFF);
  // The condition groups as (async || fAborting). A background start therefore answers -1 without
  // looking at a flag the thread may still be changing, and a failed load answers -1 rather than a
  // count left in the parameters.
  return async || fAborting ? -1 : fParams->TIFF_ImageCount();
}

// Works as the file version does. The caller must keep Stream alive until a background load has
// finished, since the thread gets a pointer to it and not a copy.
int32_t TPictrelIO::LoadFromStreamTIFF(TStream& Stream) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  LoadFromStreamInternal(Stream, ioTIFF);
  return async || fAborting ? -1 : fParams->TIFF_ImageCount();
}

// ---------------------------------------------------------------- one-line members

bool TPictrelIO::LoadFromFileJpeg(const std::string& FileName) {
  // True means either that the picture was read or that a background load was started. In the
  // second case the outcome is known only later, through fAborting.
  return LoadFromFileInternal(FileName, ioJPEG);
}

// The load begins at the stream's current position. If a stream header is read and matches, the
// reader sees only that block: a header at 100 with length 500 ends the block at 100 + 12 + 500 =
// 612, and the stream is left there afterwards.
bool TPictrelIO::LoadFromStreamJpeg(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioJPEG);
}

bool TPictrelIO::LoadFromFilePCX(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioPCX);
}

bool TPictrelIO::LoadFromStreamPCX(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioPCX);
}

bool TPictrelIO::LoadFromFileBMP(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioBMP);
}

bool TPictrelIO::LoadFromStreamBMP(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioBMP);
}

bool TPictrelIO::LoadFromFileICO(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioICO);
}

bool TPictrelIO::LoadFromStreamICO(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioICO);
}

bool TPictrelIO::LoadFromFileCUR(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioCUR);
}

bool TPictrelIO::LoadFromStreamCUR(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioCUR);
}

bool TPictrelIO::LoadFromFilePNG(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioPNG);
}

bool TPictrelIO::LoadFromStreamPNG(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioPNG);
}

bool TPictrelIO::LoadFromFileTGA(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioTGA);
}

bool TPictrelIO::LoadFromStreamTGA(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioTGA);
}

bool TPictrelIO::LoadFromFilePXM(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioPXM);
}

bool TPictrelIO::LoadFromStreamPXM(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioPXM);
}

bool TPictrelIO::LoadFromFileJP2(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioJP2);
}

bool TPictrelIO::LoadFromStreamJP2(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioJP2);
}

bool TPictrelIO::LoadFromFileJ2K(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioJ2K);
}

bool TPictrelIO::LoadFromStreamJ2K(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioJ2K);
}

bool TPictrelIO::LoadFromFileWBMP(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioWBMP);
}

bool TPictrelIO::LoadFromStreamWBMP(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioWBMP);
}

bool TPictrelIO::LoadFromFileBMPRAW(const std::string& FileName) {
  // An empty name answers false before anything starts, so fAborting keeps its former value and no
  // finish notification is sent, unlike a load that fails further on.
  return !FileName.empty() && LoadFromFileInternal(FileName, ioBMPRAW);
}

bool TPictrelIO::LoadFromStreamBMPRAW(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioBMPRAW);
}

// With PSD_LoadLayers set, a single-image viewer attached and a layer loader registered, the
// layers go into the viewer. ReadPicture then skips its check that the bitmap received a picture.
bool TPictrelIO::LoadFromFilePSD(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioPSD);
}

bool TPictrelIO::LoadFromStreamPSD(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioPSD);
}

bool TPictrelIO::LoadFromFileDICOM(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioDICOM);
}

bool TPictrelIO::LoadFromStreamDICOM(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioDICOM);
}

bool TPictrelIO::LoadFromFileHDP(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioHDP);
}

// A type whose codec row is absent or has no reader sets fAborting, sends the finish notification
// and answers false.
bool TPictrelIO::LoadFromStreamHDP(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioHDP);
}

// The internal save's result is dropped, so callers learn of a failure from fAborting. An
// EKQException thrown by the writer is the exception: a synchronous save raises it again after the
// finish notification.
void TPictrelIO::SaveToFileJpeg(const std::string& FileName) {
  SaveToFileInternal(FileName, ioJPEG);
}

// With fStreamHeaders on and a header tag in the codec row, an empty header goes out first and is
// rewritten once the size is known. Starting at 100 and ending at 5112, the stored length is 5112
// - 100 - 12 = 5000.
void TPictrelIO::SaveToStreamJpeg(TStream& Stream) {
  SaveToStreamInternal(Stream, ioJPEG);
}

void TPictrelIO::SaveToFilePCX(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPCX);
}

void TPictrelIO::SaveToStreamPCX(TStream& Stream) {
  SaveToStreamInternal(Stream, ioPCX);
}

void TPictrelIO::SaveToFileBMP(const std::string& FileName) {
  SaveToFileInternal(FileName, ioBMP);
}

// If the codec row asks for a new stream, everything from the current position on is cut before
// writing: at position 40 of a 100-byte stream, bytes 40 to 99 go and the first 40 stay.
void TPictrelIO::SaveToStreamBMP(TStream& Stream) {
  SaveToStreamInternal(Stream, ioBMP);
}

void TPictrelIO::SaveToFileICO(const std::string& FileName) {
  SaveToFileInternal(FileName, ioICO);
}

void TPictrelIO::SaveToStreamICO(TStream& Stream) {
  SaveToStreamInternal(Stream, ioICO);
}

void TPictrelIO::SaveToFilePNG(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPNG);
}

void TPictrelIO::SaveToStreamPNG(TStream& Stream) {
  SaveToStreamInternal(Stream, ioPNG);
}

void TPictrelIO::SaveToFileTGA(const std::string& FileName) {
  SaveToFileInternal(FileName, ioTGA);
}

void TPictrelIO::SaveToStreamTGA(TStream& Stream) {
  SaveToStreamInternal(Stream, ioTGA);
}

void TPictrelIO::SaveToFilePXM(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPXM);
}

void TPictrelIO::SaveToStreamPXM(TStream& Stream) {
  SaveToStreamInternal(Stream, ioPXM);
}

void TPictrelIO::SaveToFileJP2(const std::string& FileName) {
  SaveToFileInternal(FileName, ioJP2);
}

void TPictrelIO::SaveToStreamJP2(TStream& Stream) {
  SaveToStreamInternal(Stream, ioJP2);
}

void TPictrelIO::SaveToFileJ2K(const std::string& FileName) {
  SaveToFileInternal(FileName, ioJ2K);
}

void TPictrelIO::SaveToStreamJ2K(TStream& Stream) {
  SaveToStreamInternal(Stream, ioJ2K);
}

void TPictrelIO::SaveToFileWBMP(const std::string& FileName) {
  SaveToFileInternal(FileName, ioWBMP);
}

void TPictrelIO::SaveToStreamWBMP(TStream& Stream) {
  SaveToStreamInternal(Stream, ioWBMP);
}

// Writes a complete file through the codec row, independently of the page-by-page document that
// CreatePSFile opens and ClosePSFile commits.
void TPictrelIO::SaveToFilePS(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPS);
}

void TPictrelIO::SaveToStreamPS(TStream& Stream) {
  SaveToStreamInternal(Stream, ioPS);
}

void TPictrelIO::SaveToFilePDF(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPDF);
}

void TPictrelIO::SaveToStreamPDF(TStream& Stream) {
  SaveToStreamInternal(Stream, ioPDF);
}

// The extension decides the large document setting on every such save: "a.PSB" turns it on, and
// "a.psd" turns it off even if the caller had set it.
void TPictrelIO::SaveToFilePSD(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPSD);
}

// There is no name to judge by here, so the large document setting in fParams is used as it
// stands.
void TPictrelIO::SaveToStreamPSD(TStream& Stream) {
  SaveToStreamInternal(Stream, ioPSD);
}

void TPictrelIO::SaveToFileDICOM(const std::string& FileName) {
  SaveToFileInternal(FileName, ioDICOM);
}

void TPictrelIO::SaveToStreamDICOM(TStream& Stream) {
  SaveToStreamInternal(Stream, ioDICOM);
}

void TPictrelIO::SaveToFileHDP(const std::string& FileName) {
  SaveToFileInternal(FileName, ioHDP);
}

void TPictrelIO::SaveToStreamHDP(TStream& Stream) {
  SaveToStreamInternal(Stream, ioHDP);
}

void TPictrelIO::SaveToFileBMPRAW(const std::string& FileName) {
  // An empty name is ignored silently: nothing is written and fAborting is not touched.
  if (!FileName.empty()) SaveToFileInternal(FileName, ioBMPRAW);
}

void TPictrelIO::SaveToStreamBMPRAW(TStream& Stream) {
  SaveToStreamInternal(Stream, ioBMPRAW);
}

// Takes the type as an argument, so one override can serve all the formats whose descriptor is
// marked Layered.
bool TPictrelIO::LoadLayeredFile(const std::string& FileName, TIOFileType FileType) {
  return LoadFromFileInternal(FileName, FileType);
}

bool TPictrelIO::LoadLayeredStream(TStream& Stream, TIOFileType FileType) {
  return LoadFromStreamInternal(Stream, FileType);
}

// ---------------------------------------------------------------- dispatch by type

namespace {

// A format's named members come with its descriptor; a type without one
// (a format added at run time) has none.
const TKQNamedMembers& NamedMembers(TIOFileType FileType) {
  // Static because the function returns a reference, which must outlive the call.
  static constexpr TKQNamedMembers kNone;
  const TKQFormatDescriptor* format = KQBuiltinFormat(FileType);
  // A missing descriptor and a descriptor without members end alike, so callers can test the
  // member pointers without checking for null first.
  return format && format->Members ? *format->Members : kNone;
}

}  // namespace

// The count loads answer success for the dispatchers: true when the work
// went to a background thread, else the flag.
bool TPictrelIO::LoadFileOfType(const std::string& FileName, TIOFileType FileType) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  const TKQNamedMembers& m = NamedMembers(FileType);
  // Count loads come first and their number is not converted to bool, since the -1 of a failed
  // load would read as true.
  if (m.CountFile) {
    (this->*m.CountFile)(FileName);
    return async || !fAborting;
  }
  // Calling through the member pointer still honours a virtual override. Going straight to
  // LoadFromFileInternal would bypass it.
  if (m.LoadFile) return (this->*m.LoadFile)(FileName);
  if (m.Layered) return LoadLayeredFile(FileName, FileType);
  // Reached by types with no named load, such as those added at run time, which may still have a
  // codec row.
  return LoadFromFileInternal(FileName, FileType);
}

bool TPictrelIO::LoadStreamOfType(TStream& Stream, TIOFileType FileType) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  const TKQNamedMembers& m = NamedMembers(FileType);
  // The order is the same as for files: count load, named load, layered load, then the codec
  // table. Keep both dispatchers in step, or a format would behave differently from a stream.
  if (m.CountStream) {
    (this->*m.CountStream)(Stream);
    return async || !fAborting;
  }
  if (m.LoadStream) return (this->*m.LoadStream)(Stream);
  if (m.Layered) return LoadLayeredStream(Stream, FileType);
  return LoadFromStreamInternal(Stream, FileType);
}

// Gives no result of its own, so a refused save shows only in fAborting.
void TPictrelIO::SaveFileOfType(const std::string& FileName, TIOFileType FileType) {
  const TKQNamedMembers& m = NamedMembers(FileType);
  if (m.SaveFile)
    (this->*m.SaveFile)(FileName);
  else
    SaveToFileInternal(FileName, FileType);
}

// A background save keeps a pointer to Stream, so the stream must outlive this call until the work
// ends.
void TPictrelIO::SaveStreamOfType(TStream& Stream, TIOFileType FileType) {
  const TKQNamedMembers& m = NamedMembers(FileType);
  if (m.SaveStream)
    (this->*m.SaveStream)(Stream);
  else
    SaveToStreamInternal(Stream, FileType);
}
