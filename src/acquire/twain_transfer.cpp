// Image transfers from a data source that announced MSG_XFERREADY: native,
// buffered (memory strips) and file, for one image or one after the other.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "acquire/twain_caps.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/packed_dib.h"
#include "core/streams.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/twain/source_manager.h"
#include "proc/point_ops.h"

namespace {

// Strip memory when DAT_SETUPMEMXFER gives no preferred size.
constexpr TW_UINT32 kDefaultStripBytes = 64 * 1024;
// A preferred size above this is not clamped to it: Buffered treats it like 0 and falls back to
// kDefaultStripBytes, so a request for 100 MB allocates 65536 bytes.
constexpr TW_UINT32 kMaxStripBytes = 64 * 1024 * 1024;

// A plain cast would turn 299.99 into 299; rounding first gives 300.
int32_t RoundDpi(TW_FIX32 f) {
  const double v = std::nearbyint(KQTW_Fix32ToDouble(f));
  return static_cast<int32_t>(v);
}

void FillParams(TIOParamsVals* p, const TW_IMAGEINFO& info, int32_t dpiX, int32_t dpiY) {
  if (!p) return;
  if (info.BitsPerPixel >= 1 && info.BitsPerPixel <= 8) {
    p->SetBitsPerSample(info.BitsPerPixel);
    p->SetSamplesPerPixel(1);
  } else if (info.BitsPerPixel == 24) {
    p->SetBitsPerSample(8);
    p->SetSamplesPerPixel(3);
  } else if (info.BitsPerPixel == 48) {
    p->SetBitsPerSample(16);
    p->SetSamplesPerPixel(3);
  }
  p->SetDpiX(dpiX);
  p->SetDpiY(dpiY);
  p->SetWidth(info.ImageWidth);
  p->SetOriginalWidth(info.ImageWidth);
  p->SetHeight(info.ImageLength);
  p->SetOriginalHeight(info.ImageLength);
  p->FreeColorMap();
}

// One transfer routine's view of the current image.
struct Image {
  TW_IMAGEINFO info{};
  // Set by ImageInfo while the width or length is negative. After a completed transfer the
  // routines call ImageInfo again, when the source can know the real size.
  bool undefinedSize = false;
  bool multi = false;
  bool failed = false;               // the source failed the transfer
  std::unique_ptr<TKQBitmap> owned;  // the multi-image routine's bitmap
};

// Picks the bitmap format that CopyBuffer will have to fill. With NativePixelFormat the common
// scanned depths are kept; otherwise there are just two results, so an 8-bit grey page becomes
// kq24RGB and each grey byte is later written three times.
TKQPixelFormat FormatFor(pgrec g, const Image& im) {
  const int bpp = im.info.BitsPerPixel;
  if (g->NativePixelFormat) {
    switch (bpp) {
      case 1:
        return kq1g;
      case 8:
        return kq8g;
      case 16:
        return kq16g;
      case 48:
        return kq48RGB;
      default:
        return kq24RGB;
    }
  }
  // In a multi-image run FillParams has not yet run for this image, so IOParams may describe an
  // earlier one and the scanned depth decides alone.
  if (im.multi) return bpp == 1 ? kq1g : kq24RGB;
  TIOParamsVals* p = g->IOParams;
  const bool oneBit = p ? p->BitsPerSample() == 1 && p->SamplesPerPixel() == 1 : bpp == 1;
  return oneBit ? kq1g : kq24RGB;
}

void ClearRows(TKQBitmap* b) {
  for (int32_t y = 0; y < b->Height(); ++y)
    std::memset(b->Scanline(y), 0, static_cast<size_t>(b->RowLen()));
}

const char* Who(const Image& im) {
  return im.multi ? "KQTW_XferReadyMulti" : "KQTW_XferReady";
}

// Asks the source about the current image and prepares the bitmap. Each false return has already
// called KQTW_AbortAllPendingXfers; a failed allocation is thrown as bad_alloc to reach that same
// path. True with undefinedSize set means that no bitmap has been prepared yet.
bool ImageInfo(pgrec g, Image& im) {
  const std::string who = std::string(Who(im)) + ".ImageInfo";
  KQTW_Log(who);
  try {
    im.undefinedSize = false;
    im.info = TW_IMAGEINFO{};
    if (!KQTW_DS(g, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &im.info)) {
      KQTW_Log(who + " : not available!");
      KQTW_AbortAllPendingXfers(g);
      return false;
    }
    const TW_IMAGEINFO& i = im.info;
    // Strips are copied only for uncompressed chunky black-and-white, grey and RGB.
    if (g->TransferMode != tmFile && (i.PixelType > 2 || i.Planar || i.Compression != 0))
      g->TransferMode = tmNative;
    // Has to run before FormatFor, which reads the sample counts stored here. An unknown size is
    // stored too, as a negative number, until a second call replaces it.
    if (!im.multi) FillParams(g->IOParams, i, RoundDpi(i.XResolution), RoundDpi(i.YResolution));
    if (i.ImageWidth < 0 || i.ImageLength < 0) {
      im.undefinedSize = true;
      KQTW_Log("  " + who + " : end");
      return true;
    }
    if (!KQValidDimensions(i.ImageWidth, i.ImageLength)) {
      KQTW_Log(who + " : not available!");
      KQTW_AbortAllPendingXfers(g);
      return false;
    }
    const TKQPixelFormat f = FormatFor(g, im);
    if (im.multi) {
      im.owned = std::make_unique<TKQBitmap>();
      g->fBitmap = im.owned.get();
      if (!im.owned->Allocate(i.ImageWidth, i.ImageLength, f)) throw std::bad_alloc();
      // Rows a cancelled or failed transfer never reaches must not hold stale memory.
      ClearRows(im.owned.get());
    } else if (TKQBitmap* b = g->fBitmap) {
      // A caller's bitmap that already matches in size and format keeps its memory.
      if (b->Width() != i.ImageWidth || b->Height() != i.ImageLength || b->PixelFormat() != f)
        if (!b->Allocate(i.ImageWidth, i.ImageLength, f)) throw std::bad_alloc();
    }
    KQTW_Log("  " + who + " : end");
    return true;
  } catch (...) {
    KQTW_Log("  " + who + " : exception!");
    KQTW_AbortAllPendingXfers(g);
    return false;
  }
}

void ReportProgress(pgrec g, const TW_IMAGEMEMXFER& s) {
  TProgressRec* pr = g->Progress;
  if (!pr || !pr->fOnProgress) return;
  // per1 is the percentage for one row: with 2000 rows it is 0.05, so a strip at YOffset 900 with
  // 100 rows reports 50.
  const double v = (static_cast<double>(s.YOffset) + s.Rows) * pr->per1;
  pr->fOnProgress(pr->Sender, static_cast<int32_t>(std::trunc(v)));
}

bool ProgressAborted(pgrec g) {
  return g->Progress && g->Progress->Aborting && *g->Progress->Aborting;
}

// A strip kept until the size of the image is known.
struct StoredStrip {
  TW_IMAGEMEMXFER head;
  std::vector<uint8_t> bytes;
};

// Requests strips into one reused block until TWRC_XFERDONE. With a known size each strip goes
// straight to CopyBuffer; with an unknown size the strips are kept, ImageInfo is asked again after
// the last one, and they are then copied in order. A completed image is also ended here with
// MSG_ENDXFER, which moves nState on from 7 so that the multi-image loop does not end it twice.
void Buffered(pgrec g, Image& im, std::string& caption) {
  std::vector<StoredStrip> stored;
  int64_t storedBytes = 0;
  TProgressRec* pr = g->Progress;
  if (pr && im.info.ImageLength > 0) pr->per1 = 100.0 / im.info.ImageLength;
  const std::string who = Who(im);
  TW_SETUPMEMXFER setup{};
  if (KQTW_DS(g, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup))
    KQTW_Log("  " + who + " : DAT_SETUPMEMXFER Ok");
  else
    KQTW_Log("  " + who + " : DAT_SETUPMEMXFER FAILED!");
  TW_UINT32 preferred = setup.Preferred;
  if (preferred == 0 || preferred > kMaxStripBytes) preferred = kDefaultStripBytes;
  TW_HANDLE block = GlobalAlloc(GMEM_ZEROINIT, preferred);
  if (!block) {
    g->fAborting = true;
    return;
  }
  const bool useHandle = g->TWParams && g->TWParams->UseMemoryHandle();
  // In handle mode the block is locked here only while its bytes are read; in pointer mode it
  // stays locked until after the loop, because the source writes through this address.
  void* locked = useHandle ? nullptr : GlobalLock(block);
  bool firstStrip = true;
  TW_UINT32 firstY = 0;
  for (;;) {
    TW_IMAGEMEMXFER s{};
    // All ones are TWAIN's don't-care values, so a field the source leaves unset does not pass for
    // a real one: XOffset 0xffffffff fails CopyBuffer's width test, and BytesWritten is cut to the
    // block size.
    s.Compression = 0xffff;
    s.BytesPerRow = s.Columns = s.Rows = s.XOffset = s.YOffset = s.BytesWritten = 0xffffffff;
    s.Memory.Length = preferred;
    s.Memory.Flags = useHandle ? TWMF_APPOWNS | TWMF_HANDLE : TWMF_APPOWNS | TWMF_POINTER;
    s.Memory.TheMem = useHandle ? block : locked;
    KQTW_DS(g, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &s);
    // The exact code matters: TWRC_SUCCESS means that more strips follow, while TWRC_XFERDONE
    // comes with the last strip, which still has to be copied.
    const TW_UINT16 rc = static_cast<TW_UINT16>(g->rc);
    KQTW_Log("  " + who +
             (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE
                  ? " : DAT_IMAGEMEMXFER Ok"
                  : " : DAT_IMAGEMEMXFER FAILED! (image terminated?)"));
    if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
      KQTW_Log("  " + who +
               (rc == TWRC_SUCCESS ? " : TWRC_SUCCESS begin" : " : TWRC_XFERDONE begin"));
      if (im.multi) {
        // Makes offsets relative to the image's first strip: if that one starts at 3300 it becomes
        // 0, and a strip at 3400 becomes 100.
        if (firstStrip) firstY = s.YOffset;
        s.YOffset -= firstY;
      }
      firstStrip = false;
      if (im.undefinedSize) {
        // Only what the block holds; the whole set within the shared limit.
        const TW_UINT32 written = s.BytesWritten;
        const TW_UINT32 n = std::min(written, preferred);
        if (storedBytes + n > kKQMaxImageBytes) {
          KQTW_Log("  buffered transfer : image too large");
          g->nState = 7;
          g->fAborting = true;
          break;
        }
        // The next request overwrites the block, so the bytes are copied out and the header is
        // changed to describe a pointer strip of n bytes, which CopyBuffer reads without locking.
        StoredStrip st{s, {}};
        const auto* src = static_cast<const uint8_t*>(useHandle ? GlobalLock(block) : locked);
        st.bytes.assign(src, src + n);
        if (useHandle) GlobalUnlock(block);
        st.head.BytesWritten = n;
        st.head.Memory.Length = n;
        st.head.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        storedBytes += n;
        stored.push_back(std::move(st));
      } else {
        CopyBuffer(g, g->fBitmap, im.info, true, s);
      }
      if (rc == TWRC_XFERDONE) {
        if (im.multi) {
          // caption is shared by all images of a run; clearing it on failure keeps an earlier
          // page's text from being given to this one.
          if (!GetStringCapability(g, CAP_CAPTION, caption)) caption.clear();
        } else if (g->IOParams) {
          g->IOParams->SetFileName("");
        }
        g->nState = 7;
        g->transferdone = true;
        // This call allocates the bitmap that the stored strips are copied into. If the size is
        // still unknown, the strips are dropped.
        if (im.undefinedSize && ImageInfo(g, im) && !im.undefinedSize) {
          for (auto& st : stored) {
            st.head.Memory.TheMem = st.bytes.data();
            CopyBuffer(g, g->fBitmap, im.info, false, st.head);
          }
        }
        // A failing ImageInfo has already aborted the transfers, hence the state test. A pending
        // count other than 0 means another image is ready, state 6; 0 goes back to state 5.
        if (g->nState == 7 &&
            KQTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g->pendingXfers))
          g->nState = g->pendingXfers.Count != 0 ? 6 : 5;
        KQTW_Log("  " + who + " : TWRC_SUCCESS or TWRC_XFERDONE end");
        break;
      }
      KQTW_Log("  " + who + " : TWRC_SUCCESS or TWRC_XFERDONE end");
    } else if (rc == TWRC_FAILURE) {
      KQTW_Log("  " + who + " : TWRC_FAILURE");
      g->nState = 6;
      // Makes KQTW_XferReadyMulti stop after this image, although state 6 alone would start
      // another round.
      im.failed = true;
      if (g->bHideUI) g->fAborting = true;
      if (im.multi && pr && pr->Aborting) *pr->Aborting = true;
      break;
    } else if (rc == TWRC_CANCEL) {
      KQTW_Log("  " + who + " : TWRC_CANCEL");
      g->breakmodalloop = true;
      g->nState = 7;
      if (g->bHideUI) g->fAborting = true;
      break;
    }
    if (pr) {
      ReportProgress(g, s);
      // The flag does not interrupt an image of a multi-image run; KQTW_XferReadyMulti tests it
      // before each one.
      if (!im.multi && ProgressAborted(g)) {
        g->nState = 7;
        if (g->bHideUI) g->fAborting = true;
        break;
      }
    }
  }
  if (locked) GlobalUnlock(block);
  GlobalFree(block);
}

// A native or file transfer that the source did not complete.
void NotDone(pgrec g, Image& im, TW_UINT16 rc) {
  if (rc == TWRC_CANCEL) KQTW_Log(std::string("  ") + Who(im) + " : TWRC_CANCEL");
  if (rc == TWRC_FAILURE) KQTW_Log(std::string("  ") + Who(im) + " : TWRC_FAILURE");
  // A cancelled transfer stays in state 7 and still has to be ended by the calling routine; other
  // codes go to 6.
  g->nState = rc == TWRC_CANCEL ? 7 : 6;
  if (rc != TWRC_FAILURE && rc != TWRC_CANCEL) return;
  if (rc == TWRC_CANCEL) g->breakmodalloop = true;
  im.failed = rc == TWRC_FAILURE;
  if (g->bHideUI) g->fAborting = true;
}

void Native(pgrec g, Image& im) {
  TW_HANDLE dib = nullptr;
  KQTW_DS(g, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
  const TW_UINT16 rc = static_cast<TW_UINT16>(g->rc);
  if (rc == TWRC_XFERDONE) {
    KQTW_Log(std::string("  ") + Who(im) + " : TWRC_XFERDONE");
    // A known size settles this without asking the source twice. Otherwise the second ImageInfo
    // must come first, since in a multi-image run it creates the bitmap to convert into.
    bool convert = !im.undefinedSize || (ImageInfo(g, im) && !im.undefinedSize);
    if (convert && dib && g->fBitmap) {
      const void* p = GlobalLock(dib);
      if (!p || KQPackedDIBToBitmap(p, static_cast<int64_t>(GlobalSize(dib)), g->fBitmap) == 0)
        g->fAborting = true;
      GlobalUnlock(dib);
    }
    g->nState = 7;
    g->transferdone = true;
  } else {
    NotDone(g, im, rc);
  }
  // After a native transfer the handle belongs to the application, so it is freed here whether or
  // not the conversion worked.
  if (dib) GlobalFree(dib);
}

// Lets the source write a temporary file and loads it into g->fBitmap. The source's defaults are
// read first, then the name and a loadable format are set, and only then does the transfer start.
// The file is removed at the end whatever the result.
void FileXfer(pgrec g, Image& im) {
  TW_SETUPFILEXFER setup{};
  KQTW_DS(g, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup);
  if (!KQTW_TempFileName(setup.FileName)) {
    g->fAborting = true;
    return;
  }
  const std::string name = setup.FileName;
  if (setup.Format != TWFF_TIFF && setup.Format != TWFF_BMP && setup.Format != TWFF_JFIF &&
      setup.Format != TWFF_PNG)
    setup.Format = TWFF_BMP;
  setup.VRefNum = 0;
  KQTW_DS(g, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
  KQTW_DS(g, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  const TW_UINT16 rc = static_cast<TW_UINT16>(g->rc);
  if (rc == TWRC_XFERDONE) {
    KQTW_Log(std::string("  ") + Who(im) + " : TWRC_XFERDONE");
    if (im.undefinedSize) ImageInfo(g, im);
    bool loaded = true;  // without a bitmap the caller asked for no image
    if (g->fBitmap) {
      try {
        auto io = TPictrelIO::CreateFromBitmap(g->fBitmap);
        // The name ends in .bmp even when setup asks for TIFF, JPEG or PNG, so the type is
        // detected separately; 0 means none was found and counts as not loaded.
        const TIOFileType t = DetectFileTypeFromFile(name, false);
        loaded = t != 0 && io->LoadFromFileFormat(name, t) && !io->Aborting();
      } catch (...) {
        loaded = false;
      }
    }
    g->nState = 7;
    // A file that does not load is a failed transfer, not an empty image.
    g->transferdone = loaded;
    if (!loaded) {
      KQTW_Log("  file transfer : the file did not load");
      g->fAborting = true;
    }
  } else {
    NotDone(g, im, rc);
  }
  std::remove(name.c_str());
}

// Has to follow ImageInfo, which may have switched TransferMode to tmNative.
void Transfer(pgrec g, Image& im, std::string& caption) {
  const std::string who = std::string("  ") + Who(im);
  switch (g->TransferMode) {
    case tmBuffered:
      KQTW_Log(who + " : buffered transfer mode");
      Buffered(g, im, caption);
      break;
    case tmFile:
      KQTW_Log(who + " : File transfer mode");
      FileXfer(g, im);
      break;
    default:
      KQTW_Log(who + " : Native transfer mode");
      Native(g, im);
      break;
  }
}

}  // namespace

// Creates an empty .bmp file and stores its name, or returns false with FileName all zeros. Names
// stop at 254 bytes, so the zeroed 256-byte array keeps a terminator after the memcpy.
bool KQTW_TempFileName(char (&FileName)[256]) {
  std::memset(FileName, 0, sizeof FileName);
  try {
    // The reserved name keeps others off; the transfer file beside it is
    // created exclusively, so no existing file or link is written through.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string reserved = KQGetTempFileName();
      const std::string name = reserved + ".bmp";
      // The x mode fails if the file exists, and the loop then tries a fresh name.
      FILE* f = name.size() <= 254 ? std::fopen(name.c_str(), "wbx") : nullptr;
      std::remove(reserved.c_str());
      if (name.size() > 254) return false;
      if (!f) continue;
      std::fclose(f);
      std::memcpy(FileName, name.data(), name.size());
      return true;
    }
  } catch (...) {
  }
  return false;
}

// Copies a strip's rows into the bitmap at XOffset and YOffset and converts the pixel layout where
// needed. Columns and rows outside the bitmap are dropped; a row the strip does not fully hold
// ends the copy and leaves the bitmap's remaining rows as they were. g serves only for logging and
// may be null.
void CopyBuffer(pgrec g, TKQBitmap* Bitmap, const TW_IMAGEINFO& Info, bool Lock,
                const TW_IMAGEMEMXFER& Strip) {
  if (g)
    KQTW_Log("CopyBuffer compression=" + std::to_string(Strip.Compression) + " BytesPerRow=" +
             std::to_string(Strip.BytesPerRow) + " Columns=" + std::to_string(Strip.Columns) +
             " Rows=" + std::to_string(Strip.Rows) + " XOffset=" + std::to_string(Strip.XOffset) +
             " YOffset=" + std::to_string(Strip.YOffset) +
             " BytesWritten=" + std::to_string(Strip.BytesWritten));
  struct Done {
    pgrec g;
    // Logs on every return path; the catch is needed because an exception leaving a destructor
    // would end the program.
    ~Done() {
      try {
        if (g) KQTW_Log("CopyBuffer : Ok");
      } catch (...) {
      }
    }
  } done{g};
  if (!Bitmap || Bitmap->Width() <= 0) return;
  const bool handle = (Strip.Memory.Flags & TWMF_HANDLE) != 0;
  const uint8_t* src = nullptr;
  const TW_UINT32 written = Strip.BytesWritten, length = Strip.Memory.Length;
  uint64_t avail = std::min(written, length);
  if (handle) {
    if (!Lock) return;
    src = static_cast<const uint8_t*>(GlobalLock(Strip.Memory.TheMem));
    avail = std::min<uint64_t>(avail, GlobalSize(Strip.Memory.TheMem));
  } else {
    src = static_cast<const uint8_t*>(Strip.Memory.TheMem);
  }
  const int bpp = Info.BitsPerPixel;
  const TKQPixelFormat f = Bitmap->PixelFormat();
  const int64_t width = Bitmap->Width();
  if (src && Strip.XOffset < width) {
    // Columns beyond the bitmap's right edge are dropped.
    const int64_t cols = std::min<int64_t>(Strip.Columns, width - Strip.XOffset);
    const int64_t x0 = Strip.XOffset;
    // Bytes needed for one row without the strip's padding: 2479 columns at 1 bit need (2479 + 7)
    // / 8 = 310, while BytesPerRow may be 312. -1 marks a depth that is not copied.
    int64_t srcRowBytes = 0;
    switch (bpp) {
      case 1:
        srcRowBytes = (cols + 7) / 8;
        break;
      case 8:
        srcRowBytes = cols;
        break;
      case 16:
        srcRowBytes = cols * 2;
        break;
      case 24:
        srcRowBytes = cols * 3;
        break;
      case 48:
        srcRowBytes = cols * 6;
        break;
      default:
        srcRowBytes = -1;
    }
    for (uint64_t r = 0; srcRowBytes >= 0 && r < Strip.Rows; ++r) {
      // Added in 64 bits, so YOffset 0xffffffff cannot wrap round to row 0.
      const uint64_t y = static_cast<uint64_t>(Strip.YOffset) + r;
      if (y >= static_cast<uint64_t>(Bitmap->Height())) break;
      // With 1000 bytes available, 312 per row and 310 needed, row 2 starts at 624 and fits; row 3
      // starts at 936 with 64 left and ends the copy. Testing at against avail first keeps the
      // subtraction from wrapping.
      const uint64_t at = r * Strip.BytesPerRow;
      // Only bytes the strip really holds.
      if (at > avail || static_cast<uint64_t>(srcRowBytes) > avail - at) break;
      const uint8_t* s = src + at;
      auto* d = static_cast<uint8_t*>(Bitmap->Scanline(static_cast<int32_t>(y)));
      if (bpp == 1 && f == kq1g) {
        KQCopyBits(d, s, static_cast<int32_t>(x0), 0, static_cast<int32_t>(cols),
                   static_cast<int32_t>(srcRowBytes));
      } else if (bpp == 8 && f == kq8g) {
        std::memcpy(d + x0, s, static_cast<size_t>(cols));
      } else if (bpp == 8 && f == kq24RGB) {
        uint8_t* p = d + x0 * 3;
        for (int64_t i = 0; i < cols; ++i, p += 3) p[0] = p[1] = p[2] = s[i];
      } else if (bpp == 16 && f == kq16g) {
        std::memcpy(d + x0 * 2, s, static_cast<size_t>(cols * 2));
      } else if (bpp == 16 && f == kq24RGB) {
        uint8_t* p = d + x0 * 3;
        // Keeps the high byte of each little-endian grey value: 0x1234 is stored as 34 12 and
        // gives 0x12.
        for (int64_t i = 0; i < cols; ++i, p += 3) p[0] = p[1] = p[2] = s[i * 2 + 1];
      } else if (bpp == 24 && f == kq24RGB) {
        KQCopySwapRB(d + x0 * 3, s, static_cast<int32_t>(cols));
      } else if (bpp == 48 && f == kq48RGB) {
        std::memcpy(d + x0 * 6, s, static_cast<size_t>(cols * 6));
      } else if (bpp == 48 && f == kq24RGB) {
        uint8_t* p = d + x0 * 3;
        for (int64_t i = 0; i < cols; ++i, p += 3) {
          // The high bytes of red, green and blue sit at 1, 3 and 5; they are written in reverse
          // because the bitmap stores blue first.
          p[2] = s[i * 6 + 1];
          p[1] = s[i * 6 + 3];
          p[0] = s[i * 6 + 5];
        }
      } else {
        break;
      }
    }
  }
  if (handle && src) GlobalUnlock(Strip.Memory.TheMem);
}

// Handles a single image: after the transfer, whatever its result, any further pending images are
// dropped.
void KQTW_XferReady(pgrec g) {
  KQTW_Log("KQTW_XferReady");
  Image im;
  if (!ImageInfo(g, im)) {
    g->fAborting = true;
    KQTW_Log("KQTW_XferReady : ABORTED, image info not available!");
    return;
  }
  std::string caption;
  Transfer(g, im, caption);
  g->breakmodalloop = true;
  KQTW_AbortAllPendingXfers(g);
  KQTW_Log("  KQTW_XferReady : end");
}

// Runs ImageInfo, Transfer and the callback once per image for as long as the state comes back as
// 6. Each image gets its own bitmap, which lives for one round while g->fBitmap points at it.
void KQTW_XferReadyMulti(pgrec g) {
  KQTW_Log("KQTW_XferReadyMulti");
  TKQBitmap* callerBitmap = g->fBitmap;
  std::string caption;
  for (;;) {
    if (ProgressAborted(g)) {
      KQTW_Log("KQTW_XferReadyMulti, ending : Aborting = true!");
      g->nState = 5;
      KQTW_AbortAllPendingXfers(g);
      break;
    }
    KQTW_Log("  KQTW_XferReadyMulti : getting another image");
    Image im;
    im.multi = true;
    g->transferdone = false;
    if (!ImageInfo(g, im) || g->fAborting) {
      g->nState = 5;
      g->fAborting = true;
      KQTW_Log("KQTW_XferReadyMulti, ending : ABORTED, image info not available!");
      break;
    }
    Transfer(g, im, caption);
    TKQBitmap* b = im.owned.get();
    if (b && b->PixelFormat() == kq1g && g->BWToInvert) KQInvertBitmap(b);
    const int32_t dpiX = RoundDpi(im.info.XResolution), dpiY = RoundDpi(im.info.YResolution);
    TObject* params = g->IOParams;
    // b is freed right after the callback, which therefore has to copy any pixels it wants to
    // keep. The resolution is passed separately because params are filled for this image only
    // afterwards.
    if (!g->fAborting && b && g->MultiCallBack) g->MultiCallBack(b, params, dpiX, dpiY);
    g->fBitmap = callerBitmap;
    im.owned.reset();
    if (auto* p = dynamic_cast<TIOParamsVals*>(params)) {
      FillParams(p, im.info, dpiX, dpiY);
      p->SetFileName(caption);
    }
    // A completed buffered transfer has normally been ended already. Completed native and file
    // transfers arrive here in state 7 and still need their MSG_ENDXFER.
    if (g->nState == 7) {
      if (KQTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g->pendingXfers))
        g->nState = g->pendingXfers.Count != 0 ? 6 : 5;
      else
        g->nState = 5;
    }
    // A failed image would fail again: the run ends after delivering it.
    if (g->nState != 6 || im.failed) {
      g->breakmodalloop = true;
      KQTW_AbortAllPendingXfers(g);
      break;
    }
  }
  // Needed for the exit after a failed ImageInfo, where g->fBitmap can still point at that round's
  // destroyed bitmap.
  g->fBitmap = callerBitmap;
  KQTW_Log("  KQTW_XferReadyMulti : end");
}
