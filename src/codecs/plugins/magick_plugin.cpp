/*
 * Reads, writes and recognises extra image formats through the ImageMagick 6 libraries, loaded at
 * run time and called through a table of function pointers. The table, both module handles and the
 * library names sit in one shared state, and callers go through IsAvailable, which loads on
 * demand, before using an entry. Decoding fills a wand from a file name or from the stream's bytes
 * and copies its pixels to the bitmap by rows; encoding runs the other way and writes one finished
 * blob. Both report failure by setting the caller's abort flag. The lock covers loading and
 * unloading but not the image calls, so Finalize must not run while one is under way.
 */
#include "codecs/plugins/magick_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/bitmap.h"
#include "core/dictionary.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/stream.h"

// The number is the file type that FormatOf looks up. The first extension doubles as the format
// name given to the library when writing, and the whole list is what a detected name is matched
// against, so order and spelling matter. The last field decides whether an encoder is registered.
const TKQMiscPluginsImageMagick_Format kKQMagickFormats[kKQMagickFormatCount] = {
    {8193, "Flexible Image Transport System", "FITS;FTS", "fits", true},
    {8194, "Photo CD", "PCD;PCDS", "pcd", true},
    {8195, "Printer Control Language", "PCL", "pcl", true},
    {8196, "Portable Document Format", "PDF;PDFA;EPDF", "pdf", true},
    {8197, "Joint Bi-level Image experts Group interchange format", "BIE", "bie", true},
    {8198, "Cineon Image File", "CIN", "cin", true},
    {8199, "Microsoft DirectDraw Surface", "DDS", "dds", true},
    {8200, "Multi-face font package", "DFONT", "dfont", false},
    {8201, "SMPTE 268M-2003 (DPX 2.0)", "DPX", "dpx", true},
    {8202, "Joint Bi-level Image experts Group interchange format", "JBIG;JBG", "jbig", true},
    {8203, "JPEG Network Graphics", "JNG", "jng", true},
    {8204, "MPEG Video Stream", "M2V;MOV;MPEG;MPG", "m2v", true},
    {8205, "MATLAB level 5 image format", "MAT", "mat", true},
    {8206, "Magick Image File Format", "MIFF", "miff", true},
    {8207, "Multiple-image Network Graphics", "MNG", "mng", true},
    {8208, "MPEG-4 Video", "MP4;M4V", "mp4", true},
    {8209, "ImageMagick's own SVG internal renderer", "MSVG", "msvg", true},
    {8210, "Embrid Embroidery Format", "PES", "pes", false},
    {8211, "PostScript", "PS;EPS;EPSF;EPSI;EPI;EPT", "ps", true},
    {8212, "Adobe Large Document Format", "PSB", "psb", true},
    {8213, "Pyramid encoded TIFF", "PTIF", "ptif", true},
    {8214, "Scalable Vector Graphics", "SVG;SVGZ", "svg", true},
    {8215, "Tagged Image File Format (64-bit)", "TIFF64", "tiff64", true},
    {8216, "GIMP image", "XCF", "xcf", false},
    {8217, "Microsoft XML Paper Specification", "XPS", "xps", false},
};

namespace {

// The library's types as the plug-in passes them (ImageMagick 6, Q16).
using MagickBooleanType = int;
using TWand = void;
// Passed to the library as plain integers, so position is meaning: imck_CharPixel is 1 and
// imck_ShortPixel 7. Inserting or reordering names would change what is asked for.
enum TKQImageMagick_StorageType : int {
  imck_UndefinedPixel,
  imck_CharPixel,
  imck_DoublePixel,
  imck_FloatPixel,
  imck_IntegerPixel,
  imck_LongPixel,
  imck_QuantumPixel,
  imck_ShortPixel
};
// Only the values used here are listed; the explicit 13 skips the library's values in between.
enum TKQImageMagick_ColorspaceType : int {
  imck_UndefinedColorspace,
  imck_RGBColorspace,
  imck_GRAYColorspace,
  imck_sRGBColorspace = 13
};
// Compared with the number MagickGetImageUnits returns: 1 for inches, 2 for centimetres.
enum TKQImageMagick_ResolutionType : int {
  imck_UndefinedResolution,
  imck_PixelsPerInchResolution,
  imck_PixelsPerCentimeterResolution
};
using TProgressMonitor = MagickBooleanType (*)(const char*, int64_t, uint64_t, void*);

// The addresses are cast to these types unchecked, so a signature here must match the library's C
// declaration exactly. The pointers are null until loading succeeds and become null again on
// unloading.
struct TEntries {
  void (*MagickWandGenesis)();
  void (*MagickWandTerminus)();
  TWand* (*NewMagickWand)();
  TWand* (*DestroyMagickWand)(TWand*);
  MagickBooleanType (*MagickReadImage)(TWand*, const char*);
  MagickBooleanType (*MagickReadImageBlob)(TWand*, const void*, size_t);
  MagickBooleanType (*MagickPingImageBlob)(TWand*, const void*, size_t);
  MagickBooleanType (*MagickPingImage)(TWand*, const char*);
  MagickBooleanType (*MagickSetIteratorIndex)(TWand*, ssize_t);
  MagickBooleanType (*MagickExportImagePixels)(TWand*, ssize_t, ssize_t, size_t, size_t,
                                               const char*, int, void*);
  size_t (*MagickGetImageWidth)(TWand*);
  size_t (*MagickGetImageHeight)(TWand*);
  int (*MagickGetImageColorspace)(TWand*);
  MagickBooleanType (*MagickTransformImageColorspace)(TWand*, int);
  size_t (*MagickGetImageDepth)(TWand*);
  MagickBooleanType (*MagickGetImageResolution)(TWand*, double*, double*);
  int (*MagickGetImageUnits)(TWand*);
  TProgressMonitor (*MagickSetProgressMonitor)(TWand*, TProgressMonitor, void*);
  MagickBooleanType (*MagickSetOption)(TWand*, const char*, const char*);
  // Memory the library hands out, such as the encoded blob, goes back through this entry and not
  // through free or delete.
  void* (*MagickRelinquishMemory)(void*);
  MagickBooleanType (*MagickSetImageColorspace)(TWand*, int);
  MagickBooleanType (*MagickSetImageDepth)(TWand*, size_t);
  MagickBooleanType (*MagickSetImageFormat)(TWand*, const char*);
  MagickBooleanType (*MagickSetImageResolution)(TWand*, double, double);
  MagickBooleanType (*MagickSetImageUnits)(TWand*, int);
  unsigned char* (*MagickGetImageBlob)(TWand*, size_t*);
  MagickBooleanType (*MagickImportImagePixels)(TWand*, ssize_t, ssize_t, size_t, size_t,
                                               const char*, int, const void*);
  MagickBooleanType (*MagickNewImage)(TWand*, size_t, size_t, const void*);
  void* (*NewPixelWand)();
  void* (*DestroyPixelWand)(void*);
  // Core library.
  const void* (*GetMagicInfo)(const unsigned char*, size_t, void*);
  const char* (*GetMagicName)(const void*);
  void* (*AcquireExceptionInfo)();
  void* (*DestroyExceptionInfo)(void*);
};

// Both handles can be set while complete is false: the libraries were found but lack something.
// The lock guards all the fields during loading, unloading and renaming.
struct TState {
  std::mutex lock;
  HMODULE wand = nullptr, core = nullptr;
  bool complete = false;  // every entry point found
  TEntries e{};
  std::string wandName = "libMagickWand-6.Q16.so.6", coreName = "libMagickCore-6.Q16.so.6";
};
// Built on first use, which C++ makes thread-safe. Load also uses this function's address to find
// the module the code lives in.
TState& State() {
  static TState s;
  return s;
}

template <typename F>
bool Bind(HMODULE m, const char* name, F& f) {
  // A missing name leaves f null and returns false, which ends the chain of && in
  // InitializeLocked.
  f = reinterpret_cast<F>(GetProcAddress(m, name));
  return f != nullptr;
}

// Loads by name, else from the folder of the module holding this code.
HMODULE Load(const std::string& name) {
  if (HMODULE h = LoadLibrary(name, true)) return h;
  const std::string self = KQModuleFileNameOf(reinterpret_cast<const void*>(&State));
  // The second try is pointless when this code is part of the main program, and a name with a
  // slash is already a path.
  if (self.empty() || self == KQProgramFileName() || name.find('/') != std::string::npos)
    return nullptr;
  // Keeps the folder with its slash: "/opt/app/libx.so" gives "/opt/app/". Without a slash, npos +
  // 1 wraps to 0 and the bare name is left.
  return LoadLibrary(self.substr(0, self.rfind('/') + 1) + name, true);
}

// The caller holds the lock.
void FinalizeLocked(TState& s) {
  if (s.core) FreeLibrary(s.core), s.core = nullptr;
  if (s.wand) {
    // Terminus pairs with Genesis, which ran only if complete was set.
    if (s.complete && s.e.MagickWandTerminus) s.e.MagickWandTerminus();
    FreeLibrary(s.wand);
    s.wand = nullptr;
  }
  // Clears the addresses, which point into unloaded code from here on.
  s.e = {};
  s.complete = false;
}

// The caller holds the lock. A handle that is already open is kept, so a repeated call tries only
// the missing library.
void InitializeLocked(TState& s) {
  if (!s.wand) s.wand = Load(s.wandName);
  if (!s.core) s.core = Load(s.coreName);
  // Stopping when complete keeps Genesis to one call per load.
  if (!s.wand || !s.core || s.complete) return;
  TEntries& e = s.e;
  HMODULE w = s.wand, c = s.core;
  const bool ok =
      Bind(w, "MagickWandGenesis", e.MagickWandGenesis) &&
      Bind(w, "MagickWandTerminus", e.MagickWandTerminus) &&
      Bind(w, "NewMagickWand", e.NewMagickWand) &&
      Bind(w, "DestroyMagickWand", e.DestroyMagickWand) &&
      Bind(w, "MagickReadImage", e.MagickReadImage) &&
      Bind(w, "MagickReadImageBlob", e.MagickReadImageBlob) &&
      Bind(w, "MagickPingImageBlob", e.MagickPingImageBlob) &&
      Bind(w, "MagickPingImage", e.MagickPingImage) &&
      Bind(w, "MagickSetIteratorIndex", e.MagickSetIteratorIndex) &&
      Bind(w, "MagickExportImagePixels", e.MagickExportImagePixels) &&
      Bind(w, "MagickGetImageWidth", e.MagickGetImageWidth) &&
      Bind(w, "MagickGetImageHeight", e.MagickGetImageHeight) &&
      Bind(w, "MagickGetImageColorspace", e.MagickGetImageColorspace) &&
      Bind(w, "MagickTransformImageColorspace", e.MagickTransformImageColorspace) &&
      Bind(w, "MagickGetImageDepth", e.MagickGetImageDepth) &&
      Bind(w, "MagickGetImageResolution", e.MagickGetImageResolution) &&
      Bind(w, "MagickGetImageUnits", e.MagickGetImageUnits) &&
      Bind(w, "MagickSetProgressMonitor", e.MagickSetProgressMonitor) &&
      Bind(w, "MagickSetOption", e.MagickSetOption) &&
      Bind(w, "MagickRelinquishMemory", e.MagickRelinquishMemory) &&
      Bind(w, "MagickSetImageColorspace", e.MagickSetImageColorspace) &&
      Bind(w, "MagickSetImageDepth", e.MagickSetImageDepth) &&
      Bind(w, "MagickSetImageFormat", e.MagickSetImageFormat) &&
      Bind(w, "MagickSetImageResolution", e.MagickSetImageResolution) &&
      Bind(w, "MagickSetImageUnits", e.MagickSetImageUnits) &&
      Bind(w, "MagickGetImageBlob", e.MagickGetImageBlob) &&
      Bind(w, "MagickImportImagePixels", e.MagickImportImagePixels) &&
      Bind(w, "MagickNewImage", e.MagickNewImage) && Bind(w, "NewPixelWand", e.NewPixelWand) &&
      Bind(w, "DestroyPixelWand", e.DestroyPixelWand) && Bind(c, "GetMagicInfo", e.GetMagicInfo) &&
      Bind(c, "GetMagicName", e.GetMagicName) &&
      Bind(c, "AcquireExceptionInfo", e.AcquireExceptionInfo) &&
      Bind(c, "DestroyExceptionInfo", e.DestroyExceptionInfo);
  // The rest of the interface the plug-in is written against must be there
  // too, so that a partial library is not mistaken for this one.
  bool rest = ok;
  // These are only looked up, not stored, since nothing here calls them.
  for (const char* name :
       {"MagickResetIterator", "MagickNextImage", "MagickSetLastIterator", "MagickGetIteratorIndex",
        "MagickWriteImages", "MagickGetImageChannelDepth", "MagickGetImageFormat", "MagickGetType",
        "MagickSetImageProperty", "MagickGetException", "MagickSetColorspace", "MagickSetDepth",
        "MagickSetFormat", "MagickSetResolution", "MagickWriteImage"})
    rest = rest && GetProcAddress(w, name) != nullptr;
  // A library lacking an entry point counts as absent: no call goes through nil.
  if (!ok || !rest) {
    // The handles stay open with complete false, so IsAvailable answers no without searching again
    // until a reinitialisation or Finalize.
    e = {};
    return;
  }
  // Genesis has to run before any wand is made, hence before complete lets callers in.
  e.MagickWandGenesis();
  s.complete = true;
}

// Returns null for a type outside the table, which the encoder and the detector treat as a
// refusal.
const TKQMiscPluginsImageMagick_Format* FormatOf(int32_t FileType) {
  for (const auto& f : kKQMagickFormats)
    if (f.typ == FileType) return &f;
  return nullptr;
}

// A wand destroyed on every path.
struct TWandGuard {
  // May be null, when the library could not make a wand. The destructor goes through the shared
  // table, so the library must still be loaded then.
  TWand* w;
  ~TWandGuard() {
    if (w) State().e.DestroyMagickWand(w);
  }
};

// Called by the library during long operations: 1 lets it go on, 0 asks it to stop. Client is the
// TProgressRec given when the monitor was set.
MagickBooleanType ProgressMonitor(const char*, int64_t Offset, uint64_t Extent, void* Client) {
  auto* p = static_cast<TProgressRec*>(Client);
  if (!p) return 1;
  // Lets through about a hundred calls and the last one. With an extent of 1000 the step is 10, so
  // offsets 0, 10, 20 and so on pass, and 999 as the end. Extents below 100 skip the test, which
  // also avoids a remainder by zero. The abort flag is read only on calls that pass.
  if (Extent >= 100 && Offset != static_cast<int64_t>(Extent) - 1 &&
      Offset % static_cast<int64_t>(Extent / 100) != 0)
    return 1;
  // Scales the stage's share into the whole: with tot 2 and val 0, offset 500 of 1000 reports 25;
  // with val 1 it reports 75. Other threads never call the handler.
  if (p->fOnProgress && IsMainThread() && Extent > 0 && p->tot > 0)
    p->fOnProgress(p->Sender, static_cast<int32_t>(double(Offset) * 100 / double(Extent) / p->tot +
                                                   100.0 / p->tot * p->val));
  return p->Aborting && *p->Aborting ? 0 : 1;
}

}  // namespace

// An empty name restores the default. Libraries already open stay in use until the next
// reinitialisation.
void TKQMiscPluginsImageMagick::SetLibraryNames(const std::string& Wand, const std::string& Core) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.wandName = Wand.empty() ? "libMagickWand-6.Q16.so.6" : Wand;
  s.coreName = Core.empty() ? "libMagickCore-6.Q16.so.6" : Core;
}

void TKQMiscPluginsImageMagick::Initialize(bool Reinitialize) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // Unloading and loading happen under one lock, so no other thread can load in between.
  if (Reinitialize) FinalizeLocked(s);
  InitializeLocked(s);
}

void TKQMiscPluginsImageMagick::Finalize() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  FinalizeLocked(s);
}

bool TKQMiscPluginsImageMagick::IsAvailable() {
  TState& s = State();
  {
    // This lock ends with its block because Initialize takes the same mutex, which is not
    // recursive. With both libraries open the stored answer stands; otherwise loading is tried
    // again on each call.
    std::lock_guard<std::mutex> g(s.lock);
    if (s.wand && s.core) return s.complete;
  }
  Initialize(false);
  std::lock_guard<std::mutex> g(s.lock);
  return s.wand && s.core && s.complete;
}

void TKQMiscPluginsImageMagick::RegisterPlugin() {
  // Registers the formats without loading the library; the callbacks find out for themselves
  // whether it is there. Types marked as not writable, such as XCF, get a null encoder.
  for (const auto& f : kKQMagickFormats)
    AddFileFormat(new TKQFileFormatInfo(f.typ, f.des, f.ext, f.sue, false, {}, KQDecodeMagickFormat,
                                        f.wrt ? KQEncodeMagickFormat : nullptr,
                                        KQIsMagickFormatStream));
  // Drops the program's own PDF and PostScript entries, so that the plug-in's types 8196 and 8211
  // serve those files.
  RemoveFileFormat(ioPDF);
  RemoveFileFormat(ioPS);
}

// Fills IOParams with size, depth and resolution in both modes; only a full read touches the
// bitmap.
void KQDecodeMagickFormat(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                          TProgressRec& Progress, bool Preview) {
  auto abort = [&] {
    if (Progress.Aborting) *Progress.Aborting = true;
  };
  if (!TKQMiscPluginsImageMagick::IsAvailable() || !Bitmap) return abort();
  const TEntries& e = State().e;
  try {
    // Two stages, reading and copying rows, take half of the progress range each.
    Progress.tot = 2;
    TWandGuard wand{e.NewMagickWand()};
    if (!wand.w) return abort();
    if (Progress.fOnProgress) e.MagickSetProgressMonitor(wand.w, ProgressMonitor, &Progress);
    std::string name;
    std::vector<uint8_t> blob;
    // A file is opened by the library itself under its name, whatever the stream's position; other
    // streams are read into memory from where they stand.
    if (auto* file = dynamic_cast<TKQWideFileStream*>(&Stream)) {
      // Type 8194, Photo CD, asked for image 0 takes index 6 instead; other indexes pass
      // unchanged. The index is added in brackets, so "a.tif" with index 2 becomes "a.tif[2]", the
      // third image.
      const int32_t index =
          IOParams.FileType() == 8194 && IOParams.ImageIndex() == 0 ? 6 : IOParams.ImageIndex();
      name = file->FileName() + "[" + KQIntToStrA(index) + "]";
    } else {
      const int64_t size = Stream.Size() - Stream.Position();
      // Nothing left to read counts as failure, not as an empty picture.
      if (size <= 0) return abort();
      blob.resize(static_cast<size_t>(size));
      Stream.ReadBuffer(blob.data(), size);
    }
    Progress.val = 0;
    // Must be set before reading, because page formats are turned into pixels at this density
    // while they load.
    if (IOParams.Dict().HasKey("PDF:Density"))
      e.MagickSetOption(wand.w, "density", IOParams.Dict().GetString("PDF:Density").c_str());
    IOParams.SetImageCount(1);
    MagickBooleanType ok;
    // Pinging reads the image's properties without its pixels, which is all a preview uses.
    if (Preview)
      ok = name.empty() ? e.MagickPingImageBlob(wand.w, blob.data(), blob.size())
                        : e.MagickPingImage(wand.w, name.c_str());
    else
      ok = name.empty() ? e.MagickReadImageBlob(wand.w, blob.data(), blob.size())
                        : e.MagickReadImage(wand.w, name.c_str());
    if (!ok) return abort();
    // A blob brings every frame: the one asked for, else the last.
    if (name.empty() && IOParams.ImageIndex() > 0)
      e.MagickSetIteratorIndex(wand.w, IOParams.ImageIndex());
    else if (name.empty())
      e.MagickSetIteratorIndex(wand.w, 0);
    // Left at zero when the library reports no resolution, which selects the default below.
    double rx = 0, ry = 0;
    e.MagickGetImageResolution(wand.w, &rx, &ry);
    if (e.MagickGetImageUnits(wand.w) == imck_PixelsPerCentimeterResolution) rx /= 2.54, ry /= 2.54;
    // Fractions are cut off, so 299.7 becomes 299, and anything below 1 becomes 0 and takes the
    // default.
    const int32_t dx = static_cast<int32_t>(std::trunc(rx)),
                  dy = static_cast<int32_t>(std::trunc(ry));
    IOParams.SetDpiX(dx ? dx : GlobalSettings().DefaultDPIX());
    IOParams.SetDpiY(dy ? dy : GlobalSettings().DefaultDPIY());
    Progress.val = 1;
    TKQPixelFormat pf = kq24RGB;
    // Blue first, the byte order of the bitmap's 24-bit rows; the encoder uses the same map.
    const char* map = "BGR";
    int storage = imck_CharPixel;
    int32_t bits = 8, spp = 3;
    // Grey images keep a single channel. Depth 1 gives a bilevel bitmap, depth 16 stays 16 bits
    // only if the native format was asked for, and all else, such as depth 12, becomes 8 bits.
    if (e.MagickGetImageColorspace(wand.w) == imck_GRAYColorspace) {
      const size_t depth = e.MagickGetImageDepth(wand.w);
      map = "I", spp = 1;
      if (depth == 1) {
        pf = kq1g, bits = 1;
      } else if (depth == 16 && IOParams.IsNativePixelFormat()) {
        pf = kq16g, bits = 16, storage = imck_ShortPixel;
      } else {
        pf = kq8g;
      }
    } else {
      // Brings other colour spaces, CMYK for one, to sRGB so that the exported channels really are
      // blue, green and red.
      e.MagickTransformImageColorspace(wand.w, imck_sRGBColorspace);
    }
    IOParams.SetBitsPerSample(bits);
    IOParams.SetSamplesPerPixel(spp);
    const size_t w = e.MagickGetImageWidth(wand.w), h = e.MagickGetImageHeight(wand.w);
    // Checked before the casts to int32_t below, which larger values would not survive.
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return abort();
    IOParams.SetWidth(static_cast<int32_t>(w));
    IOParams.SetOriginalWidth(static_cast<int32_t>(w));
    IOParams.SetHeight(static_cast<int32_t>(h));
    IOParams.SetOriginalHeight(static_cast<int32_t>(h));
    // A preview ends here with the parameters filled in and no bitmap allocated.
    if (Preview) return;
    if (!Bitmap->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), pf)) return abort();
    // The library exports at least a byte per pixel, so bilevel rows pass through this buffer; for
    // other formats it is empty and rows are exported straight into the bitmap.
    std::vector<uint8_t> bits1(pf == kq1g ? w : 0);
    for (size_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(Bitmap->Scanline(static_cast<int32_t>(y)));
      if (pf == kq1g) {
        if (!e.MagickExportImagePixels(wand.w, 0, static_cast<ssize_t>(y), w, 1, map, storage,
                                       bits1.data()))
          return abort();
        // The loop below only sets bits, so old contents must be cleared first.
        std::memset(row, 0, (w + 7) / 8);
        // The leftmost pixel is the highest bit: pixel 10 goes to byte 1 as 0x80 >> 2 = 0x20.
        for (size_t x = 0; x < w; ++x)
          if (bits1[x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (!e.MagickExportImagePixels(wand.w, 0, static_cast<ssize_t>(y), w, 1, map, storage,
                                            row)) {
        return abort();
      }
      // The second stage: 50 to 100 over the rows, on the main thread.
      if (Progress.fOnProgress && IsMainThread())
        Progress.fOnProgress(Progress.Sender, static_cast<int32_t>(50 + (y + 1) * 50 / h));
      // Stopping here leaves the bitmap allocated with the rows copied so far.
      if (Progress.Aborting && *Progress.Aborting) return;
    }
  } catch (...) {
    // Errors from the stream or from memory end as an abort and do not reach the caller; the wand
    // is already destroyed by then.
    abort();
  }
}

void KQEncodeMagickFormat(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                          TProgressRec& Progress) {
  const TKQMiscPluginsImageMagick_Format* f = FormatOf(IOParams.FileType());
  if (!TKQMiscPluginsImageMagick::IsAvailable() || !Bitmap || !f || Bitmap->Width() <= 0) {
    if (Progress.Aborting) *Progress.Aborting = true;
    return;
  }
  const TEntries& e = State().e;
  TKQBitmap converted;
  TKQBitmap* source = Bitmap;
  // Other formats are converted in a copy, so the caller's bitmap stays as it was and one channel
  // map serves all input.
  if (Bitmap->PixelFormat() != kq24RGB) {
    converted.Assign(Bitmap);
    converted.SetPixelFormat(kq24RGB);
    source = &converted;
  }
  TWandGuard wand{e.NewMagickWand()};
  void* pixel = e.NewPixelWand();
  // Frees the pixel wand on every way out, like TWandGuard for the image; a null pointer is
  // skipped.
  struct TPixelGuard {
    void* p;
    ~TPixelGuard() {
      if (p) State().e.DestroyPixelWand(p);
    }
  } pixelGuard{pixel};
  const size_t w = static_cast<size_t>(source->Width()), h = static_cast<size_t>(source->Height());
  // From here ok gathers the results: after the first failure no further step runs and no blob is
  // made.
  bool ok =
      wand.w && pixel && e.MagickNewImage(wand.w, w, h, pixel) && e.MagickSetImageDepth(wand.w, 8);
  std::string format = f->ext;
  // "PS;EPS;EPSF" gives "PS". With no semicolon find returns npos and the whole text is used, as
  // for "PSB".
  format = KQUpperCaseA(format.substr(0, format.find(';')));
  ok = ok && e.MagickSetImageUnits(wand.w, imck_PixelsPerInchResolution) &&
       e.MagickSetImageResolution(wand.w, IOParams.DpiX(), IOParams.DpiY()) &&
       e.MagickSetImageColorspace(wand.w, imck_sRGBColorspace) &&
       e.MagickSetImageFormat(wand.w, format.c_str());
  for (size_t y = 0; ok && y < h; ++y)
    ok = e.MagickImportImagePixels(wand.w, 0, static_cast<ssize_t>(y), w, 1, "BGR", imck_CharPixel,
                                   source->Scanline(static_cast<int32_t>(y)));
  size_t length = 0;
  unsigned char* blob = ok ? e.MagickGetImageBlob(wand.w, &length) : nullptr;
  // Nothing has gone to the stream yet, so a failure up to this point leaves it untouched.
  if (!blob) {
    if (Progress.Aborting) *Progress.Aborting = true;
    return;
  }
  // Stands in when the caller gave no abort flag, since the write call needs one.
  bool aborting = false;
  KQStreamWriteOrAbort(Stream, Progress.Aborting ? *Progress.Aborting : aborting, blob,
                       static_cast<int64_t>(length));
  e.MagickRelinquishMemory(blob);
}

// Answers whether the data at the current position looks like FileType and then puts the position
// back.
bool KQIsMagickFormatStream(TStream& Stream, int32_t FileType) {
  if (!TKQMiscPluginsImageMagick::IsAvailable()) return false;
  const TKQMiscPluginsImageMagick_Format* f = FormatOf(FileType);
  if (!f) return false;
  const TEntries& e = State().e;
  int64_t p = 0;
  try {
    p = Stream.Position();
  } catch (...) {
    return false;
  }
  bool result = false;
  try {
    // Zero-filled because a short stream leaves the tail unwritten, while the library is given all
    // 8192 bytes.
    std::vector<uint8_t> buf(8192, 0);
    Stream.Read(buf.data(), 8192);
    void* ex = e.AcquireExceptionInfo();
    const void* info = e.GetMagicInfo(buf.data(), buf.size(), ex);
    const char* name = info ? e.GetMagicName(info) : nullptr;
    e.DestroyExceptionInfo(ex);
    // The added semicolons force a match on a whole entry: ";PS;" is not found in ";PSB;", though
    // "PS" alone would be. Case counts.
    if (name && *name)
      result = (";" + std::string(f->ext) + ";").find(";" + std::string(name) + ";") !=
               std::string::npos;
  } catch (...) {
    result = false;
  }
  // Runs after a failed read as well. If seeking throws, the answer found so far is still
  // returned.
  try {
    Stream.Seek(p, soBeginning);
  } catch (...) {
  }
  return result;
}
