// The DICOM reader's context: header, data set and the image description.

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_read_context.h"
#include "core/buffered_streams.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

constexpr int32_t kReadBufferSize = 65536;
// Sequences nested deeper than this are kept as their raw bytes.
constexpr int32_t kMaxDepth = 32;
// Items and their delimiters carry no type code: the tag is followed directly by a 32-bit length,
// eight bytes in all. ReadSequence therefore parses them itself instead of going through ReadHead.
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemEnd = 0xE00D;
constexpr uint16_t kSequenceEnd = 0xE0DD;

// Codes of newer editions that our representations lack: they use the long
// length form and are kept as UN, their values in little-endian order.
struct TExtraCode {
  char Code[3];
  int32_t SwapSize;
};
constexpr TExtraCode kExtraCodes[] = {{"UC", 1}, {"OD", 8}, {"OL", 4},
                                      {"OV", 8}, {"SV", 8}, {"UV", 8}};

const TExtraCode* FindExtraCode(const char* c) {
  for (const TExtraCode& x : kExtraCodes)
    if (c[0] == x.Code[0] && c[1] == x.Code[1]) return &x;
  return nullptr;
}

// Numbers counted as items of a value (AT and the other-word kinds are not).
int32_t ItemSizeOf(TKQDicomTagType VR) {
  return VR == dvAT || VR == dvOW || VR == dvOF ? 1 : KQDicomUnitSize(VR);
}

// Reverses the bytes of each whole unit in place. A tail shorter than a unit stays as it is: with
// Length 7 and Size 2, three pairs are swapped and the last byte is left.
void SwapUnits(uint8_t* p, int64_t Length, int32_t Size) {
  if (Size <= 1) return;
  for (int64_t i = 0; i + Size <= Length; i += Size) std::reverse(p + i, p + i + Size);
}

}  // namespace

// What ReadHead learns about an element before its value is touched. VR is the type the element is
// stored under, while SwapSize follows the type code written in the stream if there is one, so the
// two can disagree.
struct TDicomReadContext::TElementHead {
  uint16_t Group = 0, Element = 0;
  TKQDicomTagType VR = dvUnknown;
  int32_t SwapSize = 1;
  int64_t Length = 0;  // -1: undefined
  bool Sequence = false;
};

TDicomReadContext::TDicomReadContext(TStream& Stream_, const TProgressRec& Progress_)
    : Progress(Progress_), WindowCenter(kKQDicomNoWindow), WindowWidth(kKQDicomNoWindow) {
  fBuffer = std::make_unique<TKQBufferedReadStream>(Stream_, kReadBufferSize,
                                                    GlobalSettings().UseRelativeStreams());
  Stream = fBuffer.get();
  StreamSize = Stream_.Size();
}

TDicomReadContext::~TDicomReadContext() = default;

// A short read leaves the missing bytes zero and reports nothing, so code that must notice the end
// of the stream has to test for it separately.
uint16_t TDicomReadContext::Read16(bool Swap) {
  uint8_t b[2] = {};
  Stream->Read(b, 2);
  return Swap ? KQGetBE16(b) : KQGetLE16(b);
}

uint32_t TDicomReadContext::Read32(bool Swap) {
  uint8_t b[4] = {};
  Stream->Read(b, 4);
  return Swap ? KQGetBE32(b) : KQGetLE32(b);
}

// Looks at the next tag and puts the position back, so that an item's delimiters can be recognised
// before ReadElement takes them for an element. False when fewer than four bytes are left.
bool TDicomReadContext::Peek32(uint16_t& Group, uint16_t& Element) {
  const int64_t p = Stream->Position();
  uint8_t b[4];
  const bool got = Stream->Read(b, 4) == 4;
  Stream->Seek(p, soBeginning);
  if (!got) return false;
  Group = LittleEndian ? KQGetLE16(b) : KQGetBE16(b);
  Element = LittleEndian ? KQGetLE16(b + 2) : KQGetBE16(b + 2);
  return true;
}

void TDicomReadContext::ReadHeader() {
  const int64_t start = Stream->Position();
  char magic[4] = {};
  Stream->Seek(start + 128, soBeginning);
  const bool got = Stream->Read(magic, 4) == 4;
  // Implicit records just that the magic is absent. ReadHead still looks for a type code in each
  // element, so a bare data set with explicit types is read as well.
  Implicit = !(got && std::memcmp(magic, kKQDicomMagic, 4) == 0);
  if (Implicit) Stream->Seek(start, soBeginning);
}

void TDicomReadContext::ReadTags(TIOParamsVals& Params) {
  // The caller's rescale values go in first; the data set's own elements, if present, then replace
  // them in TakeContextValue.
  RescaleIntercept = Params.DICOM_RescaleIntercept();
  RescaleSlope = Params.DICOM_RescaleSlope();
  IOParams = &Params;
  Params.DICOM_Tags().Clear();
  try {
    while (Stream->Position() < StreamSize) {
      const TStream* before = Stream;
      const int64_t p = Stream->Position();
      if (ReadElement(Params.DICOM_Tags())) break;
      // An element that moves nothing would loop forever, so it ends the reading. The test is
      // skipped when ReadElement has just switched to the inflated stream, whose positions start
      // again from 0 and cannot be compared with p.
      if (Stream == before && Stream->Position() <= p) break;
    }
  } catch (...) {
    // A damaged data set keeps what was read before the damage.
  }
  // Placed after the try block so that a partly read list is sorted too.
  Params.DICOM_Tags().SortTags();
}

// Inflates the rest of the stream (the data set of the deflated syntax, raw
// deflate) into memory and reads on from there.
void TDicomReadContext::InflateDataSet() {
  const int64_t remaining = StreamSize - Stream->Position();
  // Returning here leaves Stream and StreamSize as they were, and reading goes on from the raw
  // bytes.
  if (remaining <= 0 || remaining > kKQMaxImageBytes) return;
  std::vector<uint8_t> in(static_cast<size_t>(remaining));
  in.resize(static_cast<size_t>(Stream->Read(in.data(), remaining)));
  int64_t cap = 0;
  if (!KQMul64(static_cast<int64_t>(in.size()), kKQRatioDeflate, cap)) cap = kKQMaxImageBytes;
  // The output limit grows with the input but stays between the plausible floor and the image
  // maximum, so a small input cannot expand without bound.
  cap = std::min(std::max(cap, kKQPlausibleBytesFloor), kKQMaxImageBytes);
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate data, without the zlib header and
  // checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return;
  std::vector<uint8_t> out;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK && static_cast<int64_t>(out.size()) < cap) {
    const size_t have = out.size();
    // Each round offers four times the input size, at least 64 KB, cut to what the limit still
    // allows: 10,000 input bytes give steps of 65,536, and 100,000 give 400,000.
    const size_t step =
        std::min<size_t>(std::max<size_t>(in.size() * 4, 65536), static_cast<size_t>(cap) - have);
    out.resize(have + step);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(step);
    rc = inflate(&z, Z_NO_FLUSH);
    // Trims the part inflate left unused, so out holds real output alone. After a data error the
    // loop ends and the bytes inflated so far are still used.
    out.resize(have + step - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  auto mem = std::make_unique<TMemoryStream>();
  if (!out.empty()) mem->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  mem->Seek(0, soBeginning);
  // StreamSize has to change together with Stream, because the reading loops compare positions
  // with it. A set fInflated also tells ReadElement not to inflate again.
  StreamSize = mem->Size();
  fInflated = std::move(mem);
  Stream = fInflated.get();
}

bool TDicomReadContext::ReadHead(TElementHead& h) {
  h.Group = Read16(false);
  h.Element = Read16(false);
  // Group 2 is little-endian whatever the data set uses, so the order can be settled only once the
  // group is known. A big-endian 0028 is first read as 0x2800, which is not 2, and is then swapped
  // back.
  const bool swap = h.Group != 2 && !LittleEndian;
  if (swap) {
    h.Group = static_cast<uint16_t>((h.Group >> 8) | (h.Group << 8));
    h.Element = static_cast<uint16_t>((h.Element >> 8) | (h.Element << 8));
  }
  const TKQDicomDictionaryEntry* entry = KQFindDICOMDictionaryEntry(h.Group, h.Element);
  // For a tag missing from the dictionary, dvUSorSS serves as a marker meaning that the written
  // code decides the type.
  TKQDicomTagType dictVR = entry ? entry->VR : dvUSorSS;
  // Private creators (odd group, elements 0010-00FF) are LO by definition.
  if (!entry && (h.Group & 1) && h.Element >= 0x0010 && h.Element <= 0x00FF) dictVR = dvLO;
  char code[3] = {};
  if (Stream->Read(code, 2) != 2) return false;
  const TKQDicomTagType codeVR = KQDicomVRFromString(code);
  const TExtraCode* extra = codeVR == dvUnknown ? FindExtraCode(code) : nullptr;
  const bool hasCode = codeVR != dvUnknown || extra;
  uint32_t len32 = 0;
  bool longForm = false;
  h.VR = dictVR;
  // No known code means that the two bytes just read are the low half of a 32-bit length, so the
  // stream steps back over them. This is decided for each element, whatever ReadHeader found.
  if (!hasCode && h.Group != 2) {
    Stream->Seek(-2, soCurrent);
    len32 = Read32(swap);
    longForm = true;
    // Without a written code, a US-or-SS element of the dictionary follows
    // the pixel representation read before it.
    if (entry && dictVR == dvUSorSS) h.VR = PixelRepresentation == 1 ? dvSS : dvUS;
  } else {
    // The dictionary's type wins over the written code, except where the dictionary leaves it open
    // or lacks the tag.
    if (dictVR == dvUSorSS) h.VR = extra ? dvUN : codeVR;
    if ((Implicit && !hasCode) || h.VR == dvUnknown) {
      Stream->Seek(-2, soCurrent);
      len32 = Read32(swap);
      longForm = true;
    } else if (extra || KQDicomLongLengthVR(codeVR)) {
      // The long form has two reserved bytes between the code and its 32-bit length.
      Stream->Seek(2, soCurrent);
      len32 = Read32(swap);
      longForm = true;
    } else {
      len32 = Read16(swap);
    }
  }
  // All ones means undefined in the 32-bit form alone; a 16-bit length of 0xFFFF is an ordinary
  // 65,535 bytes.
  h.Length = longForm && len32 == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(len32);
  // The writer laid out the bytes by the code it wrote, so that code sets the swap unit even when
  // the dictionary's type is the one stored.
  h.SwapSize = extra ? extra->SwapSize : KQDicomUnitSize(hasCode ? codeVR : h.VR);
  h.Sequence = h.VR == dvSQ || codeVR == dvSQ;
  if (h.Sequence) h.VR = dvSQ;
  return true;
}

bool TDicomReadContext::ReadElement(TKQDicomTags& Tags, int32_t Depth) {
  // The group 2 elements precede the compressed part, so inflating waits for the first top-level
  // element of another group. Its group number is peeked at and the position restored, since those
  // bytes already belong to the deflate data.
  if (Depth == 0 && !fInflated && TransferSyntax == kKQDicomDeflatedLE) {
    uint8_t g[2];
    const int64_t p = Stream->Position();
    if (Stream->Read(g, 2) == 2 && KQGetLE16(g) != 2) {
      Stream->Seek(p, soBeginning);
      InflateDataSet();
    } else {
      Stream->Seek(p, soBeginning);
    }
  }
  TElementHead h;
  if (!ReadHead(h)) return false;
  const bool swapValue = h.Group != 2 && !LittleEndian;
  const int64_t start = Stream->Position();
  const int64_t remaining = StreamSize - start;

  // A value starting with a JPEG signature, plain or with its byte pairs swapped, is noted as the
  // thumbnail and then stored like other elements. Otherwise the top-level element stops the
  // reading with the stream at its value; a nested one is kept as ordinary data.
  if (h.Group == 0x7FE0 && h.Element == 0x0010) {
    uint8_t b[4] = {};
    const bool got = Stream->Read(b, 4) == 4;
    Stream->Seek(start, soBeginning);
    const bool jpeg = got && ((b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE0) ||
                              (b[0] == 0xD8 && b[1] == 0xFF && b[2] == 0xE0 && b[3] == 0xFF));
    if (jpeg) {
      ThumbPos = start;
    } else if (Depth == 0) {
      ImagePos = start;
      ImageLength = h.Length;
      return true;
    }
  }

  // An empty value, one running past the stream, or one of undefined length that is no sequence is
  // not taken. The element is still appended, with data length -1, and reading goes on right
  // behind its head.
  const bool take = (h.Length > 0 && h.Length <= remaining) || (h.Length < 0 && h.Sequence);
  std::vector<uint8_t> data;
  int32_t dataLen = -1;
  std::vector<std::unique_ptr<TKQDicomTags>> children;
  if (take && h.Sequence && Depth < kMaxDepth) {
    int64_t end = start;
    try {
      ReadSequence(h, children, Depth, end);
    } catch (...) {
      children.clear();
    }
    // Parsed items replace the raw bytes. If there are none, a sequence of known length falls
    // through to the raw read below, while one of undefined length can only be stepped over.
    if (!children.empty()) {
      Stream->Seek(end, soBeginning);
      dataLen = 0;
    } else if (h.Length < 0) {
      Stream->Seek(end, soBeginning);
    }
  }
  if (take && children.empty() && h.Length >= 0 && h.Length <= INT32_MAX - 1) {
    // One zero byte is added behind the value, so Data is a byte longer than DataLen; users of the
    // raw bytes must go by DataLen.
    data.assign(static_cast<size_t>(h.Length) + 1, 0);
    Stream->Seek(start, soBeginning);
    Stream->Read(data.data(), h.Length);
    // Stored values are little-endian from here on, so later code need not know the stream's byte
    // order.
    if (swapValue) SwapUnits(data.data(), h.Length, h.SwapSize);
    dataLen = static_cast<int32_t>(h.Length);
  }
  int64_t numeric = 0;
  const int32_t itemSize = ItemSizeOf(h.VR);
  // A number is extracted only when the value is exactly one item long. A 16-bit element with
  // three values has 6 bytes, not 2, and passes on 0.
  if (dataLen == itemSize && (itemSize == 1 || itemSize == 2 || itemSize == 4))
    numeric = static_cast<int64_t>(KQGetUInt(data.data(), itemSize, true));
  // Appended in file order and sorted once the list is read: a data set of
  // many elements out of order (or repeated) reads in linear time.
  const int32_t index =
      Tags.AppendTag(h.Group, h.Element, h.VR, std::move(data), dataLen, std::move(children));
  // Nested data sets, such as an icon's, may repeat tags like the width; taking those would
  // overwrite the main image's description.
  if (Depth == 0) TakeContextValue(Tags, index, numeric);
  return false;
}

void TDicomReadContext::ReadSequence(const TElementHead& Head,
                                     std::vector<std::unique_ptr<TKQDicomTags>>& Items,
                                     int32_t Depth, int64_t& End) {
  const int64_t s = Stream->Position();
  const int64_t limit = Head.Length < 0 ? StreamSize : s + Head.Length;
  const bool swap = !LittleEndian;
  // A known length fixes End at once, whatever the items contain. With an undefined length, End
  // moves forward as items are read. The stream itself returns to the start, and the caller seeks
  // to End.
  End = Head.Length < 0 ? s : limit;
  while (Stream->Position() + 8 <= StreamSize && Stream->Position() < limit) {
    const int64_t tagPos = Stream->Position();
    const uint16_t g = Read16(swap), e = Read16(swap);
    if (g != kItemGroup || e != kItem) {
      // The sequence delimiter is passed over with its length field, eight bytes; any other tag is
      // left in place to be read as the next element.
      if (Head.Length < 0) End = g == kItemGroup && e == kSequenceEnd ? tagPos + 8 : tagPos;
      break;
    }
    const uint32_t itemLen = Read32(swap);
    if (itemLen == 0) continue;
    auto item = std::make_unique<TKQDicomTags>();
    try {
      if (itemLen == 0xFFFFFFFFu) {
        ReadItemDelimited(*item, Depth + 1);
      } else {
        const int64_t itemEnd = std::min<int64_t>(Stream->Position() + itemLen, StreamSize);
        ReadItemUntil(*item, itemEnd, Depth + 1);
        // Elements are bounded by the stream and not by their item, so a bad length may overshoot
        // or stop early. Seeking to the computed end keeps the next item aligned.
        Stream->Seek(itemEnd, soBeginning);
      }
      item->SortTags();
      Items.push_back(std::move(item));
    } catch (...) {
      // The damaged item is dropped; reading goes on after it.
    }
    if (Head.Length < 0) End = Stream->Position();
  }
  Stream->Seek(s, soBeginning);
}

void TDicomReadContext::ReadItemUntil(TKQDicomTags& Item, int64_t End, int32_t Depth) {
  while (Stream->Position() < End) {
    const int64_t p = Stream->Position();
    ReadElement(Item, Depth);
    if (Stream->Position() <= p) break;
  }
}

// Consumes the item delimiter, but leaves a sequence delimiter for ReadSequence, which needs it to
// end the list and set End.
void TDicomReadContext::ReadItemDelimited(TKQDicomTags& Item, int32_t Depth) {
  uint16_t g, e;
  while (Peek32(g, e)) {
    if (g == kItemGroup && e == kItemEnd) {
      Stream->Seek(8, soCurrent);
      return;
    }
    if (g == kItemGroup && e == kSequenceEnd) return;
    const int64_t p = Stream->Position();
    ReadElement(Item, Depth);
    if (Stream->Position() <= p) return;
  }
}

// Copies the elements that describe the image into the context while the list is being read. Some
// cases depend on earlier ones: the palette tables use the descriptors, BitsAllocated and
// PixelRepresentation as they stand at that moment.
void TDicomReadContext::TakeContextValue(const TKQDicomTags& Tags, int32_t Index, int64_t Numeric) {
  const TKQDicomTag* t = Tags.GetTag(Index);
  if (!t) return;
  const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(Numeric, 0, INT32_MAX));
  auto text = [&] { return KQTrimA(Tags.GetTagString(Index)); };
  // Rounds bits up to bytes, so 12 bits need 2, and keeps the larger of the allocated and stored
  // results.
  auto grow = [&](int32_t bits) { BytesPerChannel = std::max(BytesPerChannel, (bits + 7) / 8); };
  switch ((static_cast<uint32_t>(t->Group) << 16) | t->Element) {
    case 0x00020010:
      TransferSyntax = text();
      // Takes effect from the next element outside group 2; the rest of group 2 is still read as
      // little-endian.
      if (TransferSyntax == kKQDicomExplicitBE) LittleEndian = false;
      break;
    case 0x00280002:
      SamplesPerPixel = n;
      break;
    case 0x00280004:
      PhotometricInterpretation = KQUpperCaseA(text());
      break;
    case 0x00280006:
      PlanarConfiguration = n;
      break;
    case 0x00280008:
      FrameCount = std::max(KQStrToIntDefA(text(), 1), 1);
      break;
    case 0x00280010:
      Height = n;
      break;
    case 0x00280011:
      Width = n;
      break;
    case 0x00280100:
      BitsAllocated = n;
      grow(n);
      // Each of the two bit counts stands in for the other until its own element arrives.
      if (BitsStored == 0) BitsStored = n;
      break;
    case 0x00280101:
      BitsStored = n;
      grow(n);
      if (BitsAllocated == 0) BitsAllocated = n;
      break;
    case 0x00280102:
      HighBit = n;
      break;
    case 0x00280103:
      PixelRepresentation = n;
      break;
    case 0x00281050:
      WindowCenter = KQDicomDSToFloat(Tags.GetTagString(Index), kKQDicomNoWindow);
      break;
    case 0x00281051:
      WindowWidth = KQDicomDSToFloat(Tags.GetTagString(Index), kKQDicomNoWindow);
      break;
    case 0x00281052:
      RescaleIntercept = KQDicomDSToFloat(Tags.GetTagString(Index), 0);
      break;
    case 0x00281053:
      RescaleSlope = KQDicomDSToFloat(Tags.GetTagString(Index), 1);
      break;
    case 0x00281101:
    case 0x00281102:
    case 0x00281103: {
      if (t->Data.size() < 6) break;
      TLutDescriptor& d = LutDescriptor[t->Element - 0x1101];
      d.Entries = KQGetLE16(t->Data.data());
      // The first index is US or SS by the pixel representation.
      d.First = PixelRepresentation == 1 ? int16_t(KQGetLE16(t->Data.data() + 2))
                                         : KQGetLE16(t->Data.data() + 2);
      d.Bits = KQGetLE16(t->Data.data() + 4);
      d.Given = true;
      break;
    }
    case 0x00281201:
    case 0x00281202:
    case 0x00281203: {
      if (t->DataLen <= 0) break;
      const int which = t->Element - 0x1201;
      std::vector<uint16_t>& map = which == 0 ? RMap : (which == 1 ? GMap : BMap);
      const TLutDescriptor& d = LutDescriptor[which];
      // Leaves out the zero byte that ReadElement added behind the value.
      const size_t have = std::min(t->Data.size(), static_cast<size_t>(t->DataLen));
      // The entries as the descriptor gives them: 8-bit entries come one a
      // byte (or, from older writers, one a word); no descriptor means
      // 16-bit entries from index 0.
      const size_t entries = d.Given ? (d.Entries == 0 ? 65536 : size_t(d.Entries)) : have / 2;
      // With 256 entries of 8 bits, 256 bytes of data are fewer than 512, so each byte is an
      // entry; 512 bytes mean one entry a word, of which the low byte counts.
      const bool bytes = d.Given && d.Bits <= 8 && have < 2 * entries;
      std::vector<uint16_t> lut(entries, 0);
      for (size_t i = 0; i < entries; ++i) {
        if (bytes) {
          // Multiplying by 257 repeats the byte in both halves, which spreads 0-255 over the full
          // 16 bits: 0x80 becomes 0x8080 and 255 becomes 65,535.
          if (i < have) lut[i] = static_cast<uint16_t>(t->Data[i] * 257);
        } else if (2 * i + 1 < have) {
          const uint16_t v = KQGetLE16(t->Data.data() + 2 * i);
          lut[i] = d.Given && d.Bits <= 8 ? static_cast<uint16_t>((v & 0xFF) * 257) : v;
        }
      }
      // Every index gets an entry. With a descriptor, those below the first
      // mapped index take the first entry and those past the table the last.
      map.assign(size_t(1) << std::clamp(BitsAllocated, 0, 16), 0);
      if (lut.empty()) break;
      for (size_t i = 0; i < map.size(); ++i) {
        if (!d.Given) {
          if (i < lut.size()) map[i] = lut[i];
          continue;
        }
        // With First 10 and four entries, index 5 takes entry 0, index 12 entry 2 and index 20
        // entry 3.
        const int64_t at = std::clamp<int64_t>(int64_t(i) - d.First, 0, int64_t(lut.size()) - 1);
        map[i] = lut[size_t(at)];
      }
      break;
    }
    default:
      break;
  }
}

void TDicomReadContext::LeaveAfterPixelData() {
  if (ImagePos < 0 || fInflated || Stream != fBuffer.get()) return;
  int64_t end = -1;
  if (ImageLength >= 0) {
    end = ImagePos + ImageLength;
  } else {
    // Encapsulated frames: items up to the sequence delimiter.
    int64_t pos = ImagePos;
    // Hops from item to item by their lengths without reading the contents. From 1000, an empty
    // item leads to 1008, one of 500 bytes to 1516, and a delimiter there gives the end 1524. An
    // unexpected tag or an undefined item length leaves the end unknown.
    while (pos + 8 <= StreamSize) {
      Stream->Seek(pos, soBeginning);
      const uint16_t g = Read16(false), e = Read16(false);
      const uint32_t len = Read32(false);
      if (g != kItemGroup) break;
      if (e == kSequenceEnd) {
        end = pos + 8;
        break;
      }
      if (e != kItem || len == 0xFFFFFFFFu) break;
      pos += 8 + int64_t(len);
    }
  }
  // An end beyond the stream means a truncated value, and the position is then not set to it.
  if (end >= 0 && end <= StreamSize) Stream->Seek(end, soBeginning);
}

double KQDicomDSToFloat(const std::string& Text, double Default) {
  // Without a backslash, find returns npos and substr keeps the whole text; "40\400" gives 40.
  const std::string first = KQTrimA(Text.substr(0, Text.find('\\')));
  if (first.empty()) return Default;
  return KQStrToFloatDef(first, Default);
}

// Runs the steps in the order they depend on: the header settles where elements start, and the
// tags supply what GetImage needs. No exception gets out of the try block; a failure shows up as
// the abort flag, if the caller supplied one.
void KQDecodeDICOM(TStream& Stream, TIOParamsVals& Params, TKQBitmap* Bitmap,
                   TProgressRec& Progress, bool Preview) {
  try {
    TDicomReadContext context(Stream, Progress);
    context.ReadHeader();
    context.ReadTags(Params);
    context.GetImage(Bitmap, Params, Preview);
    // The buffer puts the caller's stream where it stands when it goes.
    if (!Preview) context.LeaveAfterPixelData();
  } catch (...) {
    if (Progress.Aborting) *Progress.Aborting = true;
  }
}

void KQReadDICOMStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                       TProgressRec& Progress, bool Preview) {
  KQDecodeDICOM(Stream, Params, Bitmap, Progress, Preview);
}

// Stricter than the decoder: a bare data set without the preamble is answered with false, although
// ReadHeader would accept it.
bool KQIsDICOMStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t start) {
    char h[4];
    return KQProbeReadAt(Stream, start + 128, h, 4) && std::memcmp(h, "DICM", 4) == 0;
  });
}

// Counts through a preview decode, which needs no bitmap, with an abort flag of its own to learn
// of failure. An error gives 0, and the caller's position is restored in either case.
int32_t KQDICOMImageCount(TStream& Stream) {
  int64_t p = 0;
  try {
    p = Stream.Position();
  } catch (...) {
    return 0;
  }
  int32_t count = 0;
  try {
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeDICOM(Stream, params, nullptr, progress, true);
    count = aborting ? 0 : params.ImageCount();
  } catch (...) {
    count = 0;
  }
  // Has its own try block so that a failing seek does not lose the count.
  try {
    Stream.Seek(p, soBeginning);
  } catch (...) {
  }
  return count;
}

int32_t KQDICOMFileImageCount(const std::string& FileName) {
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return KQDICOMImageCount(file);
  } catch (...) {
    return 0;
  }
}
