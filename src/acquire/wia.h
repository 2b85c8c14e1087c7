#pragma once

// TKQWia: lists the image-acquisition devices, connects to one, mirrors its
// item tree, reads and writes device and item properties with their allowed
// values and reads item thumbnails. Platform failures give false, an empty
// value or an unchanged tree; nothing is raised. User-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "io/acquire_objects.h"
#include "platform/component.h"
#include "platform/wia/wia_devices.h"

class TKQBitmap;

enum TKQWiaDeviceType : int { kqwScanner, kqwDigitalCamera, kqwStreamingVideo };

class KQ_API TKQWiaDeviceInfo {
 public:
  std::string Name, ID;
  TKQWiaDeviceType DeviceType = kqwScanner;
  std::string DriverVersion, PortName, ServerName, Vendor;
};

enum TKQWiaItemTypes : int {
  witFree,
  witImage,
  witFile,
  witFolder,
  witRoot,
  witAnalyze,
  witAudio,
  witDevice,
  witDeleted,
  witDisconnected,
  witHPanorama,
  witVPanorama,
  witBurst,
  witStorage,
  witTransfer,
  witGenerated,
  witHasAttachments,
  witVideo,
  witTwainCapabilityPassThrough,
  witRemoved,
  witMask
};
using TKQWiaItemType = TKQSet<TKQWiaItemTypes, 21>;
KQ_API TKQWiaItemType KQWiaItemTypeFromFlags(int32_t Flags);

enum TKQWiaAttribs : int {
  kqwaRead,
  kqwaWrite,
  kqwaSyncRequired,
  kqwaNone,
  kqwaRange,
  kqwaList,
  kqwaFlag,
  kqwaCacheable
};
using TKQWiaAttrib = TKQSet<TKQWiaAttribs, 8>;

// A property value (see platform/wia/wia_devices.h); class identifiers reach
// callers as braced text.
using TKQVariant = TKQWiaValue;

class KQ_API TKQWiaItem {
 public:
  std::shared_ptr<TKQWiaDeviceItem> This;
  std::vector<std::unique_ptr<TKQWiaItem>> Children;
  TKQWiaItemType ItemType;
};

class KQ_API TKQWiaValues {
 public:
  std::vector<TKQVariant> fValues;
  TKQVariant max = int32_t{0}, min = int32_t{0};
  int32_t count = 0;
  TKQVariant normal = int32_t{0}, step = int32_t{0};
};

// What FillTreeView needs of a tree control: a top-level node and a child
// node, each with a text and a data reference; both answer the new node.
class KQ_API TKQWiaTreeNodes {
 public:
  virtual ~TKQWiaTreeNodes() = default;
  virtual void* Add(const std::string& Text, TKQWiaItem* Data) = 0;
  virtual void* AddChild(void* Parent, const std::string& Text, TKQWiaItem* Data) = 0;
};

enum TKQWiaEvent : int { kqeNone, kqeTreeUpdated, kqeItemCreated, kqeItemDeleted };
enum TKQTransferFormat : int { kqtfDefault, kqtfBitmap, kqtfJpeg, kqtfRawBitmap };
using TKQWiaOnProgress = std::function<bool(int32_t percentage)>;
struct KQ_API TKQWProcessingInfo {
  int32_t DPIX = 0;
  int32_t DPIY = 0;
};
// One received page: false asks the transfer to stop.
using TKQWGetPage = std::function<bool(const WIA_DATA_CALLBACK_HEADER* header, const uint8_t* data,
                                       int32_t datalen)>;

// Gathers the bands of each page of a banded transfer and hands finished
// pages to OnGetPage. A page larger than the image-byte limit, or a header
// shorter than its record, stops the transfer.
class KQ_API TWiaDataCallBack final : public TKQWiaDataCallback {
 public:
  int32_t BandedDataCallback(int32_t lMessage, int32_t lStatus, int32_t lPercentComplete,
                             int32_t lOffset, int32_t lLength, int32_t lReserved,
                             int32_t lResLength, const uint8_t* pbBuffer) override;

  WIA_DATA_CALLBACK_HEADER header{};
  std::vector<uint8_t> data;
  int32_t datalen = 0;
  TKQWGetPage OnGetPage;
  TKQWiaOnProgress OnProgress;
  bool WaitingData = false;

 private:
  bool Deliver();
};

class KQ_API TKQWia {
 public:
  explicit TKQWia(TComponent* Owner);
  virtual ~TKQWia();
  TKQWia(const TKQWia&) = delete;
  TKQWia& operator=(const TKQWia&) = delete;

  int32_t DevicesInfoCount();
  TKQWiaDeviceInfo* DevicesInfo(int32_t Index);
  int32_t SourceNameToIndex(const std::string& sName);
  int32_t ConnectedDeviceIndex() const { return fCurrentIndex; }
  TKQWiaItem* Device() const { return fRoot.get(); }
  bool TakePicture() const { return fTakePicture; }
  void SetTakePicture(bool v) { fTakePicture = v; }
  bool DeleteTakenPicture() const { return fDeleteTakenPicture; }
  void SetDeleteTakenPicture(bool v) { fDeleteTakenPicture = v; }
  const std::string& SaveTransferBufferAs() const { return fSaveTransferBufferAs; }
  void SetSaveTransferBufferAs(const std::string& v) { fSaveTransferBufferAs = v; }
  TKQTransferFormat TransferFormat() const { return fTransferFormat; }
  void SetTransferFormat(TKQTransferFormat v) { fTransferFormat = v; }
  TKQWiaEvent LastEvent() const { return fLastEvent; }

  TKQWiaOnProgress OnProgress;
  TKQMultiCallBack OnGetPage;
  TNotifyEvent OnItemsTreeUpdated;
  // The bitmap transfers decode into, and the resolution of the last page.
  TKQBitmap* ProcessingBitmap = nullptr;
  TKQWProcessingInfo ProcessingInfo;

  // Moves the item's (or the default item's) pages into ProcessingBitmap,
  // one page at a time through OnGetPage; true when the device's transfer
  // ran to its end.
  bool Transfer(TKQWiaItem* item, bool MultiPage);
  // Decodes one received page; always true.
  bool ReceivePage(const WIA_DATA_CALLBACK_HEADER* header, const uint8_t* data, int32_t datalen);
  // The device's acquisition dialog: the root's children become the items chosen.
  bool ShowAcquireDialog(bool SystemDialog);
  void DeleteItem(TKQWiaItem* item);

  bool ConnectTo(int32_t Idx);
  bool ConnectTo(const std::string& sName);
  bool ConnectToUsingDialog();
  void UpdateItems();
  void FillTreeView(TKQWiaTreeNodes& Items, bool IncludeDescription);
  bool GetItemThumbnail(TKQWiaItem* item, TKQBitmap* destBitmap);
  bool IsItemDeleted(TKQWiaItem* item);

  TKQVariant GetDeviceProperty(uint32_t PropId);
  bool SetDeviceProperty(uint32_t PropId, int32_t val);
  bool SetDevicePropertyVariant(uint32_t PropId, const TKQVariant& val);
  TKQVariant GetItemProperty(uint32_t PropId, TKQWiaItem* item);
  bool SetItemProperty(uint32_t PropId, int32_t val, TKQWiaItem* item);
  bool SetItemPropertyVariant(uint32_t PropId, const TKQVariant& val, TKQWiaItem* item);
  void GetItemPropertyAttrib(uint32_t PropId, TKQWiaItem* item, TKQWiaAttrib& attrib,
                             std::unique_ptr<TKQWiaValues>& values);

  // The first image item depth-first from the root, or the last one.
  TKQWiaItem* DefaultItem(bool Last = false);

 private:
  bool Connect(int32_t Idx, bool Announce);
  void OnEvent(const TKQWiaGuid& Event);
  void EnsureConnection();
  void FillDevicesInfo();
  void BuildTree(TKQWiaItem* parent);

  TComponent* fOwner;
  std::vector<std::unique_ptr<TKQWiaDeviceInfo>> fDevicesInfo;
  std::unique_ptr<TKQWiaItem> fRoot;
  bool fTakePicture = true;
  bool fDeleteTakenPicture = false;
  std::string fSaveTransferBufferAs;
  TKQTransferFormat fTransferFormat = kqtfDefault;
  TKQWiaEvent fLastEvent = kqeNone;
  int32_t fCurrentIndex = 0;
  int fEventCallBack[3] = {0, 0, 0};
};
