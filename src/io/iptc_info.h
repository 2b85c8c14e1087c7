#pragma once

// IPTC-IIM records of one image (record number, dataset number, data
// bytes), with the standard dataset buffer (bare or in a Photoshop
// resource) and a private stream form for the parameter stream.

#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/object.h"
#include "platform/stream.h"

class KQ_API TKQIPTCInfoList : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // True after any change through the list's operations; false after
  // LoadFromStandardBuffer and at creation. Writers use it to know that the
  // data were edited.
  bool UserChanged() const { return fUserChanged; }

  // Indices outside the list raise EKQException "List index out of bounds",
  // except where the comments say otherwise.
  int32_t GetItemRecordNumber(int32_t idx) const;
  int32_t GetItemDataSet(int32_t idx) const;
  // Empty out of range.
  std::string GetItemText(int32_t idx) const;
  void SetItemText(int32_t idx, const std::string& Value);
  // nullptr and 0 out of range.
  const uint8_t* GetItemData(int32_t idx) const;
  int32_t GetItemLength(int32_t idx) const;

  int32_t AddStringItem(int32_t ARecordNumber, int32_t ADataSet, const std::string& Value);
  int32_t AddBufferItem(int32_t ARecordNumber, int32_t ADataSet, const void* Buffer,
                        int32_t BufferLength);
  void InsertStringItem(int32_t idx, int32_t ARecordNumber, int32_t ADataSet,
                        const std::string& Value);
  int32_t IndexOf(int32_t ARecordNumber, int32_t ADataSet) const;
  void DeleteItem(int32_t idx);
  void Clear();
  void Assign(const TKQIPTCInfoList* Source);

  // The datasets, after a 26-byte Photoshop resource header (WriteHeader) or
  // the record-version dataset; empty for an empty list.
  std::vector<uint8_t> SaveToStandardBuffer(bool WriteHeader) const;
  // True when at least one dataset was read; parsing stops at the first one
  // that does not fit and keeps what came before.
  bool LoadFromStandardBuffer(const void* Buffer, int32_t BufferLength);

  void SaveToStream(TStream& Stream) const;
  // Records whose stored length exceeds what the stream holds end the load.
  void LoadFromStream(TStream& Stream);

 private:
  struct TItem {
    int32_t Record;
    int32_t DataSet;
    std::vector<uint8_t> Data;
  };
  const TItem& At(int32_t idx) const;

  std::vector<TItem> fItems;
  bool fUserChanged = false;
};
