#include "core/save_file.h"
#include "io/print_params.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/streams.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "platform/stream.h"

namespace {

// Little-endian packing of the stream form, independent of the host.
class TPacker {
 public:
  explicit TPacker(uint8_t* p) : p_(p) {}
  void Byte(uint8_t v) { *p_++ = v; }
  void Int(int32_t v) {
    KQPutLE32(p_, static_cast<uint32_t>(v));
    p_ += 4;
  }
  void Double(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    KQPutUInt(p_, u, 8, true);
    p_ += 8;
  }

 private:
  uint8_t* p_;
};

class TUnpacker {
 public:
  explicit TUnpacker(const uint8_t* p) : p_(p) {}
  uint8_t Byte() { return *p_++; }
  int32_t Int() {
    const auto v = static_cast<int32_t>(KQGetLE32(p_));
    p_ += 4;
    return v;
  }
  double Double() {
    const uint64_t u = KQGetUInt(p_, 8, true);
    p_ += 8;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }

 private:
  const uint8_t* p_;
};

// An enumeration ordinal outside its range keeps the default.
template <typename E>
E Ordinal(int32_t v, E Last, E Default) {
  return v >= 0 && v <= static_cast<int32_t>(Last) ? static_cast<E>(v) : Default;
}

bool TextIsTrue(const std::string& v) {
  const std::string u = KQUpperCaseA(v);
  return u == "1" || u == "TRUE" || u == "T";
}

}  // namespace

void TIOPrintPreviewParams::SaveToStream(TStream& Stream) const {
  uint8_t buf[StreamSize];
  TPacker w(buf);
  w.Double(fMarginTop);
  w.Double(fMarginLeft);
  w.Double(fMarginRight);
  w.Double(fMarginBottom);
  w.Byte(fPosition);
  w.Byte(fSize);
  w.Double(fWidth);
  w.Double(fHeight);
  w.Double(fGamma);
  w.Byte(fPrintThumbnails ? 1 : 0);
  w.Int(fThumbnailColumns);
  w.Int(fThumbnailRows);
  w.Double(fThumbnailSpacing);
  w.Byte(fThumbnailStyle);
  w.Byte(fThumbnailShowText ? 1 : 0);
  w.Int(fDlgWidth);
  w.Int(fDlgHeight);
  Stream.WriteBuffer(buf, StreamSize);
}

void TIOPrintPreviewParams::LoadFromStream(TStream& Stream) {
  uint8_t buf[StreamSize];
  Stream.ReadBuffer(buf, StreamSize);
  TUnpacker r(buf);
  fMarginTop = r.Double();
  fMarginLeft = r.Double();
  fMarginRight = r.Double();
  fMarginBottom = r.Double();
  fPosition = Ordinal(r.Byte(), ppBottomRight, ppCenter);
  fSize = Ordinal(r.Byte(), psMultiplePages, psFitToPage);
  fWidth = r.Double();
  fHeight = r.Double();
  fGamma = r.Double();
  fPrintThumbnails = r.Byte() != 0;
  fThumbnailColumns = r.Int();
  fThumbnailRows = r.Int();
  fThumbnailSpacing = r.Double();
  fThumbnailStyle = Ordinal(r.Byte(), ptBorder, ptSoftShadow);
  fThumbnailShowText = r.Byte() != 0;
  fDlgWidth = r.Int();
  fDlgHeight = r.Int();
}

void TIOPrintPreviewParams::SaveToFile(const std::string& FileName) const {
  TKQSaveFileStream f(FileName);
  SaveToStream(f);
  f.Commit();
}

void TIOPrintPreviewParams::LoadFromFile(const std::string& FileName) {
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

std::string TIOPrintPreviewParams::GetProperty(const std::string& Prop) const {
  const std::string p = KQUpperCaseA(KQRemoveControlChars(Prop));
  auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  if (p == "MARGINTOP") return KQFloatToStr(fMarginTop);
  if (p == "MARGINLEFT") return KQFloatToStr(fMarginLeft);
  if (p == "MARGINRIGHT") return KQFloatToStr(fMarginRight);
  if (p == "MARGINBOTTOM") return KQFloatToStr(fMarginBottom);
  if (p == "POSITION") return KQIntToStrA(fPosition);
  if (p == "SIZE") return KQIntToStrA(fSize);
  if (p == "WIDTH") return KQFloatToStr(fWidth);
  if (p == "HEIGHT") return KQFloatToStr(fHeight);
  if (p == "GAMMA") return KQFloatToStr(fGamma);
  if (p == "PRINTTHUMBNAILS") return b(fPrintThumbnails);
  if (p == "THUMBNAILCOLUMNS") return KQIntToStrA(fThumbnailColumns);
  if (p == "THUMBNAILROWS") return KQIntToStrA(fThumbnailRows);
  if (p == "THUMBNAILSPACING") return KQFloatToStr(fThumbnailSpacing);
  if (p == "THUMBNAILSTYLE") return KQIntToStrA(fThumbnailStyle);
  if (p == "THUMBNAILSHOWTEXT") return b(fThumbnailShowText);
  if (p == "DLGWIDTH") return KQIntToStrA(fDlgWidth);
  if (p == "DLGHEIGHT") return KQIntToStrA(fDlgHeight);
  return "";
}

void TIOPrintPreviewParams::SetProperty(const std::string& Prop, const std::string& Value) {
  const std::string p = KQUpperCaseA(KQRemoveControlChars(Prop));
  const std::string v = KQRemoveControlChars(Value);
  auto f = [&v] { return KQStrToFloatDef(v, 0); };
  auto i = [&v](int32_t Default) { return KQStrToIntDefA(v, Default); };
  if (p == "MARGINTOP")
    fMarginTop = f();
  else if (p == "MARGINLEFT")
    fMarginLeft = f();
  else if (p == "MARGINRIGHT")
    fMarginRight = f();
  else if (p == "MARGINBOTTOM")
    fMarginBottom = f();
  else if (p == "POSITION")
    fPosition = Ordinal(i(0), ppBottomRight, ppTopLeft);
  else if (p == "SIZE")
    fSize = Ordinal(i(0), psMultiplePages, psNormal);
  else if (p == "WIDTH")
    fWidth = f();
  else if (p == "HEIGHT")
    fHeight = f();
  else if (p == "GAMMA")
    fGamma = f();
  else if (p == "PRINTTHUMBNAILS")
    fPrintThumbnails = TextIsTrue(v);
  else if (p == "THUMBNAILCOLUMNS")
    fThumbnailColumns = i(4);
  else if (p == "THUMBNAILROWS")
    fThumbnailRows = i(5);
  else if (p == "THUMBNAILSPACING")
    fThumbnailSpacing = f();
  else if (p == "THUMBNAILSTYLE")
    fThumbnailStyle = Ordinal(i(0), ptBorder, ptFlat);
  else if (p == "THUMBNAILSHOWTEXT")
    fThumbnailShowText = TextIsTrue(v);
  else if (p == "DLGWIDTH")
    fDlgWidth = i(0);
  else if (p == "DLGHEIGHT")
    fDlgHeight = i(0);
}
