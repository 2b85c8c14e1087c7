#pragma once

// The APPn and COM markers of a JPEG image (EXIF, XMP, IPTC, ICC chunks,
// comments, maker data), kept as codes with their payloads so that a file
// can be written again without losing them.

#include <cstdint>
#include <vector>

#include "base/export.h"
#include "platform/object.h"
#include "platform/stream.h"

class KQ_API TKQMarkerList : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fMarkers.size()); }
  int32_t GetCount() const { return Count(); }

  // Indices outside 0 .. Count - 1 raise EKQException "List index out of bounds".
  // The payload address stays valid until the marker is changed or deleted.
  const uint8_t* GetMarkerData(int32_t i) const;
  uint8_t GetMarkerType(int32_t i) const;
  int32_t GetMarkerLength(int32_t i) const;

  // Appends a copy of datalen bytes; returns the new index.
  int32_t AddMarker(uint8_t marker, const void* data, uint16_t datalen);
  void InsertMarker(int32_t idx, const void* data, uint8_t marker, uint16_t datalen);
  void SetMarker(int32_t idx, uint8_t marker, const void* data, uint16_t datalen);
  int32_t IndexOf(uint8_t marker) const;
  void DeleteMarker(int32_t idx);
  void DeleteMarkerInstances(uint8_t markerType);
  void Clear() { fMarkers.clear(); }
  // Nothing for nullptr; else a copy of Source's markers in order.
  void Assign(const TKQMarkerList* Source);

  // Format byte 0, 32-bit count, then code, 32-bit length and payload per marker.
  void SaveToStream(TStream& Stream) const;
  // Clears first. A stored length beyond what the stream holds takes only the
  // bytes that are there, so a damaged stream costs no more than its size.
  void LoadFromStream(TStream& Stream);

  // Orders the markers for writing: by code, ICC chunks by sequence number,
  // and an EXIF marker first among the APP1 markers.
  void Sort();

 private:
  struct TMarker {
    uint8_t Type;
    std::vector<uint8_t> Data;
  };
  const TMarker& At(int32_t i) const;
  static std::vector<uint8_t> Copy(const void* data, uint16_t len);

  std::vector<TMarker> fMarkers;
};
