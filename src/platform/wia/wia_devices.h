#pragma once

// Our own image-acquisition device service: every scanner of the scanner
// access library is a device whose item tree is the root plus one image item
// per scan source, with the published property numbers mapped onto the
// scanner's options (resolution, scan area, mode and depth, brightness,
// contrast and threshold where the scanner has them; rotation and
// orientation turn the page). A device holds the scanner open only while it
// reads or writes a property or transfers (sane_binding.h), and puts the
// values it was given back on the scanner each time. Two scanners of one
// model are told apart by their device names. Programs and tests may
// register devices of their own (a scripted camera). User-interface thread
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/export.h"

// Same layout as a class identifier.
struct KQ_API TKQWiaGuid {
  uint32_t D1 = 0;
  uint16_t D2 = 0, D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TKQWiaGuid& o) const;
};

// A property value: empty, integer, floating, text, class identifier, bytes
// or 16-bit words.
using TKQWiaValue = std::variant<std::monostate, int32_t, double, std::string, TKQWiaGuid,
                                 std::vector<uint8_t>, std::vector<uint16_t>>;

// The published item-type flags.
enum : int32_t {
  WiaItemTypeFree = 0,
  WiaItemTypeImage = 0x1,
  WiaItemTypeFile = 0x2,
  WiaItemTypeFolder = 0x4,
  WiaItemTypeRoot = 0x8,
  WiaItemTypeAnalyze = 0x10,
  WiaItemTypeAudio = 0x20,
  WiaItemTypeDevice = 0x40,
  WiaItemTypeDeleted = 0x80,
  WiaItemTypeDisconnected = 0x100,
  WiaItemTypeHPanorama = 0x200,
  WiaItemTypeVPanorama = 0x400,
  WiaItemTypeBurst = 0x800,
  WiaItemTypeStorage = 0x1000,
  WiaItemTypeTransfer = 0x2000,
  WiaItemTypeGenerated = 0x4000,
  WiaItemTypeHasAttachments = 0x8000,
  WiaItemTypeVideo = 0x10000,
  WiaItemTypeTwainCapabilityPassThrough = 0x20000,
  WiaItemTypeRemoved = static_cast<int32_t>(0x80000000u),
};
constexpr uint32_t WiaItemTypeMask = 0x8003FFFFu;

// Property flags of an attribute query.
enum : uint32_t {
  WIA_PROP_READ = 0x1,
  WIA_PROP_WRITE = 0x2,
  WIA_PROP_SYNC_REQUIRED = 0x4,
  WIA_PROP_NONE = 0x8,
  WIA_PROP_RANGE = 0x10,
  WIA_PROP_LIST = 0x20,
  WIA_PROP_FLAG = 0x40,
  WIA_PROP_CACHEABLE = 0x10000,
};

// Published property numbers the service answers.
enum : uint32_t {
  WIA_DIP_DEV_ID = 2,
  WIA_DIP_VEND_DESC = 3,
  WIA_DIP_DEV_TYPE = 5,
  WIA_DIP_PORT_NAME = 6,
  WIA_DIP_DEV_NAME = 7,
  WIA_DIP_SERVER_NAME = 8,
  WIA_DIP_DRIVER_VERSION = 15,
  WIA_DPS_HORIZONTAL_BED_SIZE = 3074,
  WIA_DPS_VERTICAL_BED_SIZE = 3075,
  WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088,
  WIA_DPS_PAGES = 3096,
  WIA_IPA_ITEM_NAME = 4098,
  WIA_IPA_DATATYPE = 4103,
  WIA_IPA_DEPTH = 4104,
  WIA_IPA_FORMAT = 4106,
  WIA_IPA_TYMED = 4108,
  WIA_IPA_CHANNELS_PER_PIXEL = 4109,
  WIA_IPA_BITS_PER_CHANNEL = 4110,
  WIA_IPC_THUMBNAIL = 5122,
  WIA_IPC_THUMB_WIDTH = 5123,
  WIA_IPC_THUMB_HEIGHT = 5124,
  WIA_IPS_XRES = 6147,
  WIA_IPS_YRES = 6148,
  WIA_IPS_XPOS = 6149,
  WIA_IPS_YPOS = 6150,
  WIA_IPS_XEXTENT = 6151,
  WIA_IPS_YEXTENT = 6152,
  WIA_IPS_BRIGHTNESS = 6154,
  WIA_IPS_CONTRAST = 6155,
  WIA_IPS_ORIENTATION = 6156,
  WIA_IPS_ROTATION = 6157,
  WIA_IPS_THRESHOLD = 6159,
};

// Formats: bitmap in memory, bitmap file, JPEG file.
extern KQ_API const TKQWiaGuid WiaImgFmt_MEMORYBMP;
extern KQ_API const TKQWiaGuid WiaImgFmt_BMP;
extern KQ_API const TKQWiaGuid WiaImgFmt_JPEG;

// The device events a program may register for, and the commands an item takes.
extern KQ_API const TKQWiaGuid WIA_EVENT_ITEM_CREATED;
extern KQ_API const TKQWiaGuid WIA_EVENT_ITEM_DELETED;
extern KQ_API const TKQWiaGuid WIA_EVENT_TREE_UPDATED;
enum : uint32_t { WIA_CMD_SYNCHRONIZE = 1, WIA_CMD_TAKE_PICTURE = 2 };

// Media of a transfer (WIA_IPA_TYMED).
constexpr int32_t TYMED_CALLBACK = 128;
constexpr int32_t TYMED_MULTIPAGE_CALLBACK = 512;

// The banded transfer: a header per page, data bands, a new-page mark
// between pages and a termination.
enum : int32_t {
  IT_MSG_DATA_HEADER = 1,
  IT_MSG_DATA = 2,
  IT_MSG_STATUS = 3,
  IT_MSG_TERMINATION = 4,
  IT_MSG_NEW_PAGE = 5,
};
constexpr int32_t WIA_S_OK = 0;
constexpr int32_t WIA_S_FALSE = 1;  // the receiver asks to stop

#pragma pack(push, 4)
struct KQ_API WIA_DATA_CALLBACK_HEADER {
  int32_t lSize;
  TKQWiaGuid guidFormatID;
  int32_t lBufferSize;
  int32_t lPageCount;
};
#pragma pack(pop)
static_assert(sizeof(WIA_DATA_CALLBACK_HEADER) == 28);

// What receives a banded transfer; an answer other than WIA_S_OK ends it.
class KQ_API TKQWiaDataCallback {
 public:
  virtual ~TKQWiaDataCallback() = default;
  virtual int32_t BandedDataCallback(int32_t lMessage, int32_t lStatus, int32_t lPercentComplete,
                                     int32_t lOffset, int32_t lLength, int32_t lReserved,
                                     int32_t lResLength, const uint8_t* pbBuffer) = 0;
};

struct KQ_API TKQWiaPropertyAttributes {
  uint32_t Flags = 0;
  std::vector<int32_t> Ints;      // range: min, nominal, max, step; list: count, nominal, items
  std::vector<TKQWiaGuid> Guids;  // a list of class identifiers
};

// An item of a device's tree.
class KQ_API TKQWiaDeviceItem {
 public:
  virtual ~TKQWiaDeviceItem() = default;
  virtual int32_t ItemType() = 0;
  virtual std::vector<std::shared_ptr<TKQWiaDeviceItem>> Children() { return {}; }
  virtual bool ReadProperty(uint32_t Id, TKQWiaValue& Value) = 0;
  virtual bool WriteProperty(uint32_t Id, const TKQWiaValue& Value) = 0;
  virtual bool PropertyAttributes(uint32_t Id, TKQWiaPropertyAttributes& Attributes) = 0;
  virtual bool Delete() { return false; }
  // A device command (on the root); NewItem receives an item it made.
  virtual bool DeviceCommand(uint32_t Command, std::shared_ptr<TKQWiaDeviceItem>& NewItem) {
    (void)Command;
    (void)NewItem;
    return false;
  }
  // Whether the item transfers data, and the banded transfer itself:
  // WIA_S_OK when it ran to the end, WIA_S_FALSE when the receiver stopped
  // it, a negative code for a device failure.
  virtual bool HasDataTransfer() { return false; }
  virtual int32_t GetBandedData(TKQWiaDataCallback& Callback) {
    (void)Callback;
    return -1;
  }
  // The device's acquisition dialog (on the root): false when cancelled;
  // Chosen receives the items picked. The dialog hook answers when set,
  // else the device's own dialog (Dialog) runs.
  bool DeviceDialog(int32_t Flags, std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Chosen);

 protected:
  // The device's own dialog: the default takes the first child.
  virtual bool Dialog(int32_t Flags, std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Chosen);
};

struct KQ_API TKQWiaDeviceDesc {
  std::string ID, Name, DriverVersion, PortName, ServerName, Vendor;
  int32_t Type = 0x10000;  // the high 16 bits: 1 scanner, 2 camera, 3 video
};

// The local devices: the scanners, then the registered devices.
KQ_API std::vector<TKQWiaDeviceDesc> KQWiaEnumDevices();
// The root item of the device with that identifier; nullptr when none opens.
KQ_API std::shared_ptr<TKQWiaDeviceItem> KQWiaCreateDevice(const std::string& ID);

using TKQWiaDeviceFactory = std::function<std::shared_ptr<TKQWiaDeviceItem>()>;
KQ_INTERNAL void KQWiaRegisterDevice(const TKQWiaDeviceDesc& Desc, TKQWiaDeviceFactory Factory);
KQ_INTERNAL void KQWiaClearRegisteredDevices();
// Whether the scanners are listed (on by default).
KQ_INTERNAL void KQWiaSetScannersListed(bool Listed);

// The device selection dialog: the chosen device's identifier, empty for
// cancel. A test's answer when set (platform/wia/wia_dialog_hooks.h), else
// the installed device list (scanner_dialogs.h), else the first device.
KQ_API std::string KQWiaSelectDevice();


// Event registrations for all devices: the sink is called with the event
// when a device reports it (KQWiaFireEvent).
using TKQWiaEventSink = std::function<void(const TKQWiaGuid& Event)>;
KQ_API int KQWiaRegisterEventCallback(const TKQWiaGuid& Event, TKQWiaEventSink Sink);
KQ_API void KQWiaUnregisterEventCallback(int Registration);
KQ_API void KQWiaFireEvent(const TKQWiaGuid& Event);
