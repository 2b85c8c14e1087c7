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

#include "base/kq_set.h"
#include "platform/component.h"
#include "platform/wia/wia_devices.h"

class TKQBitmap;

enum TKQWiaDeviceType : int { kqwScanner, kqwDigitalCamera, kqwStreamingVideo };

class TKQWiaDeviceInfo {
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
TKQWiaItemType KQWiaItemTypeFromFlags(int32_t Flags);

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

class TKQWiaItem {
 public:
  std::shared_ptr<TKQWiaDeviceItem> This;
  std::vector<std::unique_ptr<TKQWiaItem>> Children;
  TKQWiaItemType ItemType;
};

class TKQWiaValues {
 public:
  std::vector<TKQVariant> fValues;
  TKQVariant max = int32_t{0}, min = int32_t{0};
  int32_t count = 0;
  TKQVariant normal = int32_t{0}, step = int32_t{0};
};

// What FillTreeView needs of a tree control: a top-level node and a child
// node, each with a text and a data reference; both answer the new node.
class TKQWiaTreeNodes {
 public:
  virtual ~TKQWiaTreeNodes() = default;
  virtual void* Add(const std::string& Text, TKQWiaItem* Data) = 0;
  virtual void* AddChild(void* Parent, const std::string& Text, TKQWiaItem* Data) = 0;
};

class TKQWia {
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
  void EnsureConnection();
  void FillDevicesInfo();
  void BuildTree(TKQWiaItem* parent);

  TComponent* fOwner;
  std::vector<std::unique_ptr<TKQWiaDeviceInfo>> fDevicesInfo;
  std::unique_ptr<TKQWiaItem> fRoot;
  bool fTakePicture = true;
  int32_t fCurrentIndex = 0;
};
