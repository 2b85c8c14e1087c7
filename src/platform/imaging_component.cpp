// The imaging component over jxrlib. jxrlib's headers stay in this file.

#include "platform/imaging_component.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

// Before jxrlib's header, which defines min and max.
#include "platform/bound_library.h"

extern "C" {
#include <JXRGlue.h>
}

#include "platform/imaging_qt.h"
#include "platform/memory_map.h"

// jxrlib is bound on the first HD Photo container: mapping its two
// libraries (and binding their addresses) cost every program's start-up.
namespace kqjxr {

KQ_BOUND_LIBRARY(Glue, "libjxrglue.so.0")
KQ_BOUND_LIBRARY(Codec, "libjpegxr.so.0")

KQ_BOUND_FUNCTION(Glue, PKImageDecode_Create_WMP);
KQ_BOUND_FUNCTION(Glue, PKImageEncode_Create_WMP);
KQ_BOUND_FUNCTION(Codec, CreateWS_Memory);

// Bound in the process itself, before any child is forked to decode.
bool Available() {
  return Glue().Available() && Codec().Available();
}

}  // namespace kqjxr

TKQBoundLibrary& KQHDPhotoLibrary() {
  return kqjxr::Glue();
}

namespace {

std::atomic<bool> gMissing{false};

// jxrlib is not safe against damaged data: it stops on failed assertions,
// divides by zero and reads out of bounds. Its calls therefore run in a
// child process that sends its results back through a socket; a child that
// dies or hangs only fails the call.
constexpr int kChildSeconds = 30;

// Private memory for a frame, on huge pages where the kernel allows: a
// frame in shared memory faults in page by page on both sides, which costs
// more than sending it through the socket.
class TFrameBlock {
 public:
  TFrameBlock() = default;
  ~TFrameBlock() { Free(); }
  TFrameBlock(const TFrameBlock&) = delete;
  TFrameBlock& operator=(const TFrameBlock&) = delete;
  // A fresh zero-filled block of Size bytes; false when none can be had.
  bool Allocate(size_t Size) {
    Free();
    void* m = KQMapMemory(Size);
    if (!m) return false;
    fData = static_cast<uint8_t*>(m);
    fSize = Size;
    return true;
  }
  void Free() {
    KQUnmapMemory(fData, fSize);
    fData = nullptr;
    fSize = 0;
  }
  uint8_t* Data() const { return fData; }
  size_t Size() const { return fSize; }

 private:
  uint8_t* fData = nullptr;
  size_t fSize = 0;
};

// Quiet death in a child: no sanitizer report, no library chatter, no exit
// handlers.
void QuietChild() {
  for (int sig : {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
}

bool SendAll(int Fd, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t n = send(Fd, p, Size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads Size bytes; with a timeout, false when they do not all come within it.
bool ReceiveAll(int Fd, void* Data, size_t Size, int TimeoutMs) {
  auto* p = static_cast<uint8_t*>(Data);
  while (Size > 0) {
    if (TimeoutMs >= 0) {
      pollfd pfd{Fd, POLLIN, 0};
      const int r = poll(&pfd, 1, TimeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    const ssize_t n = recv(Fd, p, Size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

PKPixelFormatGUID ToPK(const TKQPixelFormatGUID& g) {
  PKPixelFormatGUID p;
  std::memcpy(&p, &g, sizeof p);
  return p;
}
TKQPixelFormatGUID FromPK(const PKPixelFormatGUID& p) {
  TKQPixelFormatGUID g;
  std::memcpy(&g, &p, sizeof g);
  return g;
}

// A growable output stream for the encoder (jxrlib writes through these
// callbacks and closes the stream when the encoder is released).
struct TOutBuffer {
  std::vector<uint8_t>* Bytes;
  size_t Pos = 0;
};

ERR OutClose(struct WMPStream** ppWS) {
  if (ppWS && *ppWS) {
    delete static_cast<TOutBuffer*>((*ppWS)->state.pvObj);
    std::free(*ppWS);
    *ppWS = nullptr;
  }
  return WMP_errSuccess;
}
Bool OutEOS(struct WMPStream* me) {
  auto* o = static_cast<TOutBuffer*>(me->state.pvObj);
  return o->Pos >= o->Bytes->size();
}
ERR OutRead(struct WMPStream* me, void* pv, size_t cb) {
  auto* o = static_cast<TOutBuffer*>(me->state.pvObj);
  if (o->Pos > o->Bytes->size() || cb > o->Bytes->size() - o->Pos) return WMP_errFileIO;
  std::memcpy(pv, o->Bytes->data() + o->Pos, cb);
  o->Pos += cb;
  return WMP_errSuccess;
}
ERR OutWrite(struct WMPStream* me, const void* pv, size_t cb) {
  auto* o = static_cast<TOutBuffer*>(me->state.pvObj);
  if (o->Pos + cb > o->Bytes->size()) o->Bytes->resize(o->Pos + cb);
  if (cb) std::memcpy(o->Bytes->data() + o->Pos, pv, cb);
  o->Pos += cb;
  return WMP_errSuccess;
}
ERR OutSetPos(struct WMPStream* me, size_t off) {
  auto* o = static_cast<TOutBuffer*>(me->state.pvObj);
  if (off > o->Bytes->size()) o->Bytes->resize(off);
  o->Pos = off;
  return WMP_errSuccess;
}
ERR OutGetPos(struct WMPStream* me, size_t* off) {
  *off = static_cast<TOutBuffer*>(me->state.pvObj)->Pos;
  return WMP_errSuccess;
}

struct WMPStream* CreateOutStream(std::vector<uint8_t>& Bytes) {
  auto* ws = static_cast<struct WMPStream*>(std::calloc(1, sizeof(struct WMPStream)));
  if (!ws) return nullptr;
  ws->state.pvObj = new TOutBuffer{&Bytes};
  ws->Close = OutClose;
  ws->EOS = OutEOS;
  ws->Read = OutRead;
  ws->Write = OutWrite;
  ws->SetPos = OutSetPos;
  ws->GetPos = OutGetPos;
  return ws;
}

double Option(const TKQImagingOptions& o, const char* Name, double Default) {
  const auto it = o.find(Name);
  return it == o.end() ? Default : it->second;
}

}  // namespace

void* KQBulkAllocate(size_t Size) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (Size < kHuge) {
    void* p = std::malloc(Size ? Size : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* m = KQMapMemory(Size);
  if (!m) throw std::bad_alloc();
  return m;
}

void KQBulkFree(void* p, size_t Size) {
  if (!p) return;
  if (Size < (size_t{2} << 20))
    std::free(p);
  else
    KQUnmapMemory(p, Size);
}

bool KQImagingComponentPresent() {
  return !gMissing.load();
}

void KQSetImagingComponentMissing(bool Missing) {
  gMissing.store(Missing);
}

bool KQImagingContainersAvailable() {
  return KQImagingComponentPresent() && KQQtAvailable();
}

bool KQImagingCanDecode(int32_t FileType) {
  if (!KQImagingComponentPresent()) return false;
  if (FileType == kKQImagingHDPhoto) return kqjxr::Available();
  return FileType == 1 || FileType == 2 || FileType == 3 || FileType == 5 || FileType == 6 ||
         FileType == 8;
}

bool KQImagingCanEncode(int32_t FileType) {
  if (!KQImagingComponentPresent()) return false;
  if (FileType == kKQImagingHDPhoto) return kqjxr::Available();
  return KQQtCanEncode(FileType);
}

int32_t KQImagingBitsPerPixel(const TKQPixelFormatGUID& f) {
  using namespace kqpixfmt;
  if (f == BlackWhite || f == Indexed1) return 1;
  if (f == Gray8 || f == Indexed8) return 8;
  if (f == Gray16) return 16;
  if (f == BGR24 || f == RGB24) return 24;
  if (f == BGR32 || f == BGRA32 || f == RGBA32 || f == CMYK32) return 32;
  if (f == RGB48) return 48;
  if (f == RGBA64) return 64;
  return 0;
}

// ---------------------------------------------------------------- decoder

namespace {

// What a child learns of a frame.
struct TFrameInfo {
  uint32_t Frames, Width, Height;
  float DpiX, DpiY;
  PKPixelFormatGUID Format;
  Bool HasAlpha;
};

// An initialised decoder on Bytes at frame Index, in the child; nullptr
// when jxrlib refuses the data.
PKImageDecode* OpenIn(const TKQImagingBytes& Bytes, uint32_t Index) {
  struct WMPStream* ws = nullptr;
  PKImageDecode* d = nullptr;
  // jxrlib reads the memory stream only.
  if (kqjxr::CreateWS_Memory(&ws, const_cast<uint8_t*>(Bytes.data()), Bytes.size()) !=
      WMP_errSuccess)
    return nullptr;
  if (kqjxr::PKImageDecode_Create_WMP(&d) != WMP_errSuccess) return nullptr;
  if (d->Initialize(d, ws) != WMP_errSuccess) return nullptr;
  U32 frames = 0;
  if (d->GetFrameCount(d, &frames) != WMP_errSuccess || Index >= frames) return nullptr;
  if (Index > 0 && d->SelectFrame(d, Index) != WMP_errSuccess) return nullptr;
  return d;
}

// One call to the child, and its answer.
struct TRequest {
  enum : uint32_t { kProbe, kDecode } Kind;
  uint32_t Frame;
  int32_t Reduce;
  uint32_t Width, Height, Stride;  // of the decoded frame (kDecode)
  uint64_t Size;                   // bytes of the frame block (kDecode)
};
struct TReply {
  uint32_t Ok;
  TFrameInfo Info;  // kProbe
};

bool ProbeIn(const TKQImagingBytes& Bytes, uint32_t Frame, TFrameInfo& Out) {
  PKImageDecode* d = OpenIn(Bytes, Frame);
  if (!d) return false;
  I32 w = 0, h = 0;
  U32 frames = 0;
  d->GetFrameCount(d, &frames);
  d->GetSize(d, &w, &h);
  d->GetResolution(d, &Out.DpiX, &Out.DpiY);
  d->GetPixelFormat(d, &Out.Format);
  Out.Frames = frames;
  Out.Width = w > 0 ? static_cast<uint32_t>(w) : 0;
  Out.Height = h > 0 ? static_cast<uint32_t>(h) : 0;
  Out.HasAlpha = d->WMP.bHasAlpha;
  d->Release(&d);
  return true;
}

// Decodes into Block (r.Size bytes).
bool DecodeIn(const TKQImagingBytes& Bytes, const TRequest& r, TFrameBlock& Block) {
  if (!Block.Allocate(r.Size)) return false;
  bool ok = false;
  if (PKImageDecode* d = OpenIn(Bytes, r.Frame)) {
    // Alpha is decoded only when asked for: a separate alpha plane, or
    // alpha interleaved with the colours (then bHasAlpha stays false).
    PKPixelFormatGUID pk;
    d->GetPixelFormat(d, &pk);
    using namespace kqpixfmt;
    const TKQPixelFormatGUID format = FromPK(pk);
    const bool interleaved = format == BGRA32 || format == RGBA32 || format == RGBA64;
    d->WMP.wmiSCP.uAlphaMode = d->WMP.bHasAlpha || interleaved ? 2 : 0;
    if (r.Reduce > 0) {
      d->WMP.wmiI.cThumbnailWidth = d->WMP.wmiI_Alpha.cThumbnailWidth = r.Width;
      d->WMP.wmiI.cThumbnailHeight = d->WMP.wmiI_Alpha.cThumbnailHeight = r.Height;
      d->WMP.wmiI.bSkipFlexbits = d->WMP.wmiI_Alpha.bSkipFlexbits = TRUE;
    }
    PKRect rect{0, 0, static_cast<I32>(r.Width), static_cast<I32>(r.Height)};
    ok = d->Copy(d, &rect, Block.Data(), r.Stride) == WMP_errSuccess;
    d->Release(&d);
  }
  return ok;
}

// The child of one container: answers probes and decodes until its socket
// closes. It has the container's bytes from the fork, so nothing is sent
// but the requests; a decoded frame follows its reply.
[[noreturn]] void ServeChild(const TKQImagingBytes& Bytes, int Sock) {
  QuietChild();
  TFrameBlock block;
  for (;;) {
    TRequest r{};
    if (!ReceiveAll(Sock, &r, sizeof r, -1)) _exit(0);
    TReply reply{};
    if (r.Kind == TRequest::kProbe)
      reply.Ok = ProbeIn(Bytes, r.Frame, reply.Info);
    else
      reply.Ok = DecodeIn(Bytes, r, block);
    if (!SendAll(Sock, &reply, sizeof reply)) _exit(0);
    if (r.Kind == TRequest::kDecode && reply.Ok && !SendAll(Sock, block.Data(), r.Size)) _exit(0);
    block.Free();
  }
}

}  // namespace

struct TKQImagingDecoder::TState {
  TKQImagingBytes Bytes;
  uint32_t Index = 0;
  TFrameInfo Info{};
  // The child serving this container (started on first use, again after
  // one died) and its socket.
  pid_t Child = -1;
  int Sock = -1;
  // The last decoded frame.
  TFrameBlock Frame;

  ~TState() { StopChild(); }

  // Ends the child. It is killed rather than left to see its socket close:
  // children of other containers forked since hold copies of that socket.
  void StopChild() {
    if (Sock >= 0) close(Sock);
    Sock = -1;
    if (Child > 0) {
      kill(Child, SIGKILL);
      int status = 0;
      while (waitpid(Child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    Child = -1;
  }

  bool StartChild() {
    int socks[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) != 0) return false;
    // The child gets the container's bytes but none of the other large
    // blocks (the pictures this process holds), so the parent's writes to
    // them while the child lives are not copy-on-write faults.
    const pid_t pid = KQForkWithoutBlocks(Bytes.data());
    if (pid < 0) {
      close(socks[0]);
      close(socks[1]);
      return false;
    }
    if (pid == 0) {
      close(socks[0]);
      ServeChild(Bytes, socks[1]);
    }
    close(socks[1]);
    Child = pid;
    Sock = socks[0];
    return true;
  }

  // One request answered by the child within the time allowed; a child
  // that fails to answer is ended and the call fails.
  bool Ask(const TRequest& r, TReply& reply) {
    if (Sock < 0 && !StartChild()) return false;
    if (SendAll(Sock, &r, sizeof r) &&
        ReceiveAll(Sock, &reply, sizeof reply, kChildSeconds * 1000))
      return reply.Ok != 0;
    StopChild();
    return false;
  }

  // The frame's description.
  bool Probe(uint32_t Frame) {
    TRequest r{};
    r.Kind = TRequest::kProbe;
    r.Frame = Frame;
    TReply reply{};
    if (!Ask(r, reply)) return false;
    Info = reply.Info;
    Index = Frame;
    return true;
  }

  // Frame Index decoded by the child into Frame.
  bool Decode(int32_t Reduce, uint32_t Width, uint32_t Height, uint32_t Stride, size_t Size) {
    Frame.Free();
    TRequest r{};
    r.Kind = TRequest::kDecode;
    r.Frame = Index;
    r.Reduce = Reduce;
    r.Width = Width;
    r.Height = Height;
    r.Stride = Stride;
    r.Size = Size;
    TReply reply{};
    if (!Ask(r, reply)) return false;
    // The pixels follow the reply; a child that stops sending them is ended.
    if (Frame.Allocate(Size) && ReceiveAll(Sock, Frame.Data(), Size, kChildSeconds * 1000))
      return true;
    Frame.Free();
    StopChild();
    return false;
  }
};

// A container read through Qt: its bytes and the selected frame, decoded.
struct TKQImagingDecoder::TQtState {
  std::vector<uint8_t> Bytes;
  int32_t FileType = 0;
  uint32_t Index = 0;  // of Frame
  TKQQtFrame Frame;
};

TKQImagingDecoder::TKQImagingDecoder() = default;
TKQImagingDecoder::~TKQImagingDecoder() = default;

bool TKQImagingDecoder::Open(const uint8_t* Data, size_t Size, int32_t FileType) {
  fState.reset();
  fQt.reset();
  if (!KQImagingComponentPresent() || !Data || Size == 0) return false;
  if (FileType != kKQImagingHDPhoto) {
    auto qt = std::make_unique<TQtState>();
    qt->Bytes.assign(Data, Data + Size);
    qt->FileType = FileType;
    if (!KQQtReadFrame(qt->Bytes, FileType, 0, qt->Frame)) return false;
    fQt = std::move(qt);
    return true;
  }
  if (!kqjxr::Available()) return false;
  auto s = std::make_unique<TState>();
  s->Bytes.assign(Data, Data + Size);
  if (!s->Probe(0)) return false;
  fState = std::move(s);
  return true;
}

bool TKQImagingDecoder::Open(TKQImagingBytes&& Bytes, int32_t FileType) {
  if (FileType != kKQImagingHDPhoto || !KQImagingComponentPresent() || Bytes.empty())
    return Open(Bytes.data(), Bytes.size(), FileType);
  fState.reset();
  fQt.reset();
  if (!kqjxr::Available()) return false;
  auto s = std::make_unique<TState>();
  s->Bytes = std::move(Bytes);
  if (!s->Probe(0)) return false;
  fState = std::move(s);
  return true;
}

uint32_t TKQImagingDecoder::FrameCount() const {
  if (fQt) return fQt->Frame.Frames;
  return fState ? fState->Info.Frames : 0;
}

bool TKQImagingDecoder::SelectFrame(uint32_t Index) {
  if (fQt) {
    // The frame in hand is not decoded again.
    if (Index == fQt->Index) return true;
    TKQQtFrame frame;
    if (!KQQtReadFrame(fQt->Bytes, fQt->FileType, Index, frame)) return false;
    fQt->Frame = std::move(frame);
    fQt->Index = Index;
    return true;
  }
  if (!fState || Index >= FrameCount()) return false;
  return Index == fState->Index || fState->Probe(Index);
}

uint32_t TKQImagingDecoder::Width() const {
  if (fQt) return fQt->Frame.Width;
  return fState ? fState->Info.Width : 0;
}

uint32_t TKQImagingDecoder::Height() const {
  if (fQt) return fQt->Frame.Height;
  return fState ? fState->Info.Height : 0;
}

double TKQImagingDecoder::DpiX() const {
  if (fQt) return fQt->Frame.DpiX;
  return fState ? fState->Info.DpiX : 0;
}

double TKQImagingDecoder::DpiY() const {
  if (fQt) return fQt->Frame.DpiY;
  return fState ? fState->Info.DpiY : 0;
}

TKQPixelFormatGUID TKQImagingDecoder::PixelFormat() const {
  if (fQt) return fQt->Frame.Format;
  return fState ? FromPK(fState->Info.Format) : TKQPixelFormatGUID{};
}

std::vector<uint32_t> TKQImagingDecoder::Palette() const {
  return fQt ? fQt->Frame.Palette : std::vector<uint32_t>{};
}

bool TKQImagingDecoder::CanReduce() const {
  return fState != nullptr;
}

bool TKQImagingDecoder::Decode(int32_t Reduce, TKQImagingFrame& Frame) {
  Frame = TKQImagingFrame{};
  if (fQt) {
    Frame.Pixels = fQt->Frame.Pixels.data();
    Frame.Stride = fQt->Frame.Stride;
    Frame.Width = fQt->Frame.Width;
    Frame.Height = fQt->Frame.Height;
    return true;
  }
  if (!fState) return false;
  const int32_t bits = KQImagingBitsPerPixel(PixelFormat());
  const uint32_t w = Width(), h = Height();
  if (bits == 0 || w == 0 || h == 0) return false;
  Reduce = std::clamp(Reduce, 0, 4);
  const uint32_t f = 1u << Reduce;
  const uint32_t ow = (w + f - 1) / f, oh = (h + f - 1) / f;
  const auto stride = static_cast<uint32_t>((static_cast<uint64_t>(ow) * bits + 7) / 8);
  // The decoder writes whole macroblock rows: room for 16 more rows.
  const size_t size = static_cast<size_t>(stride) * (oh + 16);
  if (!fState->Decode(Reduce, ow, oh, stride, size)) return false;
  Frame.Pixels = fState->Frame.Data();
  Frame.Stride = stride;
  Frame.Width = ow;
  Frame.Height = oh;
  return true;
}

// ---------------------------------------------------------------- encoder

bool TKQImagingEncoder::Encode(int32_t FileType, const TKQImagingOptions& Options,
                               const TKQPixelFormatGUID& Format, uint32_t Width, uint32_t Height,
                               double DpiX, double DpiY, const uint8_t* Rows, uint32_t Stride,
                               std::vector<uint8_t>& Out) {
  using namespace kqpixfmt;
  Out.clear();
  if (!KQImagingComponentPresent()) return false;
  if (FileType != kKQImagingHDPhoto)
    return KQQtEncode(FileType, Options, Format, Width, Height, DpiX, DpiY, Rows, Stride, Out);
  if (!Rows || Width == 0 || Height == 0 || KQImagingBitsPerPixel(Format) == 0 ||
      Format == Indexed1 || Format == Indexed8 || !kqjxr::Available())
    return false;

  CWMIStrCodecParam p;
  std::memset(&p, 0, sizeof p);
  p.bVerbose = FALSE;
  p.bdBitDepth = BD_LONG;
  p.bProgressiveMode = TRUE;
  p.sbSubband = SB_ALL;
  const bool grey = Format == BlackWhite || Format == Gray8 || Format == Gray16;
  const int subsampling = static_cast<int>(Option(Options, "Subsampling", 3));
  p.cfColorFormat = grey               ? Y_ONLY
                    : Format == CMYK32 ? CMYK
                    : subsampling <= 0 ? Y_ONLY
                    : subsampling == 1 ? YUV_420
                    : subsampling == 2 ? YUV_422
                                       : YUV_444;
  const bool alpha = Format == BGRA32 || Format == RGBA32 || Format == RGBA64;
  p.uAlphaMode = alpha ? 2 : 0;
  p.bfBitstreamFormat = Option(Options, "FrequencyOrder", 1) != 0 ? FREQUENCY : SPATIAL;
  p.cNumOfSliceMinus1H =
      static_cast<U32>(std::clamp(Option(Options, "HorizontalTileSlices", 0), 0.0, 4095.0));
  p.cNumOfSliceMinus1V =
      static_cast<U32>(std::clamp(Option(Options, "VerticalTileSlices", 0), 0.0, 4095.0));
  // Quantisation: 1 is lossless; lower image quality takes larger steps.
  int qp = 1;
  int overlap = static_cast<int>(Option(Options, "Overlap", 1));
  const double quality = Option(Options, "ImageQuality", -1);
  if (Option(Options, "Lossless", 0) != 0) {
    qp = 1;
  } else if (Option(Options, "UseCodecOptions", 0) != 0) {
    qp = static_cast<int>(Option(Options, "Quality", 1));
  } else if (quality >= 0 && quality < 1) {
    qp = static_cast<int>(std::lround(1 + (1 - quality) * 100));
  }
  p.uiDefaultQPIndex = p.uiDefaultQPIndexAlpha = static_cast<U8>(std::clamp(qp, 1, 255));
  p.olOverlap = overlap <= 0 ? OL_NONE : overlap == 1 ? OL_ONE : OL_TWO;

  std::vector<uint8_t> bytes;
  struct WMPStream* ws = CreateOutStream(bytes);
  if (!ws) return false;
  PKImageEncode* e = nullptr;
  if (kqjxr::PKImageEncode_Create_WMP(&e) != WMP_errSuccess) {
    OutClose(&ws);
    return false;
  }
  bool ok = e->Initialize(e, ws, &p, sizeof p) == WMP_errSuccess;
  if (!ok) e->pStream = ws;  // so that the release closes it
  ok = ok && e->SetPixelFormat(e, ToPK(Format)) == WMP_errSuccess;
  ok = ok && e->SetSize(e, static_cast<I32>(Width), static_cast<I32>(Height)) == WMP_errSuccess;
  ok = ok &&
       e->SetResolution(e, static_cast<Float>(DpiX), static_cast<Float>(DpiY)) == WMP_errSuccess;
  // jxrlib takes the pixels as writable memory; it does not change them.
  ok = ok && e->WritePixels(e, Height, const_cast<U8*>(Rows), Stride) == WMP_errSuccess;
  e->Release(&e);
  if (!ok) return false;
  Out = std::move(bytes);
  return true;
}
