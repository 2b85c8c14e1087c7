// The markers a JPEG is saved with by the input/output component: the
// parameters' resolution, IPTC, EXIF, XMP and annotation blocks are brought into
// the marker list before the writer runs.

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/encodings.h"
#include "io/exif_block.h"
#include "io/iptc_info.h"
#include "io/marker_list.h"
#include "io/params.h"

namespace {

// The first marker of a type whose payload starts with Prefix (Length bytes); -1 when none.
int32_t FindMarker(const TKQMarkerList& List, uint8_t Type, const void* Prefix, size_t Length) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    if (List.GetMarkerType(i) != Type) continue;
    if (static_cast<size_t>(List.GetMarkerLength(i)) < Length) continue;
    if (std::memcmp(List.GetMarkerData(i), Prefix, Length) == 0) return i;
  }
  return -1;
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
    KQPutBE32(r, static_cast<uint32_t>(Params.DpiX()) << 16);
    KQPutBE32(r + 4, 0x00010001);
    KQPutBE32(r + 8, static_cast<uint32_t>(Params.DpiY()) << 16);
    KQPutBE32(r + 12, 0x00010001);
    list.SetMarker(idx, 237, data.data(), static_cast<uint16_t>(len));
    return;
  }
}

}  // namespace

std::vector<uint8_t> KQJPEGEXIFPayload(TIOParamsVals& Params) {
  std::vector<uint8_t> block;
  if (!Params.EXIF_HasEXIFData() || !BuildEXIFBlock(Params, block, true)) return {};
  TKQBitmap* thumb = Params.EXIF_Bitmap();
  if (block.size() > size_t(kqjpeg::kMaxSegmentPayload) && thumb && !thumb->IsEmpty()) {
    // The thumbnail is what makes a block overflow; the fields matter more.
    auto keep = std::make_unique<TKQBitmap>(thumb);
    Params.SetEXIF_Bitmap(nullptr);
    const bool built = BuildEXIFBlock(Params, block, true);
    Params.SetEXIF_Bitmap(std::move(keep));
    if (!built) return {};
  }
  return block;
}

void KQPrepareJPEGSaveMarkers(TIOParamsVals& Params) {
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

  // The EXIF block replaces the first EXIF marker; one that cannot be
  // built or cannot fit a segment leaves that marker as it was.
  const std::vector<uint8_t> exif = KQJPEGEXIFPayload(Params);
  if (!exif.empty() && exif.size() <= size_t(kqjpeg::kMaxSegmentPayload)) {
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.GetMarkerType(i) == 225 &&
          IsEXIFBlock(list.GetMarkerData(i), list.GetMarkerLength(i))) {
        list.DeleteMarker(i);
        break;
      }
    list.AddMarker(225, exif.data(), static_cast<uint16_t>(exif.size()));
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

  const int32_t annot =
      FindMarker(list, 225, TKQPictrelAnnot::kSignature, TKQPictrelAnnot::kSignatureLength);
  if (annot >= 0) list.DeleteMarker(annot);
  const std::vector<uint8_t> block = Params.PictrelAnnot().SaveToBuffer();
  if (!block.empty() && block.size() <= 65533)
    list.AddMarker(225, block.data(), static_cast<uint16_t>(block.size()));
}

void KQJpegSaveStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  // A JPEG's EXIF block must state the picture's size: one the caller left
  // unset is the bitmap's, for this file only.
  struct TPictureSize {
    TIOParamsVals& p;
    const bool w = p.EXIF_ExifImageWidth() == 0, h = p.EXIF_ExifImageHeight() == 0;
    ~TPictureSize() {
      if (w) p.SetEXIF_ExifImageWidth(0);
      if (h) p.SetEXIF_ExifImageHeight(0);
    }
  } size{IOParams};
  if (IOParams.EXIF_HasEXIFData() && Bitmap) {
    if (size.w) IOParams.SetEXIF_ExifImageWidth(Bitmap->Width());
    if (size.h) IOParams.SetEXIF_ExifImageHeight(Bitmap->Height());
  }
  KQPrepareJPEGSaveMarkers(IOParams);
  KQEncodeJPEG(Stream, Bitmap, IOParams, Progress);
}
