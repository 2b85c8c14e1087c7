// The pattern every per-format load and save follows around its codec:
// background start, abort flag, bitmap check, parameter reset, progress
// record, the codec call, resolution and viewer hand-over, the optional
// stream header, and exactly one finish notification.

#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/png/png_codec.h"
#include "core/buffered_streams.h"
#include "core/byte_order.h"
#include "core/encodings.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/iptc_info.h"
#include "io/marker_list.h"
#include "io/pictrel_io.h"

bool TPictrelIO::LoadStreamBody(TStream& Stream, const TKQLoadOptions& Options,
                                const TKQStreamReader& Reader) {
  fAborting = false;
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return false;
  }
  fParams->ResetInfo();
  TProgressRec progress = MakeProgress();
  fKQBitmap->RemoveAlphaChannel(false, clWhite);
  try {
    Reader(Stream, *fKQBitmap, *fParams, progress);
  } catch (...) {
    // Whatever the file held, a failed decode is reported by the flag alone.
    fAborting = true;
  }
  if (Options.DefaultDPI) ApplyDefaultDPI();
  if (fAutoAdjustDPI) AdjustDPI();
  fParams->SetFileType(Options.FileType);
  if (Options.DPIToView) ApplyDPIToView();
  Update();
  return !fAborting;
}

bool TPictrelIO::LoadFileWith(const std::string& FileName, const TKQLoadOptions& Options,
                              const TKQStreamReader& Reader) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetBool,
                [this, FileName, Options, Reader] { LoadFileWith(FileName, Options, Reader); });
    return true;
  }
  if (Options.AbortBeforeOpen) fAborting = true;
  std::unique_ptr<TKQWideFileStream> file;
  try {
    file = std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    // A file that cannot be opened is a failed load like any other.
    fAborting = true;
    DoFinishWork();
    return false;
  }
  bool result;
  if (Options.BufferSize > 0) {
    TKQBufferedReadStream buffered(*file, Options.BufferSize,
                                   GlobalSettings().UseRelativeStreams());
    result = LoadStreamBody(buffered, Options, Reader);
  } else {
    result = LoadStreamBody(*file, Options, Reader);
  }
  file.reset();
  fParams->SetFileName(FileName);
  DoFinishWork();
  return result;
}

bool TPictrelIO::LoadStreamWith(TStream& Stream, const TKQLoadOptions& Options,
                                const TKQStreamReader& Reader) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool,
                [this, s, Options, Reader] { LoadStreamWith(*s, Options, Reader); });
    return true;
  }
  int64_t blockEnd = -1;
  if (fStreamHeaders && Options.HeaderTag) {
    std::string tag;
    int32_t length = 0;
    const int64_t start = Stream.Position();
    if (!KQReadStreamHeader(Stream, tag, length) || tag != Options.HeaderTag || length < 0) {
      fAborting = true;
      DoFinishWork();
      return false;
    }
    blockEnd = start + 12 + length;
  }
  const bool result = LoadStreamBody(Stream, Options, Reader);
  if (blockEnd >= 0) Stream.Seek(blockEnd, soBeginning);
  fParams->SetFileName("");
  DoFinishWork();
  return result;
}

void TPictrelIO::SaveFileWith(const std::string& FileName, TIOFileType FileType, bool To24RGB,
                              const TKQStreamWriter& Writer) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFile, [this, FileName, FileType, To24RGB, Writer] {
      SaveFileWith(FileName, FileType, To24RGB, Writer);
    });
    return;
  }
  fAborting = true;
  // Checked before the file is created, so that a refused save leaves an
  // existing file of that name as it was.
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return;
  }
  if (To24RGB) ConvertTo24RGB();
  fAborting = false;
  TProgressRec progress = MakeProgress();
  TMemoryStream output;
  std::exception_ptr misuse;
  try {
    Writer(output, *fKQBitmap, *fParams, progress);
  } catch (const EKQException&) {
    misuse = std::current_exception();
    fAborting = true;
  } catch (...) {
    fAborting = true;
  }
  if (!misuse) KQCommitSavedFile(output, FileName, fAborting);
  fParams->SetFileName(FileName);
  fParams->SetFileType(FileType);
  DoFinishWork();
  if (misuse) std::rethrow_exception(misuse);
}

void TPictrelIO::SaveStreamWith(TStream& Stream, TIOFileType FileType, bool To24RGB,
                                const TKQStreamWriter& Writer, const char* HeaderTag,
                                bool PatchOnAbort) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStream, [this, s, FileType, To24RGB, Writer, HeaderTag, PatchOnAbort] {
      SaveStreamWith(*s, FileType, To24RGB, Writer, HeaderTag, PatchOnAbort);
    });
    return;
  }
  fAborting = false;
  if (!PrepareBitmap({})) {
    // Nothing was written: the flag must not say the save went well.
    fAborting = true;
    DoFinishWork();
    return;
  }
  if (To24RGB) ConvertTo24RGB();
  const bool header = fStreamHeaders && HeaderTag;
  const int64_t start = Stream.Position();
  std::exception_ptr misuse;
  try {
    if (header) KQWriteStreamHeader(Stream, "", 0);
    TProgressRec progress = MakeProgress();
    Writer(Stream, *fKQBitmap, *fParams, progress);
    if (header && (PatchOnAbort || !fAborting)) {
      const int64_t end = Stream.Position();
      Stream.Seek(start, soBeginning);
      KQWriteStreamHeader(Stream, HeaderTag, static_cast<int32_t>(end - start - 12));
      Stream.Seek(end, soBeginning);
    }
  } catch (const EKQException&) {
    misuse = std::current_exception();
    fAborting = true;
  } catch (...) {
    fAborting = true;
  }
  fParams->SetFileType(FileType);
  DoFinishWork();
  if (misuse) std::rethrow_exception(misuse);
}

// ---------------------------------------------------------------- built-in formats

namespace {

// Load-time reader calls of the wired codecs, in the shape the load pattern takes.
void ReadJpeg(TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  KQDecodeJPEG(Stream, &Bitmap, Params, Progress, KQJpegLoadOptions(Params, false));
}

// A file is read through a 64 KB buffer with positions relative to where it starts.
void ReadJpegBuffered(TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params,
                      TProgressRec& Progress) {
  TKQBufferedReadStream buffered(Stream, 65536, true);
  ReadJpeg(buffered, Bitmap, Params, Progress);
}

void ReadBmp(TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  KQReadBMPStream(Stream, &Bitmap, Params, Progress, false);
}

// The first marker of a type whose payload starts with Prefix (Length bytes); -1 when none.
int32_t FindMarker(const TKQMarkerList& List, uint8_t Type, const void* Prefix, size_t Length) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    if (List.GetMarkerType(i) != Type) continue;
    if (static_cast<size_t>(List.GetMarkerLength(i)) < Length) continue;
    if (std::memcmp(List.GetMarkerData(i), Prefix, Length) == 0) return i;
  }
  return -1;
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes the resolution into the "8BIM" resource 0x03ED of the first APP13
// marker, when it has one of at least 16 bytes.
void UpdateJPEGResolutionResource(TIOParamsVals& Params) {
  TKQMarkerList& list = Params.JPEG_MarkerList();
  const int32_t idx = list.IndexOf(237);
  if (idx < 0) return;
  const int32_t len = list.GetMarkerLength(idx);
  std::vector<uint8_t> data(list.GetMarkerData(idx), list.GetMarkerData(idx) + len);
  for (int32_t i = 0; i + 6 <= len; ++i) {
    if (std::memcmp(&data[static_cast<size_t>(i)], "8BIM\x03\xED", 6) != 0) continue;
    // The name: a length byte and the text, padded to an even size.
    int64_t p = i + 6;
    if (p >= len) return;
    int64_t nameSize = 1 + data[static_cast<size_t>(p)];
    if (nameSize % 2) ++nameSize;
    p += nameSize;
    if (p + 4 > len) return;
    const uint32_t size = KQGetBE32(&data[static_cast<size_t>(p)]);
    p += 4;
    if (size < 16 || p + 16 > len) return;
    uint8_t* r = &data[static_cast<size_t>(p)];
    // 16.16 fixed point, then pixels per inch and the width unit.
    PutBE32(r, static_cast<uint32_t>(Params.DpiX()) << 16);
    PutBE32(r + 4, 0x00010001);
    PutBE32(r + 8, static_cast<uint32_t>(Params.DpiY()) << 16);
    PutBE32(r + 12, 0x00010001);
    list.SetMarker(idx, 237, data.data(), static_cast<uint16_t>(len));
    return;
  }
}

// The markers a JPEG is written with: the parameters' resolution, IPTC, XMP
// and annotation block brought into the marker list.
void PrepareJpegMarkers(TIOParamsVals& Params) {
  TKQMarkerList& list = Params.JPEG_MarkerList();
  UpdateJPEGResolutionResource(Params);

  TKQIPTCInfoList& iptc = Params.IPTC_Info();
  if (iptc.UserChanged() || (iptc.Count() > 0 && list.Count() == 0)) {
    const std::vector<uint8_t> buffer = iptc.SaveToStandardBuffer(true);
    const int32_t idx = list.IndexOf(237);
    if (buffer.empty()) {
      if (idx >= 0) list.DeleteMarker(idx);
    } else if (buffer.size() <= 65533) {
      const auto n = static_cast<uint16_t>(buffer.size());
      if (idx >= 0)
        list.SetMarker(idx, 237, buffer.data(), n);
      else
        list.AddMarker(237, buffer.data(), n);
    }
  }

  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.GetMarkerType(i) == 225 &&
        KQFindXMPPacket(list.GetMarkerData(i), list.GetMarkerLength(i)) != nullptr) {
      list.DeleteMarker(i);
      break;
    }
  }
  if (!Params.XMP_Info().empty()) {
    const std::vector<uint8_t> xmp = KQBuildXMPMarker(Params.XMP_Info());
    if (xmp.size() <= 65533) list.AddMarker(225, xmp.data(), static_cast<uint16_t>(xmp.size()));
  }

  static constexpr char kAnnot[] = "PICTRELANNOT";
  const int32_t annot = FindMarker(list, 225, kAnnot, sizeof kAnnot - 1);
  if (annot >= 0) list.DeleteMarker(annot);
  const TKQPictrelAnnot& block = Params.PictrelAnnot();
  if (!block.IsEmpty() && block.Data().size() <= 65533)
    list.AddMarker(225, block.Data().data(), static_cast<uint16_t>(block.Data().size()));
}

// The PNG reader hands the component's background in and takes the file's out.
std::function<void(TStream&, TKQBitmap&, TIOParamsVals&, TProgressRec&)> PngReader(TPictrelIO* IO) {
  return [IO](TStream& S, TKQBitmap& B, TIOParamsVals& P, TProgressRec& Pr) {
    const TColor c = IO->Background();
    P.SetPNG_Background(TRGB{static_cast<uint8_t>((c >> 16) & 0xFF),
                             static_cast<uint8_t>((c >> 8) & 0xFF),
                             static_cast<uint8_t>(c & 0xFF)});
    KQDecodePNG(S, &B, P, Pr, false);
    const TRGB f = P.PNG_Background();
    IO->SetBackground(static_cast<TColor>(f.r | (f.g << 8) | (f.b << 16)));
  };
}

void WriteJpeg(TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  PrepareJpegMarkers(Params);
  KQEncodeJPEG(Stream, &Bitmap, Params, Progress);
}

void WriteBmp(TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  KQWriteBMPStream(Stream, &Bitmap, Params, Progress);
}

void WritePng(TStream& Stream, TKQBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  KQWritePNGStream(Stream, &Bitmap, Params, Progress);
}

}  // namespace

// Formats whose codec is not wired fail like a file their codec cannot read.
bool TPictrelIO::LoadFromFileInternal(const std::string& FileName, TIOFileType FileType) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetBool,
                [this, FileName, FileType] { LoadFromFileInternal(FileName, FileType); });
    return true;
  }
  TKQLoadOptions o;
  o.FileType = FileType;
  switch (FileType) {
    case ioJPEG:
      return LoadFileWith(FileName, o, ReadJpegBuffered);
    case ioBMP:
      o.AbortBeforeOpen = false;
      return LoadFileWith(FileName, o, ReadBmp);
    case ioPNG:
      return LoadFileWith(FileName, o, PngReader(this));
    default:
      break;
  }
  fAborting = true;
  DoFinishWork();
  return false;
}

bool TPictrelIO::LoadFromStreamInternal(TStream& Stream, TIOFileType FileType) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool,
                [this, s, FileType] { LoadFromStreamInternal(*s, FileType); });
    return true;
  }
  TKQLoadOptions o;
  o.FileType = FileType;
  switch (FileType) {
    case ioJPEG: {
      // The "JFIF" header is recognised whatever StreamHeaders says; other
      // bytes are the image itself.
      const int64_t start = Stream.Position();
      std::string tag;
      int32_t length = 0;
      const bool header = KQReadStreamHeader(Stream, tag, length) && tag == "JFIF" && length >= 0;
      if (!header) Stream.Seek(start, soBeginning);
      const bool result = LoadStreamWith(Stream, o, ReadJpeg);
      if (header) Stream.Seek(start + 12 + length, soBeginning);
      return result;
    }
    case ioBMP:
      return LoadStreamWith(Stream, o, ReadBmp);
    case ioPNG:
      return LoadStreamWith(Stream, o, PngReader(this));
    default:
      break;
  }
  fAborting = true;
  DoFinishWork();
  return false;
}

bool TPictrelIO::ParamsFromStreamInternal(TStream& Stream, TIOFileType FileType,
                                          TProgressRec& Progress) {
  switch (FileType) {
    case ioJPEG:
      KQDecodeJPEG(Stream, fKQBitmap, *fParams, Progress, KQJpegLoadOptions(*fParams, true));
      return true;
    case ioBMP:
      KQReadBMPStream(Stream, fKQBitmap, *fParams, Progress, true);
      return true;
    case ioPNG:
      KQDecodePNG(Stream, fKQBitmap, *fParams, Progress, true);
      return true;
    default:
      return false;
  }
}

bool TPictrelIO::RefuseSave() {
  fAborting = true;
  return false;
}

// A save whose writer is not wired writes nothing: it is refused before the
// file is created or truncated, with no notification, like a save without writer.
bool TPictrelIO::SaveToFileInternal(const std::string& FileName, TIOFileType FileType) {
  switch (FileType) {
    case ioJPEG:
      SaveFileWith(FileName, ioJPEG, true, WriteJpeg);
      break;
    case ioBMP:
      SaveFileWith(FileName, ioBMP, false, WriteBmp);
      break;
    case ioPNG:
      SaveFileWith(FileName, ioPNG, false, WritePng);
      break;
    default:
      return RefuseSave();
  }
  return MustRunAsync() || !fAborting;
}

bool TPictrelIO::SaveToStreamInternal(TStream& Stream, TIOFileType FileType) {
  switch (FileType) {
    case ioJPEG:
      SaveStreamWith(Stream, ioJPEG, true, WriteJpeg, "JFIF", true);
      break;
    case ioBMP:
      SaveStreamWith(Stream, ioBMP, false, WriteBmp);
      break;
    case ioPNG:
      SaveStreamWith(Stream, ioPNG, false, WritePng);
      break;
    default:
      return RefuseSave();
  }
  return MustRunAsync() || !fAborting;
}
