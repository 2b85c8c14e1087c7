// Marker tools: copy a JPEG stream segment by segment, replacing its IPTC
// or EXIF block, and measure a stream up to its end-of-image marker. The
// entropy-coded data passes through byte for byte.

#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "core/buffered_streams.h"
#include "core/byte_order.h"
#include "core/progress.h"
#include "io/iptc_info.h"
#include "io/params.h"

using namespace kqjpeg;

namespace {

bool StandaloneCode(uint8_t m) {
  return m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8);
}
bool InvalidCode(uint8_t m) {
  return (m >= 0x02 && m <= 0xBF) || m == 0xFF;
}

// The marker copier; Emit writes the new block (once) and Act handles
// the codes that differ between the two tools.
class TMarkerCopier {
 public:
  TMarkerCopier(TStream& In, TStream& Out, TProgressRec& Progress)
      : fIn(In), fOut(Out), fReporter(Progress.Sender, Progress.fOnProgress) {
    const int64_t left = In.Size() - In.Position();
    fReporter.SetPer1(left > 0 ? 100.0 / left : 0);
    fStart = In.Position();
  }

  // The shared copy loop: bytes outside segments pass through, standalone
  // codes are copied, an invalid code ends the copy as a failure, the end
  // of the image copies the rest; every other code goes to Act(m). Answers
  // false after an invalid code.
  template <class FAct>
  bool Run(FAct&& Act) {
    uint8_t b, m;
    while (ReadByte(b)) {
      if (b != 0xFF) {
        Put(&b, 1);
        continue;
      }
      if (!ReadByte(m)) break;
      if (StandaloneCode(m)) {
        PutMarker(m);
      } else if (InvalidCode(m)) {
        fReporter.Step(static_cast<double>(fIn.Position() - fStart));
        return false;
      } else if (m == kEOI) {
        CopyRest();
      } else {
        Act(m);
      }
      fReporter.Step(static_cast<double>(fIn.Position() - fStart));
    }
    return true;
  }

  bool ReadByte(uint8_t& b) { return fIn.Read(&b, 1) == 1; }
  void Put(const void* p, int64_t n) { fOut.Write(p, n); }
  void PutMarker(uint8_t m) {
    const uint8_t h[2] = {0xFF, m};
    Put(h, 2);
  }
  // The length field; false at the end of the input.
  bool ReadLength(uint8_t h[2], int32_t& L) {
    if (fIn.Read(h, 2) != 2) return false;
    L = KQGetBE16(h);
    return true;
  }
  void CopyBytes(int64_t n) {
    uint8_t buf[kIOBufferSize];
    while (n > 0) {
      const int64_t got = fIn.Read(buf, std::min<int64_t>(n, sizeof(buf)));
      if (got <= 0) break;
      Put(buf, got);
      n -= got;
    }
  }
  void CopySegment(uint8_t m) {
    PutMarker(m);
    uint8_t h[2];
    int32_t L;
    if (!ReadLength(h, L)) return;
    Put(h, 2);
    if (L > 2) CopyBytes(L - 2);
  }
  void SkipSegment() {
    uint8_t h[2];
    int32_t L;
    if (ReadLength(h, L) && L > 2) fIn.Seek(L - 2, soCurrent);
  }
  void CopyRest() {
    PutMarker(kEOI);
    CopyBytes(INT64_MAX);
  }
  // Writes a whole segment; false (nothing written) when the payload cannot
  // fit a 16-bit length field.
  bool PutSegment(uint8_t m, const std::vector<uint8_t>& payload) {
    if (payload.size() > size_t(kMaxSegmentPayload)) return false;
    PutMarker(m);
    const size_t L = payload.size() + 2;
    uint8_t h[2];
    KQPutBE16(h, static_cast<uint32_t>(L));
    Put(h, 2);
    Put(payload.data(), static_cast<int64_t>(payload.size()));
    return true;
  }
  TStream& In() { return fIn; }

 private:
  TStream& fIn;
  TStream& fOut;
  TKQProgressSteps fReporter;
  int64_t fStart = 0;
};

// Copies the input to the output through Act(copier, m, emit), which calls
// emit() where the new segment Code belongs; the segment, from Block(), is
// written once. True when the copy ended without an invalid code and the
// segment was written or its place reached.
template <class FBlock, class FAct>
bool ReplaceSegment(TStream& InputStream, TStream& OutputStream, TProgressRec& Progress,
                    uint8_t Code, FBlock&& Block, FAct&& Act) {
  bool written = false, refused = false;
  try {
    TKQBufferedReadStream in(InputStream, kIOBufferSize, true);
    TKQBufferedWriteStream out(OutputStream, kIOBufferSize);
    TMarkerCopier c(in, out, Progress);
    auto emit = [&] {
      if (written) return;
      const std::vector<uint8_t> block = Block();
      if (!block.empty() && !c.PutSegment(Code, block)) refused = true;
      written = true;
    };
    if (!c.Run([&](uint8_t m) { Act(c, m, emit); })) return false;
  } catch (...) {
    // A stream that refuses a transfer ends the copy as a failure.
    return false;
  }
  return written && !refused;
}

}  // namespace

bool KQReplaceJPEGIPTC(TStream& InputStream, TStream& OutputStream, const TKQIPTCInfoList& IPTC,
                       TProgressRec& Progress) {
  return ReplaceSegment(
      InputStream, OutputStream, Progress, kAPP13, [&] { return IPTC.SaveToStandardBuffer(true); },
      [](TMarkerCopier& c, uint8_t m, auto& emit) {
        if (m >= 0xE0 && m <= 0xEC) {
          c.CopySegment(m);
          uint8_t next[2] = {0, 0};
          const int64_t got = c.In().Read(next, 2);
          c.In().Seek(-got, soCurrent);
          if (!(got == 2 && next[0] == 0xFF && next[1] >= 0xE0 && next[1] <= 0xED)) emit();
        } else if (m == kAPP13) {
          c.SkipSegment();
          emit();
        } else if (m == kDQT) {
          emit();
          c.CopySegment(m);
        } else {
          c.CopySegment(m);
        }
      });
}

bool KQReplaceJPEGEXIF(TStream& InputStream, TStream& OutputStream, TIOParamsVals& IOParams,
                       TProgressRec& Progress) {
  return ReplaceSegment(
      InputStream, OutputStream, Progress, kAPP1, [&] { return KQJPEGEXIFPayload(IOParams); },
      [](TMarkerCopier& c, uint8_t m, auto& emit) {
        if (m == kAPP0) {
          c.CopySegment(m);
          emit();
        } else if (m == kAPP1) {
          uint8_t head[6] = {0};
          const int64_t got = c.In().Read(head, 6);
          c.In().Seek(-got, soCurrent);
          if (got == 6 && std::memcmp(head + 2, "Exif", 4) == 0)
            c.SkipSegment();
          else
            c.CopySegment(m);
          emit();
        } else {
          c.CopySegment(m);
        }
      });
}

int32_t KQJPEGDataLength(TStream& Stream) {
  const int64_t start = Stream.Position();
  int64_t end = start;
  try {
    TKQBufferedReadStream in(Stream, kIOBufferSize, false);
    in.Seek(start, soBeginning);
    uint8_t b, m;
    while (in.Read(&b, 1) == 1) {
      if (b != 0xFF) continue;
      if (in.Read(&m, 1) != 1) break;
      if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
        uint8_t h[2];
        if (in.Read(h, 2) != 2) break;
        const int32_t L = KQGetBE16(h);
        if (L > 2) in.Seek(L - 2, soCurrent);
      } else if (m == kEOI) {
        break;
      }
    }
    end = in.Position();
  } catch (...) {
    end = start;
  }
  Stream.Seek(start, soBeginning);
  const int64_t len = end - start;
  return len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len);
}
