// The named per-format methods of the input/output component, each one
// line over the codec table's load or save, and the dispatch by file type
// that reaches them, so that an override of one is what the dispatchers run.

#include "core/streams.h"
#include "io/codec_table.h"
#include "io/pictrel_io.h"

// ---------------------------------------------------------------- TIFF loads

int32_t TPictrelIO::LoadFromFileTIFF(const std::string& FileName) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  LoadFromFileInternal(FileName, ioTIFF);
  return async || fAborting ? -1 : fParams->TIFF_ImageCount();
}

int32_t TPictrelIO::LoadFromStreamTIFF(TStream& Stream) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  LoadFromStreamInternal(Stream, ioTIFF);
  return async || fAborting ? -1 : fParams->TIFF_ImageCount();
}

// ---------------------------------------------------------------- one-line members

bool TPictrelIO::LoadFromFileJpeg(const std::string& FileName) {
  return LoadFromFileInternal(FileName, ioJPEG);
}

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
  return !FileName.empty() && LoadFromFileInternal(FileName, ioBMPRAW);
}

bool TPictrelIO::LoadFromStreamBMPRAW(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioBMPRAW);
}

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

bool TPictrelIO::LoadFromStreamHDP(TStream& Stream) {
  return LoadFromStreamInternal(Stream, ioHDP);
}

void TPictrelIO::SaveToFileJpeg(const std::string& FileName) {
  SaveToFileInternal(FileName, ioJPEG);
}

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

void TPictrelIO::SaveToFilePSD(const std::string& FileName) {
  SaveToFileInternal(FileName, ioPSD);
}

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
  if (!FileName.empty()) SaveToFileInternal(FileName, ioBMPRAW);
}

void TPictrelIO::SaveToStreamBMPRAW(TStream& Stream) {
  SaveToStreamInternal(Stream, ioBMPRAW);
}

bool TPictrelIO::LoadLayeredFile(const std::string& FileName, TIOFileType FileType) {
  return LoadFromFileInternal(FileName, FileType);
}

bool TPictrelIO::LoadLayeredStream(TStream& Stream, TIOFileType FileType) {
  return LoadFromStreamInternal(Stream, FileType);
}

// ---------------------------------------------------------------- dispatch by type

// The count loads answer success for the dispatchers: true when the work
// went to a background thread, else the flag.
bool TPictrelIO::LoadFileOfType(const std::string& FileName, TIOFileType FileType) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  switch (FileType) {
    case ioTIFF:
      LoadFromFileTIFF(FileName);
      return async || !fAborting;
    case ioGIF:
      LoadFromFileGIF(FileName);
      return async || !fAborting;
    case ioJPEG:
      return LoadFromFileJpeg(FileName);
    case ioPCX:
      return LoadFromFilePCX(FileName);
    case ioBMP:
      return LoadFromFileBMP(FileName);
    case ioICO:
      return LoadFromFileICO(FileName);
    case ioCUR:
      return LoadFromFileCUR(FileName);
    case ioPNG:
      return LoadFromFilePNG(FileName);
    case ioTGA:
      return LoadFromFileTGA(FileName);
    case ioPXM:
      return LoadFromFilePXM(FileName);
    case ioJP2:
      return LoadFromFileJP2(FileName);
    case ioJ2K:
      return LoadFromFileJ2K(FileName);
    case ioWBMP:
      return LoadFromFileWBMP(FileName);
    case ioBMPRAW:
      return LoadFromFileBMPRAW(FileName);
    case ioPSD:
      return LoadFromFilePSD(FileName);
    case ioDICOM:
      return LoadFromFileDICOM(FileName);
    case ioHDP:
      return LoadFromFileHDP(FileName);
    case ioDCX:
      return LoadFromFileDCX(FileName);
    case ioRAW:
      return LoadFromFileRAW(FileName);
    case ioKQV:
    case ioLYR:
    case ioALL:
      return LoadLayeredFile(FileName, FileType);
    default:
      return LoadFromFileInternal(FileName, FileType);
  }
}

bool TPictrelIO::LoadStreamOfType(TStream& Stream, TIOFileType FileType) {
  TLoadNotice notice(*this);
  const bool async = MustRunAsync();
  switch (FileType) {
    case ioTIFF:
      LoadFromStreamTIFF(Stream);
      return async || !fAborting;
    case ioGIF:
      LoadFromStreamGIF(Stream);
      return async || !fAborting;
    case ioJPEG:
      return LoadFromStreamJpeg(Stream);
    case ioPCX:
      return LoadFromStreamPCX(Stream);
    case ioBMP:
      return LoadFromStreamBMP(Stream);
    case ioICO:
      return LoadFromStreamICO(Stream);
    case ioCUR:
      return LoadFromStreamCUR(Stream);
    case ioPNG:
      return LoadFromStreamPNG(Stream);
    case ioTGA:
      return LoadFromStreamTGA(Stream);
    case ioPXM:
      return LoadFromStreamPXM(Stream);
    case ioJP2:
      return LoadFromStreamJP2(Stream);
    case ioJ2K:
      return LoadFromStreamJ2K(Stream);
    case ioWBMP:
      return LoadFromStreamWBMP(Stream);
    case ioBMPRAW:
      return LoadFromStreamBMPRAW(Stream);
    case ioPSD:
      return LoadFromStreamPSD(Stream);
    case ioDICOM:
      return LoadFromStreamDICOM(Stream);
    case ioHDP:
      return LoadFromStreamHDP(Stream);
    case ioDCX:
      return LoadFromStreamDCX(Stream);
    case ioRAW:
      return LoadFromStreamRAW(Stream);
    case ioKQV:
    case ioLYR:
    case ioALL:
      return LoadLayeredStream(Stream, FileType);
    default:
      return LoadFromStreamInternal(Stream, FileType);
  }
}

void TPictrelIO::SaveFileOfType(const std::string& FileName, TIOFileType FileType) {
  switch (FileType) {
    case ioTIFF:
      return SaveToFileTIFF(FileName);
    case ioGIF:
      return SaveToFileGIF(FileName);
    case ioDCX:
      return SaveToFileDCX(FileName);
    case ioBMPRAW:
      return SaveToFileBMPRAW(FileName);
    case ioJPEG:
      return SaveToFileJpeg(FileName);
    case ioPCX:
      return SaveToFilePCX(FileName);
    case ioBMP:
      return SaveToFileBMP(FileName);
    case ioICO:
      return SaveToFileICO(FileName);
    case ioPNG:
      return SaveToFilePNG(FileName);
    case ioTGA:
      return SaveToFileTGA(FileName);
    case ioPXM:
      return SaveToFilePXM(FileName);
    case ioJP2:
      return SaveToFileJP2(FileName);
    case ioJ2K:
      return SaveToFileJ2K(FileName);
    case ioWBMP:
      return SaveToFileWBMP(FileName);
    case ioPS:
      return SaveToFilePS(FileName);
    case ioPDF:
      return SaveToFilePDF(FileName);
    case ioPSD:
      return SaveToFilePSD(FileName);
    case ioDICOM:
      return SaveToFileDICOM(FileName);
    case ioHDP:
      return SaveToFileHDP(FileName);
    default:
      SaveToFileInternal(FileName, FileType);
  }
}

void TPictrelIO::SaveStreamOfType(TStream& Stream, TIOFileType FileType) {
  switch (FileType) {
    case ioTIFF:
      return SaveToStreamTIFF(Stream);
    case ioGIF:
      return SaveToStreamGIF(Stream);
    case ioDCX:
      return SaveToStreamDCX(Stream);
    case ioBMPRAW:
      return SaveToStreamBMPRAW(Stream);
    case ioJPEG:
      return SaveToStreamJpeg(Stream);
    case ioPCX:
      return SaveToStreamPCX(Stream);
    case ioBMP:
      return SaveToStreamBMP(Stream);
    case ioICO:
      return SaveToStreamICO(Stream);
    case ioPNG:
      return SaveToStreamPNG(Stream);
    case ioTGA:
      return SaveToStreamTGA(Stream);
    case ioPXM:
      return SaveToStreamPXM(Stream);
    case ioJP2:
      return SaveToStreamJP2(Stream);
    case ioJ2K:
      return SaveToStreamJ2K(Stream);
    case ioWBMP:
      return SaveToStreamWBMP(Stream);
    case ioPS:
      return SaveToStreamPS(Stream);
    case ioPDF:
      return SaveToStreamPDF(Stream);
    case ioPSD:
      return SaveToStreamPSD(Stream);
    case ioDICOM:
      return SaveToStreamDICOM(Stream);
    case ioHDP:
      return SaveToStreamHDP(Stream);
    default:
      SaveToStreamInternal(Stream, FileType);
  }
}
