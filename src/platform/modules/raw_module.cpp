#include "platform/modules/raw_module.h"

#include <libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The library's input over the caller's callbacks.
class TInput : public LibRaw_abstract_datastream {
 public:
  explicit TInput(const KQRawInput& In) : fIn(In), fSize(std::max<int64_t>(In.Size, 0)) {}

  int valid() override { return 1; }
  int read(void* Buffer, size_t Size, size_t Count) override {
    if (Size == 0 || Count == 0) return 0;
    // Never more than the file holds, so a huge request cannot overflow.
    const int64_t left = std::max<int64_t>(fSize - tell(), 0);
    const int64_t items =
        std::min<int64_t>(static_cast<int64_t>(std::min<size_t>(Count, INT64_MAX / Size)),
                          left / static_cast<int64_t>(Size));
    if (items <= 0) return 0;
    const int64_t got = fIn.Read(fIn.Context, Buffer, items * static_cast<int64_t>(Size));
    return static_cast<int>(std::max<int64_t>(got, 0) / static_cast<int64_t>(Size));
  }
  int seek(INT64 Offset, int Whence) override {
    int64_t target = Offset;
    if (Whence == SEEK_CUR)
      target += tell();
    else if (Whence == SEEK_END)
      target += fSize;
    else if (Whence != SEEK_SET)
      return -1;
    // Past the end is allowed (reads answer nothing there), before the start not.
    fIn.Seek(fIn.Context, std::clamp<int64_t>(target, 0, fSize));
    return 0;
  }
  INT64 tell() override { return fIn.Tell(fIn.Context); }
  INT64 size() override { return fSize; }
  int get_char() override {
    unsigned char c;
    return fIn.Read(fIn.Context, &c, 1) == 1 ? c : -1;
  }
  char* gets(char* Buffer, int Size) override {
    if (Size <= 0) return nullptr;
    int n = 0;
    while (n < Size - 1) {
      const int c = get_char();
      if (c < 0) break;
      Buffer[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    Buffer[n] = 0;
    return n > 0 ? Buffer : nullptr;
  }
  int scanf_one(const char* Format, void* Value) override {
    // One number or word, as the library asks for ("%d", "%f"): the token
    // up to white space, at most 63 characters.
    int c;
    do c = get_char();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    if (c < 0) return -1;
    char token[64];
    int n = 0;
    while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != 0 && n < 63) {
      token[n++] = static_cast<char>(c);
      c = get_char();
    }
    token[n] = 0;
    return std::sscanf(token, Format, Value);
  }
  int eof() override { return tell() >= fSize; }
  void* make_jas_stream() override { return nullptr; }

 private:
  KQRawInput fIn;
  int64_t fSize;
};

// Cancels the decoder's own loops when the load is aborted.
int AbortHandler(void* Data, LibRaw_progress, int, int) {
  const bool* aborting = static_cast<const bool*>(Data);
  return aborting && *aborting ? 1 : 0;
}

// Damaged data is the caller's abort flag's business, not a line on
// standard error.
void QuietDataError(void*, const char*, const int) {}

// One decoder state, with its input. The state is large: on the heap.
struct TSession {
  explicit TSession(const KQRawInput& In) : Input(In) {
    Decoder->set_dataerror_handler(QuietDataError, nullptr);
  }
  ~TSession() { Decoder->recycle(); }
  std::unique_ptr<LibRaw> Decoder = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  TInput Input;
};

// The decoder's own output stage is not used (the caller's tone stage
// follows), so its curve stays linear.
void SetOptions(LibRaw& D, const KQRawOptions& O) {
  libraw_output_params_t& o = D.imgdata.params;
  o.half_size = O.HalfSize ? 1 : 0;
  o.four_color_rgb = O.FourColorRGB ? 1 : 0;
  o.use_auto_wb = O.UseAutoWB ? 1 : 0;
  o.use_camera_wb = O.UseCameraWB ? 1 : 0;
  // Quick (bilinear) interpolation.
  o.user_qual = 0;
  // The 45-degree layout reaches the caller's own un-rotation.
  o.use_fuji_rotate = 0;
  o.output_bps = 16;
  o.gamm[0] = o.gamm[1] = 1.0;
  o.no_auto_bright = 1;
  o.output_color = 1;
  if (O.Aborting) D.set_progress_handler(AbortHandler, const_cast<bool*>(O.Aborting));
}

void CopyText(char (&To)[64], const char (&From)[64]) {
  const size_t n = strnlen(From, sizeof To - 1);
  std::memcpy(To, From, n);
  To[n] = 0;
}

}  // namespace

#define KQ_EXPORT extern "C" __attribute__((visibility("default")))

KQ_EXPORT void* KQModuleRawOpen(const KQRawInput* Input, const KQRawOptions* Options,
                                KQRawInfo* Info) {
  if (!Input || !Info) return nullptr;
  try {
    auto s = std::make_unique<TSession>(*Input);
    if (Options) SetOptions(*s->Decoder, *Options);
    if (s->Decoder->open_datastream(&s->Input) != LIBRAW_SUCCESS) return nullptr;
    const libraw_data_t& d = s->Decoder->imgdata;
    *Info = KQRawInfo{};
    CopyText(Info->Make, d.idata.make);
    CopyText(Info->Model, d.idata.model);
    CopyText(Info->Model2, d.color.model2);
    Info->RawWidth = d.sizes.raw_width;
    Info->RawHeight = d.sizes.raw_height;
    Info->Width = d.sizes.width;
    Info->Height = d.sizes.height;
    Info->PixelAspect = d.sizes.pixel_aspect;
    Info->Filters = d.idata.filters;
    return s.release();
  } catch (...) {
    return nullptr;
  }
}

KQ_EXPORT int KQModuleRawDevelop(void* Decoder, double RedScale, double BlueScale,
                                 KQRawImage* Image) {
  if (!Decoder || !Image) return 0;
  try {
    LibRaw& d = *static_cast<TSession*>(Decoder)->Decoder;
    // The red and blue scales act on the camera's multipliers.
    if (RedScale != 1.0 || BlueScale != 1.0) {
      libraw_output_params_t& o = d.imgdata.params;
      const float* pre = d.imgdata.color.pre_mul;
      o.user_mul[0] = static_cast<float>(pre[0] * RedScale);
      o.user_mul[1] = pre[1];
      o.user_mul[2] = static_cast<float>(pre[2] * BlueScale);
      o.user_mul[3] = pre[3] ? pre[3] : pre[1];
    }
    if (d.unpack() != LIBRAW_SUCCESS) return 0;
    if (d.dcraw_process() != LIBRAW_SUCCESS) return 0;
    const libraw_image_sizes_t& sz = d.imgdata.sizes;
    if (!d.imgdata.image || sz.iwidth <= 0 || sz.iheight <= 0) return 0;
    Image->Width = sz.iwidth;
    Image->Height = sz.iheight;
    Image->Pixels = d.imgdata.image;
    Image->Layout45 = d.is_fuji_rotated() != 0;
    Image->Filters = d.imgdata.idata.filters;
    Image->PixelAspect = sz.pixel_aspect;
    return 1;
  } catch (...) {
    return 0;
  }
}

KQ_EXPORT void KQModuleRawClose(void* Decoder) {
  delete static_cast<TSession*>(Decoder);
}
