// The TIFF document: writing, tag dumps and pages made from other images.

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/byte_order.h"
#include "core/drawing_routines.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "core/view_link.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io/tiff_handler.h"

namespace {

constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagJPEGInterchange = 513;

// Where the first start-of-scan marker lies in a JPEG stream; the end of
// the data when there is none.
size_t StartOfScan(const std::vector<uint8_t>& jpeg, size_t length) {
  length = std::min(length, jpeg.size());
  for (size_t i = 0; i + 1 < length; ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
  return length;
}

}  // namespace

// Writes directories with their data after them. A directory's slots are
// reserved first and filled once the positions of its data are known, so
// entries whose values depend on later data (the strip offset of an
// old-style JPEG page) are written in tag order all the same.
class TKQTIFFHandler::TWriter {
 public:
  TWriter(TStream& Stream, bool Little) : fStream(Stream), fLittle(Little) {
    fBase = Stream.Position();
  }

  bool Ok() const { return fOk; }
  int64_t Pos() { return fStream.Position() - fBase; }

  void Put(const void* p, int64_t n) {
    if (n > 0 && fStream.Write(p, n) != n) fOk = false;
  }
  void Put16(uint32_t v) {
    uint8_t b[2];
    KQPutUInt(b, v, 2, fLittle);
    Put(b, 2);
  }
  void Put32(uint32_t v) {
    uint8_t b[4];
    KQPutUInt(b, v, 4, fLittle);
    Put(b, 4);
  }
  void PadEven() {
    if (Pos() & 1) Put("", 1);
  }
  // The position as a 32-bit offset; beyond that the document cannot be written.
  uint32_t Offset(int64_t pos) {
    if (pos < 0 || pos > 0xFFFFFFFFll) fOk = false;
    return static_cast<uint32_t>(pos);
  }
  void PatchLong(int64_t at, uint32_t v) {
    const int64_t end = fStream.Position();
    fStream.Seek(fBase + at, soBeginning);
    Put32(v);
    fStream.Seek(end, soBeginning);
  }

  // Writes a directory at the next even position with its data after it
  // and a next-directory field of 0; answers the directory's position, and
  // in NextField where that field lies.
  int64_t Directory(const TPage& Page, int64_t& NextField) {
    PadEven();
    const int64_t dir = Pos();
    const TEntry* jpeg = nullptr;
    bool hasStrips = false;
    for (const TEntry& e : Page) {
      if (e.Tag == kTagJPEGInterchange && e.Kind == ekPieces) jpeg = &e;
      if (e.Tag == kTagStripOffsets) hasStrips = true;
    }
    const bool extraStrip = jpeg && !hasStrips;
    const size_t count = std::min<size_t>(Page.size() + (extraStrip ? 1 : 0), 0xFFFF);
    std::vector<uint8_t> slots(2 + count * 12 + 4, 0);
    Put(slots.data(), static_cast<int64_t>(slots.size()));

    struct TSlot {
      uint16_t Tag, Type;
      uint32_t Count;
      uint8_t Field[4];
    };
    std::vector<TSlot> out;
    out.reserve(count);
    uint32_t jpegPos = 0;
    for (const TEntry& e : Page) {
      if (out.size() + (extraStrip ? 1 : 0) >= count) break;
      TSlot s{e.Tag, e.Type, e.Count, {}};
      std::memcpy(s.Field, e.Field, 4);
      if (e.Kind == ekPieces) {
        std::vector<uint8_t> positions(e.Pieces.size() * 4);
        for (size_t k = 0; k < e.Pieces.size(); ++k) {
          KQPutUInt(positions.data() + k * 4, Offset(Pos()), 4, fLittle);
          Put(e.Pieces[k].data(), static_cast<int64_t>(e.Pieces[k].size()));
        }
        if (&e == jpeg && !e.Pieces.empty())
          jpegPos = static_cast<uint32_t>(KQGetUInt(positions.data(), 4, fLittle));
        if (positions.size() <= 4) {
          std::memcpy(s.Field, positions.data(), positions.size());
        } else {
          PadEven();
          KQPutUInt(s.Field, Offset(Pos()), 4, fLittle);
          Put(positions.data(), static_cast<int64_t>(positions.size()));
        }
      } else if (e.Kind == ekSubIFD) {
        int64_t unused;
        KQPutUInt(s.Field, Offset(Directory(*e.Sub, unused)), 4, fLittle);
      } else if (!e.Data.empty()) {
        PadEven();
        KQPutUInt(s.Field, Offset(Pos()), 4, fLittle);
        Put(e.Data.data(), static_cast<int64_t>(e.Data.size()));
      }
      out.push_back(s);
    }
    if (extraStrip) {
      // Readers that take the scan data from StripOffsets find it at the
      // first start-of-scan marker of the interchange stream.
      TSlot s{kTagStripOffsets, ttLongOffset, 1, {}};
      size_t length = jpeg->Pieces.empty() ? 0 : jpeg->Pieces[0].size();
      const size_t sos = jpeg->Pieces.empty() ? 0 : StartOfScan(jpeg->Pieces[0], length);
      KQPutUInt(s.Field, static_cast<uint32_t>(jpegPos + sos), 4, fLittle);
      out.insert(std::upper_bound(out.begin(), out.end(), s,
                                  [](const TSlot& a, const TSlot& b) { return a.Tag < b.Tag; }),
                 s);
    }

    const int64_t end = fStream.Position();
    fStream.Seek(fBase + dir, soBeginning);
    Put16(static_cast<uint32_t>(out.size()));
    for (const TSlot& s : out) {
      Put16(s.Tag);
      Put16(s.Type);
      Put32(s.Count);
      Put(s.Field, 4);
    }
    fStream.Seek(end, soBeginning);
    NextField = dir + 2 + static_cast<int64_t>(out.size()) * 12;
    return dir;
  }

 private:
  TStream& fStream;
  bool fLittle;
  int64_t fBase = 0;
  bool fOk = true;
};

bool TKQTIFFHandler::WriteStream(TStream& Stream, int32_t page) {
  TWriter w(Stream, !fBigEndian);
  const char* mark = fBigEndian ? "MM" : "II";
  w.Put(mark, 2);
  w.Put16(fVersion);
  w.Put32(8);
  int32_t first = 0, last = GetPagesCount() - 1;
  if (page >= 0 && page < GetPagesCount()) first = last = page;
  int64_t nextField = 4;  // the header's first-directory field
  bool any = false;
  for (int32_t i = first; i <= last && w.Ok(); ++i) {
    SortPage(fPages[i]);
    int64_t field = 0;
    const int64_t dir = w.Directory(fPages[i], field);
    if (any || dir != 8) w.PatchLong(nextField, w.Offset(dir));
    any = true;
    nextField = field;
  }
  if (!any) w.PatchLong(4, 0);
  return w.Ok();
}

bool TKQTIFFHandler::WriteFile(const std::string& FileName, int32_t page) {
  // Written in memory first: a document read from this very file stays
  // whole when the write fails.
  TMemoryStream data;
  if (!WriteStream(data, page)) return false;
  TKQSaveFileStream file(FileName);
  file.WriteBuffer(data.Memory(), data.Size());
  file.Commit();
  return true;
}

void TKQTIFFHandler::SaveTagToFile(int32_t pageIndex, int32_t tagIndex,
                                   const std::string& fileName) const {
  const TEntry* e = At(pageIndex, tagIndex);
  if (!e) return;
  TKQSaveFileStream file(fileName);
  if (e->Kind == ekPieces) {
    for (const auto& piece : e->Pieces)
      if (!piece.empty()) file.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
  } else if (e->Kind == ekSubIFD) {
    TWriter w(file, !fBigEndian);
    int64_t unused;
    w.Directory(*e->Sub, unused);
  } else {
    const int64_t len = int64_t(e->Count) * KQTIFFTypeSize(e->Type);
    file.WriteBuffer(e->Bytes(), std::min<int64_t>(len, e->Data.empty() ? 4 : len));
  }
  file.Commit();
}

// Pages from other images.

namespace {

// The TIFF an input/output component writes of its current image.
bool SaveAsTIFF(TPictrelIO& io, TMemoryStream& Out) {
  io.SaveToStream(Out, ioTIFF);
  Out.Seek(0, soBeginning);
  return !io.Aborting() && Out.Size() > 0;
}

}  // namespace

bool TKQTIFFHandler::InsertPageAsStream(TStream& Stream, int32_t pageIndex) {
  if (fBigEndian && !fPages.empty()) return false;
  TMemoryStream tiff;
  try {
    TPictrelIO io(nullptr);
    if (!io.LoadFromStream(Stream) || io.Aborting()) return false;
    if (io.Params().FileType() == ioJPEG) io.Params().SetTIFF_Compression(ioTIFF_JPEG);
    if (!SaveAsTIFF(io, tiff)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return InsertTIFFStream(tiff, pageIndex);
}

bool TKQTIFFHandler::InsertPageAsFile(const std::string& FileName, int32_t pageIndex) {
  std::unique_ptr<TStream> file = OpenForReading(FileName);
  return file && InsertPageAsStream(*file, pageIndex);
}

bool TKQTIFFHandler::InsertPageAsImage(TObject* Viewer, int32_t pageIndex) {
  TPictrelIO* io = dynamic_cast<TPictrelIO*>(Viewer);
  if (!io)
    if (auto* view = dynamic_cast<TKQViewLink*>(Viewer))
      io = dynamic_cast<TPictrelIO*>(view->IOComponent());
  if (!io || (fBigEndian && !fPages.empty())) return false;
  TMemoryStream tiff;
  try {
    if (!SaveAsTIFF(*io, tiff)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return InsertTIFFStream(tiff, pageIndex);
}
