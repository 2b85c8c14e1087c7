// TPictrelMIO: the multi-image writers. One frame loop copies each viewer
// image into a scratch bitmap and hands it, with its own parameters, to the
// format's page writer. The file forms write to memory and replace the file
// only when the document was written whole.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/pdf/pdf_codec.h"
#include "codecs/ps/ps_codec.h"
#include "codecs/tiff/tiff.h"
#include "core/byte_order.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/gif_composition.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bound_library.h"

namespace {
// The page writers of PostScript and PDF take bilevel or 24-bit pictures.
void ToPageFormat(TKQBitmap& Bitmap) {
  // Palette, gray or 32-bit pictures are turned into 24-bit here. The change lands in the scratch
  // bitmap that SaveFrames fills for each frame.
  if (Bitmap.PixelFormat() != kq1g && Bitmap.PixelFormat() != kq24RGB)
    Bitmap.SetPixelFormat(kq24RGB);
}
}  // namespace

// Gives the viewer indexes to write, in the order the pages will have. The list is empty without a
// viewer or without a selection, and the save methods take that as nothing to write.
std::vector<int32_t> TPictrelMIO::ImagesToWrite(bool SelectedOnly) const {
  std::vector<int32_t> list;
  TPictrelMView* m = MView();
  if (!m) return list;
  if (SelectedOnly) {
    for (int32_t i = 0; i < m->MultiSelectedImagesCount(); ++i)
      list.push_back(m->MultiSelectedImages(i));
  } else {
    for (int32_t i = 0; i < m->ImageCount(); ++i) list.push_back(i);
  }
  return list;
}

// Write receives the scratch bitmap, the image's own parameters and i, the position in the
// document, not the viewer index. After runs once when the loop ends, whether it completed, was
// aborted or threw, but not when there was nothing to write. Writers stop the loop by setting
// fAborting or by throwing.
void TPictrelMIO::SaveFrames(bool SelectedOnly,
                             const std::function<void(TKQBitmap&, TIOParamsVals&, int32_t)>& Write,
                             const std::function<void()>& After) {
  // A file save sends the notification itself, once its file is in place.
  const bool notify = !fSavingToFile;
  // Within a file save the flag was already cleared by SaveFramesToFile, which also reads it
  // afterwards to decide on the commit.
  if (notify) fAborting = false;
  struct TFinish {
    TPictrelMIO& mio;
    bool notify;
    ~TFinish() {
      // As a destructor this runs on every exit, the early return and a rethrown error included,
      // and so comes after After has closed the document.
      if (notify) mio.DoFinishWork();
    }
  } finish{*this, notify};
  TPictrelMView* m = MView();
  const std::vector<int32_t> images = ImagesToWrite(SelectedOnly);
  if (!m || images.empty()) return;
  const int32_t c = static_cast<int32_t>(images.size());
  TKQBitmap scratch;
  try {
    // The flag is looked at before each image, so an abort raised from OnProgress lets the current
    // page finish and stops before the next one.
    for (int32_t i = 0; i < c && !fAborting; ++i) {
      const int32_t idx = images[size_t(i)];
      TIOParamsVals* p = Params(idx);
      // The list was taken before the loop and OnProgress may have run application code since, so
      // each index is checked against the present image count.
      if (!p || idx < 0 || idx >= m->ImageCount()) {
        fAborting = true;
        break;
      }
      m->CopyToKQBitmap(idx, &scratch);
      if (scratch.IsEmpty()) {
        fAborting = true;
        break;
      }
      scratch.SetDefaultDitherMethod(fDefaultDitherMethod);
      // The index stored is the place in the document: with images 4 and 7 selected they are
      // written as 0 and 1.
      p->SetImageIndex(i);
      // This object stays alive through Write and the progress call, and is destroyed before the
      // next image is copied into the scratch bitmap.
      const TKQComposedSaveDepth depth(&scratch, p);
      Write(scratch, *p, i);
      // The percentage is that of the pages before this one: four images report 0, 25, 50 and 75.
      // The end is told by the finish notification, not by 100.
      if (OnProgress) OnProgress(this, static_cast<int>(std::trunc(i * (100.0 / c))));
    }
  } catch (...) {
    // The document is closed as far as it was written; the error goes on.
    fAborting = true;
    // A second error raised while closing is swallowed, so that the caller gets the first one.
    // fAborting is already set, which lets After see that the document is incomplete.
    try {
      if (After) After();
    } catch (...) {
    }
    throw;
  }
  // This call stands outside the try block: an error from After goes straight to the caller, and
  // After is not run a second time.
  if (After) After();
}

// Save fills the target's stream, Commit then deals with the file, and only after that is the
// finish notification sent. An error is held back until all three steps are done.
void TPictrelMIO::SaveFramesToFile(const std::string& FileName,
                                   const std::function<void(TStream&)>& Save) {
  TKQServiceOperation operation;
  fAborting = false;
  // Through the library's one gate for files, with its errors: a target
  // that cannot be made (a named pipe) raises the gate's own error after the
  // finish notification, as a single picture's save does.
  TKQSaveTarget data(FileName);
  std::exception_ptr error;
  if (TStream* stream = data.Stream()) {
    // The flag is up only while Save runs. It tells SaveFrames to leave fAborting and the
    // notification to this method, and the destructor lowers it even when Save throws.
    struct TOwnNotification {
      bool& flag;
      explicit TOwnNotification(bool& f) : flag(f) { flag = true; }
      ~TOwnNotification() { flag = false; }
    } own{fSavingToFile};
    try {
      Save(*stream);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) {
    // What was written before the error is kept, as a writer on the file
    // itself would have left it.
    bool failed = false;
    // A separate flag is passed because fAborting is normally true by now: SaveFrames sets it
    // before it rethrows.
    data.Commit(failed);
    fAborting = true;
  } else {
    // The pointer is still empty here; an error that Commit stores in it is rethrown below, after
    // the notification.
    data.Commit(fAborting, &error);
  }
  DoFinishWork();
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------- formats

void TPictrelMIO::SaveToStreamTIFF(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  // The document may begin anywhere in the stream, so its start is remembered and every page is
  // encoded from there.
  const int64_t start = Stream.Position();
  TProgressRec progress = CodecProgress();
  // The total is needed before the first page is written, since each page records it.
  const auto pages = static_cast<int32_t>(ImagesToWrite(SelectedOnly).size());
  SaveFrames(SelectedOnly, [&](TKQBitmap& b, TIOParamsVals& p, int32_t i) {
    Stream.Seek(start, soBeginning);
    // Each page says where it stands in this document, whatever page of
    // which file the image came from; the image keeps its own numbers.
    struct TOwnNumbers {
      TIOParamsVals& p;
      const int32_t number = p.TIFF_PageNumber(), count = p.TIFF_PageCount();
      // Restoring in a destructor keeps the image's own numbers intact even when the encoder
      // throws.
      ~TOwnNumbers() {
        p.SetTIFF_PageNumber(number);
        p.SetTIFF_PageCount(count);
      }
    } own{p};
    // Page numbers count from zero: the third of five images gets number 2 and count 5.
    p.SetTIFF_PageNumber(i);
    p.SetTIFF_PageCount(pages);
    // The second argument is false for the first page, which begins the document, and true for
    // those added to it. A result of 0 counts as failure and ends the loop.
    if (KQEncodeTIFF(Stream, i > 0, &b, p, progress) == 0) fAborting = true;
  });
  Stream.Seek(0, soEnd);
}

void TPictrelMIO::SaveToStreamGIF(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  const int64_t start = Stream.Position();
  TProgressRec progress = CodecProgress();
  // These are 64-bit so that an offset plus a width cannot overflow before the clamp below.
  int64_t screenWidth = 0, screenHeight = 0;
  SaveFrames(SelectedOnly, [&](TKQBitmap& b, TIOParamsVals& p, int32_t i) {
    Stream.Seek(start, soBeginning);
    // The screen must reach the right edge of the furthest frame: a frame 100 wide at 0 and one 60
    // wide at 70 need 130.
    screenWidth = std::max<int64_t>(screenWidth, int64_t(p.GIF_XPos()) + b.Width());
    screenHeight = std::max<int64_t>(screenHeight, int64_t(p.GIF_YPos()) + b.Height());
    if (b.HasAlphaChannel()) {
      // Full is asked only after SyncFull, and a channel reported as full is taken off the scratch
      // copy before encoding.
      b.AlphaChannel()->SyncFull();
      if (b.AlphaChannel()->Full()) b.RemoveAlphaChannel();
    }
    if (i == 0) {
      KQEncodeGIF(Stream, &b, p, progress);
    } else {
      p.SetGIF_ImageIndex(i);
      if (KQInsertGIFFrame(Stream, &b, p, progress) == 0) fAborting = true;
    }
  });
  // The logical screen holds every image: with the first one's alone other
  // readers crop or refuse the larger ones.
  uint8_t screen[4];
  // In a GIF the six signature bytes are followed by the logical screen's width and height, two
  // little-endian 16-bit values. They are patched only after all frames are in, when the largest
  // extent is known.
  if (!fAborting && screenWidth > 0 && Stream.Seek(start + 6, soBeginning) == start + 6 &&
      Stream.Read(screen, 4) == 4) {
    // The stored width is only ever raised: 100 in the file and 130 computed give 130, and 70000
    // is held at 65535, the most the field can take.
    KQPutLE16(screen, static_cast<uint32_t>(std::clamp<int64_t>(
                          std::max<int64_t>(KQGetLE16(screen), screenWidth), 0, 0xFFFF)));
    KQPutLE16(screen + 2, static_cast<uint32_t>(std::clamp<int64_t>(
                              std::max<int64_t>(KQGetLE16(screen + 2), screenHeight), 0, 0xFFFF)));
    // The read moved the position four bytes on, so it is set back before writing.
    Stream.Seek(start + 6, soBeginning);
    if (Stream.Write(screen, 4) != 4) fAborting = true;
  }
  Stream.Seek(0, soEnd);
}

void TPictrelMIO::SaveToStreamICO(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  // Every frame is kept until the directory is written at the end.
  std::vector<std::unique_ptr<TKQBitmap>> bitmaps;
  std::vector<std::unique_ptr<TIOParamsVals>> params;
  TProgressRec progress = CodecProgress();
  SaveFrames(
      SelectedOnly,
      [&](TKQBitmap& b, TIOParamsVals& p, int32_t) {
        // The scratch bitmap is overwritten by the next frame, so each frame needs a copy that
        // lasts until After runs.
        bitmaps.push_back(std::make_unique<TKQBitmap>(&b));
        params.push_back(std::make_unique<TIOParamsVals>(nullptr));
        params.back()->Assign(p);
      },
      [&] {
        // The stream is written only in this step, so an aborted or failed icon save leaves it as
        // it was.
        if (bitmaps.empty() || fAborting) return;
        std::vector<TKQICOImage> images;
        for (size_t i = 0; i < bitmaps.size(); ++i)
          images.push_back(TKQICOImage{bitmaps[i].get(), params[i].get()});
        KQEncodeICOImages(Stream, images, progress);
      });
}

void TPictrelMIO::SaveToStreamDCX(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  const int64_t start = Stream.Position();
  TProgressRec progress = CodecProgress();
  SaveFrames(SelectedOnly, [&](TKQBitmap& b, TIOParamsVals& p, int32_t) {
    // Unlike the TIFF and GIF writers, this encoder gets no page index; it is only placed at the
    // document's start each time.
    Stream.Seek(start, soBeginning);
    KQEncodeDCX(Stream, &b, p, progress);
  });
  Stream.Seek(0, soEnd);
}

void TPictrelMIO::SaveToStreamDICOM(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  std::unique_ptr<TKQDicomWriteContext> context;
  int32_t bits = 0, samples = 0, width = 0, height = 0;
  const int32_t count = static_cast<int32_t>(ImagesToWrite(SelectedOnly).size());
  TProgressRec progress = CodecProgress();
  // The document is ended on every path, before the finish notification.
  SaveFrames(
      SelectedOnly,
      [&](TKQBitmap& b, TIOParamsVals& p, int32_t i) {
        // These are the bits per sample and the samples per pixel of this frame, so 24-bit colour
        // counts as 8 and 3.
        int32_t fb = 0, fs = 0;
        switch (b.PixelFormat()) {
          case kq1g:
            fb = 1, fs = 1;
            break;
          case kq8g:
            fb = 8, fs = 1;
            break;
          case kq16g:
            fb = 16, fs = 1;
            break;
          case kq24RGB:
            fb = 8, fs = 3;
            break;
          default:
            throw EKQException("DICOM saving: unsupported pixel format");
        }
        // The first frame settles format and size for the whole document, and its parameters open
        // the context together with the page count.
        if (i == 0) {
          bits = fb, samples = fs, width = b.Width(), height = b.Height();
          p.SetBitsPerSample(bits);
          p.SetSamplesPerPixel(samples);
          p.SetWidth(width);
          p.SetHeight(height);
          context = KQBeginDICOMWrite(Stream, p, count, progress);
        } else if (fb != bits || fs != samples || b.Width() != width || b.Height() != height) {
          throw EKQException("DICOM saving: different images");
        }
        if (context) KQWriteDICOMImage(context.get(), &b);
      },
      [&] { KQEndDICOMWrite(std::move(context)); });
}

void TPictrelMIO::SaveToStreamPS(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  TKQPSDocumentRec* document = nullptr;
  TProgressRec progress = CodecProgress();
  SaveFrames(
      SelectedOnly,
      [&](TKQBitmap& b, TIOParamsVals& p, int32_t i) {
        // The document is opened with the parameters of the first image written, before that
        // image's page.
        if (i == 0) document = KQBeginPSDocument(Stream, p);
        ToPageFormat(b);
        KQWritePSPage(document, Stream, &b, p, progress);
      },
      [&] {
        KQEndPSDocument(document, Stream);
        document = nullptr;
      });
}

void TPictrelMIO::SaveToStreamPDF(TStream& Stream, bool SelectedOnly) {
  TKQServiceOperation operation;
  TKQPDFDocumentRec* document = nullptr;
  TProgressRec progress = CodecProgress();
  SaveFrames(
      SelectedOnly,
      [&](TKQBitmap& b, TIOParamsVals& p, int32_t i) {
        if (i == 0) document = KQBeginPDFDocument(p);
        ToPageFormat(b);
        KQWritePDFPage(document, &b, p, progress);
      },
      [&] {
        // The document is still null when the loop stopped before its first Write, for instance on
        // an empty bitmap. Only this call is given the stream, whereas the PostScript writer has
        // it from the start.
        if (document) KQEndPDFDocument(document, Stream, *Params(0));
        document = nullptr;
      });
}

// AVI does not go through SaveFrames: the viewer's bitmaps are attached directly to a temporary
// TPictrelIO, and no finish notification is sent from here.
void TPictrelMIO::SaveToFileAVI(const std::string& FileName, const std::string& Codec,
                                bool SelectedOnly) {
  TKQServiceOperation operation;
  TPictrelMView* m = MView();
  const std::vector<int32_t> images = ImagesToWrite(SelectedOnly);
  if (!m || images.empty() || !Params(0)) return;
  const int32_t c = static_cast<int32_t>(images.size());
  auto io = std::make_unique<TPictrelIO>(nullptr);
  io->Params().SetWidth(m->ImageWidth(0));
  io->Params().SetHeight(m->ImageHeight(0));
  io->Params().SetBitsPerSample(Params(0)->BitsPerSample());
  io->Params().SetSamplesPerPixel(Params(0)->SamplesPerPixel());
  // One rate serves the whole film: a delay of 100 ms gives 10 frames a second. Delays below 1 ms
  // count as 1, which avoids a division by zero and limits the rate to 1000.
  const double rate = 1.0 / (std::max(1.0, m->ImageDelayTime(0)) / 1000.0);
  try {
    // An EKQException raised here becomes the abort flag instead of reaching the caller; other
    // exceptions pass through.
    io->CreateAVIFile(FileName, rate, Codec);
  } catch (const EKQException&) {
    fAborting = true;
    return;
  }
  if (io->Aborting()) {
    fAborting = true;
    return;
  }
  for (int32_t i = 0; i < c && !fAborting; ++i) {
    const int32_t idx = images[size_t(i)];
    TKQBitmap* b = m->GetTKQBitmap(idx);
    if (!b) {
      fAborting = true;
      break;
    }
    io->SetAttachedKQBitmap(b);
    io->SaveToAVI();
    // The bitmap is detached before it is given back, so that io does not keep a pointer to a
    // bitmap the viewer has taken back.
    io->SetAttachedKQBitmap(nullptr);
    m->GiveBackBitmap(b);
    if (io->Aborting()) fAborting = true;
    if (OnProgress) OnProgress(this, static_cast<int>(std::trunc(i * (100.0 / c))));
  }
  // The file reaches its name only here: one that could not be put there is a failed save.
  io->CloseAVIFile();
  if (io->Aborting()) fAborting = true;
}

// ---------------------------------------------------------------- file forms

void TPictrelMIO::SaveToFileTIFF(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) { SaveToStreamTIFF(s, SelectedOnly); });
}
void TPictrelMIO::SaveToFileGIF(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) {
    const int64_t start = s.Position();
    SaveToStreamGIF(s, SelectedOnly);
    // An animation plays for ever: marked before the file is put in place.
    if (!fAborting && !ImagesToWrite(SelectedOnly).empty()) {
      s.Seek(start, soBeginning);
      KQWriteGIFLoopCount(s, 0, 0, 0);
    }
  });
}
void TPictrelMIO::SaveToFileICO(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) { SaveToStreamICO(s, SelectedOnly); });
}
void TPictrelMIO::SaveToFileDCX(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) { SaveToStreamDCX(s, SelectedOnly); });
}
void TPictrelMIO::SaveToFileDICOM(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) { SaveToStreamDICOM(s, SelectedOnly); });
}
void TPictrelMIO::SaveToFilePS(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) { SaveToStreamPS(s, SelectedOnly); });
}
void TPictrelMIO::SaveToFilePDF(const std::string& FileName, bool SelectedOnly) {
  SaveFramesToFile(FileName, [&](TStream& s) { SaveToStreamPDF(s, SelectedOnly); });
}

void TPictrelMIO::SaveToFile(const std::string& FileName, bool SelectedOnly) {
  TKQServiceOperation operation;
  if (KQTrimA(FileName).empty()) {
    fAborting = true;
    return;
  }
  // SaveToFileAVI does not clear the flag itself, and one left from an earlier save would stop its
  // loop before the first frame.
  fAborting = false;
  switch (MultiImageFileTypeFromExtension(FileName)) {
    case 1:
      return SaveToFileTIFF(FileName, SelectedOnly);
    case 2:
      return SaveToFileGIF(FileName, SelectedOnly);
    case 6:
      return SaveToFileICO(FileName, SelectedOnly);
    case 15:
      return SaveToFileAVI(FileName, "", SelectedOnly);
    case 17:
      return SaveToFilePS(FileName, SelectedOnly);
    case 18:
      return SaveToFilePDF(FileName, SelectedOnly);
    case 19:
      return SaveToFileDCX(FileName, SelectedOnly);
    case 28:
      return SaveToFileDICOM(FileName, SelectedOnly);
    default:
      return;
  }
}
