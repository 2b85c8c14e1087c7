#pragma once

// Part of libkq_qt.so's interface (qt_module.h): Printing: the print server's queues as Qt lists
// them and the pages sent to them. Plain arguments and virtual functions only: the module reaches
// nothing of the library by name.

#include <cstddef>
#include <cstdint>

// What the library hands the part to take its lists, one entry per call.
class TKQQtPrintLists {
 public:
  virtual void Queue(const char* Name) = 0;
  virtual void DefaultQueue(const char* Name) = 0;
  // A paper size of a queue: its name as the driver shows it, the driver's key, the sheet in
  // points (portrait); Default for the queue's default paper.
  virtual void Paper(const char* Name, const char* Key, double Width, double Height,
                     bool Default) = 0;

 protected:
  ~TKQQtPrintLists() = default;
};

// A page's pixels as the framework bitmap holds them: rows top-down, each BytesPerLine from the
// last. Bits: 1 (most significant bit first) and 8 through Palette (0xAARRGGBB; 8 bits with a
// grey ramp are plain grey), 15 (5-5-5), 16 (5-6-5), 24 (blue, green, red) or 32 (blue, green,
// red and a byte left over).
struct TKQQtPagePixels {
  const uint8_t* Pixels;
  int64_t BytesPerLine;
  int32_t Width, Height;
  int32_t Bits;
  const uint32_t* Palette;
  int32_t PaletteCount;
};

// The sheet a PDF document's pages go on.
struct TKQQtPdfSheet {
  const char* Title;  // UTF-8
  int32_t Dpi;        // dots of the pages drawn
  const char* PaperName;
  double Width, Height;  // the paper in points, portrait
  bool Landscape;
  // The printable area the pages fill, in dots from the turned sheet's top-left corner.
  int32_t Left, Top, PrintWidth, PrintHeight;
};

// One PDF document being written into a temporary file: the file printer's
// library puts it in its target's place when it is complete, a queue's is
// sent to the server. Made by NewDocument, freed by Release.
class TKQQtPrintDocument {
 public:
  enum : int { kOpened = 0, kNotCreated = 1, kNoRoomForCopies = 2, kNoRoomForDocument = 3 };
  // Opens a temporary document (FileName()); with Copies above 1 the pages are kept aside for
  // the copies Finish repeats.
  virtual int OpenTemporary(int32_t Copies) = 0;
  // The system's word for the last failure of Open; valid until the next call.
  virtual const char* Error() = 0;
  // The temporary document's path; valid while the document lives.
  virtual const char* FileName() = 0;
  // Starts the PDF writer on the open file; false when it cannot begin.
  virtual bool Start(const TKQQtPdfSheet& Sheet) = 0;
  // Draws a page on the current sheet's printable area (and keeps it aside for the copies):
  // false when it could not be kept.
  virtual bool DrawPage(const TKQQtPagePixels& Page) = 0;
  // Starts the next sheet.
  virtual void NewSheet() = 0;
  // With Ok, repeats the kept pages for the further copies; then ends the writer and flushes
  // the document. Whether all went well.
  virtual bool Finish(bool Ok) = 0;
  // Ends the writer; the document is dropped at Release.
  virtual void Cancel() = 0;
  // Frees the document and removes its temporary file.
  virtual void Release() = 0;

 protected:
  ~TKQQtPrintDocument() = default;
};

class TKQQtPrinting {
 public:
  // The print server's queues to Out.Queue, then the name of its default queue (empty when it
  // names none) to Out.DefaultQueue.
  virtual void Queues(TKQQtPrintLists& Out) = 0;
  // Queue's paper sizes to Out.Paper; into Finest the finest resolution the queue lists (0
  // when it lists none). False when the server does not have the queue.
  virtual bool QueuePapers(const char* Queue, TKQQtPrintLists& Out, int32_t* Finest) = 0;
  // A new PDF document, not yet open.
  virtual TKQQtPrintDocument* NewDocument() = 0;

 protected:
  ~TKQQtPrinting() = default;
};
