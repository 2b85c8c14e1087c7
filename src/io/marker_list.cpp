/*
 * Holds JPEG markers as codes with owned copies of their payloads, and puts them in order for
 * writing. Payloads go in through Copy, so the caller's buffers can be released after each call.
 * Methods that take an index check it before touching the list. The stream form is a private one
 * with 32-bit lengths, not JPEG syntax. Sort works in two steps: a sort by code, then a pass that
 * brings an EXIF block forward among the APP1 markers.
 */
#include "io/marker_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/byte_routines.h"
#include "core/defs.h"
#include "io/exif_block.h"

namespace {

constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP2 = 0xE2;

// The 12 compared bytes are the text and its terminating zero. The sequence number follows at
// index 12 and the chunk total at 13, so the size test also makes Data[12] readable for Sort.
bool IsICCChunk(const std::vector<uint8_t>& d) {
  return d.size() > 13 && std::memcmp(d.data(), "ICC_PROFILE", 12) == 0;
}

}  // namespace

const TKQMarkerList::TMarker& TKQMarkerList::At(int32_t i) const {
  if (i < 0 || i >= Count()) throw EKQException("List index out of bounds");
  return fMarkers[i];
}

// A null pointer with a non-zero length gives that many zero bytes.
std::vector<uint8_t> TKQMarkerList::Copy(const void* data, uint16_t len) {
  std::vector<uint8_t> v(len);
  if (len && data) std::memcpy(v.data(), data, len);
  return v;
}

const uint8_t* TKQMarkerList::GetMarkerData(int32_t i) const {
  return At(i).Data.data();
}
uint8_t TKQMarkerList::GetMarkerType(int32_t i) const {
  return At(i).Type;
}
int32_t TKQMarkerList::GetMarkerLength(int32_t i) const {
  return static_cast<int32_t>(At(i).Data.size());
}

int32_t TKQMarkerList::AddMarker(uint8_t marker, const void* data, uint16_t datalen) {
  fMarkers.push_back({marker, Copy(data, datalen)});
  return Count() - 1;
}

void TKQMarkerList::InsertMarker(int32_t idx, const void* data, uint8_t marker, uint16_t datalen) {
  // An index equal to Count is allowed here and appends.
  if (idx < 0 || idx > Count()) throw EKQException("List index out of bounds");
  fMarkers.insert(fMarkers.begin() + idx, TMarker{marker, Copy(data, datalen)});
}

void TKQMarkerList::SetMarker(int32_t idx, uint8_t marker, const void* data, uint16_t datalen) {
  // Called only for its range check, which raises before anything is changed.
  At(idx);
  fMarkers[idx] = {marker, Copy(data, datalen)};
}

int32_t TKQMarkerList::IndexOf(uint8_t marker) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fMarkers[i].Type == marker) return i;
  return -1;
}

void TKQMarkerList::DeleteMarker(int32_t idx) {
  At(idx);
  fMarkers.erase(fMarkers.begin() + idx);
}

void TKQMarkerList::DeleteMarkerInstances(uint8_t markerType) {
  std::erase_if(fMarkers, [&](const TMarker& m) { return m.Type == markerType; });
}

void TKQMarkerList::Assign(const TKQMarkerList* Source) {
  if (!Source || Source == this) return;
  fMarkers = Source->fMarkers;
}

// The count and lengths are written as they lie in memory, in the machine's byte order, and
// LoadFromStream reads them the same way.
void TKQMarkerList::SaveToStream(TStream& Stream) const {
  const uint8_t format = 0;
  Stream.WriteBuffer(&format, 1);
  const int32_t n = Count();
  Stream.WriteBuffer(&n, 4);
  for (const TMarker& m : fMarkers) {
    Stream.WriteBuffer(&m.Type, 1);
    const int32_t len = static_cast<int32_t>(m.Data.size());
    Stream.WriteBuffer(&len, 4);
    if (len) Stream.WriteBuffer(m.Data.data(), len);
  }
}

void TKQMarkerList::LoadFromStream(TStream& Stream) {
  Clear();
  uint8_t format = 0;
  int32_t n = 0;
  if (Stream.Read(&format, 1) != 1 || Stream.Read(&n, 4) != 4) return;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t type = 0;
    int32_t len = 0;
    if (Stream.Read(&type, 1) != 1 || Stream.Read(&len, 4) != 4) return;
    const int64_t left = Stream.Size() - Stream.Position();
    // A negative length counts as 0, and 65535 is the most the 16-bit lengths of AddMarker allow.
    const int64_t take = std::min<int64_t>({std::max(len, 0), std::max<int64_t>(left, 0), 65535});
    TMarker m{type, std::vector<uint8_t>(static_cast<size_t>(take))};
    if (take) Stream.Read(m.Data.data(), take);
    fMarkers.push_back(std::move(m));
  }
}

void TKQMarkerList::Sort() {
  KQQuickSort(
      Count(),
      [this](int32_t a, int32_t b) {
        const TMarker& ma = fMarkers[a];
        const TMarker& mb = fMarkers[b];
        // Without this case ICC chunks would compare equal by code, and chunk 2 could end up
        // before chunk 1, which would scramble the joined profile.
        if (ma.Type == kAPP2 && mb.Type == kAPP2 && IsICCChunk(ma.Data) && IsICCChunk(mb.Data))
          return static_cast<int>(ma.Data[12]) - static_cast<int>(mb.Data[12]);
        return static_cast<int>(ma.Type) - static_cast<int>(mb.Type);
      },
      [this](int32_t a, int32_t b) { std::swap(fMarkers[a], fMarkers[b]); });
  const int32_t first = IndexOf(kAPP1);
  if (first < 0) return;
  // Runs after the sort, when the APP1 markers lie together. The comparison sees only their common
  // code and cannot tell EXIF from XMP.
  for (int32_t i = first + 1; i < Count(); ++i) {
    const TMarker& m = fMarkers[i];
    if (m.Type == kAPP1 && IsEXIFBlock(m.Data.data(), static_cast<int32_t>(m.Data.size())))
      std::swap(fMarkers[first], fMarkers[i]);
  }
}
