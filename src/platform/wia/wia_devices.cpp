#include "platform/wia/wia_devices.h"

#include <cmath>
#include <cstring>
#include <map>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "platform/sane_binding.h"
#include "platform/sane_page.h"

bool TKQWiaGuid::operator==(const TKQWiaGuid& o) const {
  return D1 == o.D1 && D2 == o.D2 && D3 == o.D3 && std::memcmp(D4, o.D4, 8) == 0;
}

const TKQWiaGuid WiaImgFmt_MEMORYBMP = {
    0xb96b3caa, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const TKQWiaGuid WiaImgFmt_BMP = {
    0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const TKQWiaGuid WiaImgFmt_JPEG = {
    0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const TKQWiaGuid WIA_EVENT_ITEM_CREATED = {
    0x4c8f4ef5, 0xe14f, 0x11d2, {0xb3, 0x26, 0x00, 0xc0, 0x4f, 0x68, 0xce, 0x61}};
const TKQWiaGuid WIA_EVENT_ITEM_DELETED = {
    0x1d22a559, 0xe14f, 0x11d2, {0xb3, 0x26, 0x00, 0xc0, 0x4f, 0x68, 0xce, 0x61}};
const TKQWiaGuid WIA_EVENT_TREE_UPDATED = {
    0xc9859b91, 0x4ab2, 0x4cd6, {0xa1, 0xfc, 0x58, 0x2e, 0xec, 0x55, 0xe5, 0x85}};

namespace {

constexpr int32_t kFeeder = 0x001;
constexpr int32_t kFlatbed = 0x002;
// Bands of a transfer are at most this long.
constexpr int32_t kBandBytes = 64 * 1024;

struct Registered {
  TKQWiaDeviceDesc desc;
  TKQWiaDeviceFactory factory;
};

struct Globals {
  std::vector<Registered> registered;
  bool scanners = true;
  TKQWiaSelectHook selectHook;
  TKQWiaAcquireDialogHook acquireHook;
  std::map<int, std::pair<TKQWiaGuid, TKQWiaEventSink>> sinks;
  int nextSink = 1;
};

Globals& G() {
  static Globals g;
  return g;
}

const TKQSaneOption* FindOption(const std::vector<TKQSaneOption>& opts, const std::string& name) {
  for (auto& o : opts)
    if (o.Name == name) return &o;
  return nullptr;
}

// An option's constraint as attribute values.
void ConstraintAttributes(const TKQSaneOption& o, double nominal, TKQWiaPropertyAttributes& a) {
  a.Flags = WIA_PROP_READ | (o.Settable ? WIA_PROP_WRITE : 0u);
  auto i32 = [](double v) { return static_cast<int32_t>(std::lround(v)); };
  if (o.Constraint == TKQSaneOption::olRange) {
    a.Flags |= WIA_PROP_RANGE;
    a.Ints = {i32(o.Min), i32(nominal), i32(o.Max), i32(o.Quant == 0 ? 1 : o.Quant)};
  } else if (o.Constraint == TKQSaneOption::olWordList) {
    a.Flags |= WIA_PROP_LIST;
    a.Ints = {static_cast<int32_t>(o.Words.size()), i32(nominal)};
    for (double w : o.Words) a.Ints.push_back(i32(w));
  } else {
    a.Flags |= WIA_PROP_NONE;
  }
}

struct SaneDevice {
  TKQWiaDeviceDesc desc;
  TKQSaneHandle handle;
  std::vector<TKQSaneOption> options;
  int32_t pages = 1;
};

// One scan source of a scanner.
class SaneImageItem final : public TKQWiaDeviceItem {
 public:
  SaneImageItem(std::shared_ptr<SaneDevice> dev, std::string source)
      : dev_(std::move(dev)), source_(std::move(source)) {}
  int32_t ItemType() override { return WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer; }
  bool ReadProperty(uint32_t Id, TKQWiaValue& Value) override {
    double v = 0;
    switch (Id) {
      case WIA_IPA_ITEM_NAME:
        Value = source_.empty() ? std::string("Scan") : source_;
        return true;
      case WIA_IPA_FORMAT:
        Value = format_;
        return true;
      case WIA_IPA_TYMED:
        Value = tymed_;
        return true;
      case WIA_IPS_XRES:
      case WIA_IPS_YRES:
        if (!dev_->handle.GetNumber("resolution", v)) return false;
        Value = static_cast<int32_t>(std::lround(v));
        return true;
      case WIA_IPS_XPOS:
      case WIA_IPS_YPOS:
      case WIA_IPS_XEXTENT:
      case WIA_IPS_YEXTENT: {
        int32_t px = 0;
        if (!Geometry(Id, px)) return false;
        Value = px;
        return true;
      }
      case WIA_IPA_DEPTH: {
        double depth = 8;
        std::string mode;
        dev_->handle.GetNumber("depth", depth);
        dev_->handle.GetText("mode", mode);
        Value = static_cast<int32_t>(depth) * (mode == "Color" ? 3 : 1);
        return true;
      }
      default:
        return false;
    }
  }
  bool WriteProperty(uint32_t Id, const TKQWiaValue& Value) override {
    switch (Id) {
      case WIA_IPA_FORMAT:
        if (auto* g = std::get_if<TKQWiaGuid>(&Value)) {
          if (!(*g == WiaImgFmt_MEMORYBMP || *g == WiaImgFmt_BMP || *g == WiaImgFmt_JPEG))
            return false;
          format_ = *g;
          return true;
        }
        return false;
      case WIA_IPA_TYMED:
        if (auto* i = std::get_if<int32_t>(&Value)) {
          tymed_ = *i;
          return true;
        }
        return false;
      case WIA_IPS_XRES:
      case WIA_IPS_YRES:
        if (auto* i = std::get_if<int32_t>(&Value)) return dev_->handle.SetNumber("resolution", *i);
        return false;
      case WIA_IPS_XPOS:
      case WIA_IPS_YPOS:
      case WIA_IPS_XEXTENT:
      case WIA_IPS_YEXTENT:
        if (auto* i = std::get_if<int32_t>(&Value)) return SetGeometry(Id, *i);
        return false;
      default:
        return false;
    }
  }
  bool HasDataTransfer() override { return true; }

  // Scans pages while the feeder gives them (a multi-page medium with the
  // feeder selected, up to WIA_DPS_PAGES when that is not 0) and sends each
  // in the format asked for.
  int32_t GetBandedData(TKQWiaDataCallback& cb) override {
    std::string source;
    dev_->handle.GetText("source", source);
    const bool feeder = tymed_ == TYMED_MULTIPAGE_CALLBACK && KQSaneIsFeederSource(source);
    TKQSanePage page;
    TKQSaneParameters params;
    if (!KQSaneStartPage(dev_->handle, page, params)) return -1;
    for (int32_t count = 1;; ++count) {
      if (!KQSaneReadPage(dev_->handle, page, params)) {
        dev_->handle.Cancel();
        return -1;
      }
      const std::vector<uint8_t> bytes = Encode(page);
      if (bytes.empty()) return -1;
      WIA_DATA_CALLBACK_HEADER h{28, format_, static_cast<int32_t>(bytes.size()), count};
      if (cb.BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, 0, 0,
                                reinterpret_cast<const uint8_t*>(&h)) != WIA_S_OK)
        return Stop();
      const auto total = static_cast<int64_t>(bytes.size());
      for (int64_t off = 0; off < total; off += kBandBytes) {
        const auto len = static_cast<int32_t>(std::min<int64_t>(kBandBytes, total - off));
        const auto percent = static_cast<int32_t>((off + len) * 100 / total);
        if (cb.BandedDataCallback(IT_MSG_DATA, 0, percent, static_cast<int32_t>(off), len, 0, 0,
                                  bytes.data() + off) != WIA_S_OK)
          return Stop();
      }
      const bool more = feeder && (dev_->pages == 0 || count < dev_->pages) &&
                        (dev_->handle.Cancel(), KQSaneStartPage(dev_->handle, page, params));
      if (!more) break;
      if (cb.BandedDataCallback(IT_MSG_NEW_PAGE, 0, 100, 0, 0, 0, 0, nullptr) != WIA_S_OK)
        return Stop();
    }
    dev_->handle.Cancel();
    return cb.BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, 0, 0, nullptr) == WIA_S_OK
               ? WIA_S_OK
               : WIA_S_FALSE;
  }

  bool PropertyAttributes(uint32_t Id, TKQWiaPropertyAttributes& a) override {
    switch (Id) {
      case WIA_IPS_XRES:
      case WIA_IPS_YRES: {
        const TKQSaneOption* o = FindOption(dev_->options, "resolution");
        double nominal = 0;
        if (!o || !dev_->handle.GetNumber("resolution", nominal)) return false;
        ConstraintAttributes(*o, nominal, a);
        return true;
      }
      case WIA_IPA_FORMAT:
        a.Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
        a.Guids = {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP, WiaImgFmt_JPEG};
        return true;
      default:
        return false;
    }
  }

 private:
  // The scan area is kept in millimetres by the scanner and in pixels at the
  // current resolution here.
  bool Corners(uint32_t Id, const char*& tl, const char*& br, double& mmPerPixel) {
    double res = 0;
    if (!dev_->handle.GetNumber("resolution", res) || res <= 0) return false;
    const bool x = Id == WIA_IPS_XPOS || Id == WIA_IPS_XEXTENT;
    tl = x ? "tl-x" : "tl-y";
    br = x ? "br-x" : "br-y";
    mmPerPixel = 25.4 / res;
    return true;
  }
  bool Geometry(uint32_t Id, int32_t& px) {
    const char *tl, *br;
    double mmpp = 0, a = 0, b = 0;
    if (!Corners(Id, tl, br, mmpp) || !dev_->handle.GetNumber(tl, a) ||
        !dev_->handle.GetNumber(br, b))
      return false;
    const bool pos = Id == WIA_IPS_XPOS || Id == WIA_IPS_YPOS;
    px = static_cast<int32_t>(std::lround((pos ? a : b - a) / mmpp));
    return true;
  }
  // A new position keeps the extent; a new extent keeps the position.
  bool SetGeometry(uint32_t Id, int32_t px) {
    const char *tl, *br;
    double mmpp = 0, a = 0, b = 0;
    if (px < 0 || !Corners(Id, tl, br, mmpp) || !dev_->handle.GetNumber(tl, a) ||
        !dev_->handle.GetNumber(br, b))
      return false;
    if (Id == WIA_IPS_XPOS || Id == WIA_IPS_YPOS) {
      const double extent = b - a;
      // Grow the far corner first so the near one never passes it.
      return dev_->handle.SetNumber(br, px * mmpp + extent) &&
             dev_->handle.SetNumber(tl, px * mmpp);
    }
    return dev_->handle.SetNumber(br, a + px * mmpp);
  }

  int32_t Stop() {
    dev_->handle.Cancel();
    return WIA_S_FALSE;
  }
  // The page in the item's format: a DIB without file header, a bitmap
  // file, or a JPEG file (through the framework's writer).
  std::vector<uint8_t> Encode(const TKQSanePage& page) {
    if (format_ == WiaImgFmt_MEMORYBMP) return KQSanePageDIB(page, false);
    std::vector<uint8_t> bmp = KQSanePageBMPFile(page, false);
    if (format_ == WiaImgFmt_BMP) return bmp;
    QImage img = QImage::fromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    if (img.isNull() || !buf.open(QIODevice::WriteOnly) || !img.save(&buf, "JPG", 90)) return {};
    return std::vector<uint8_t>(jpeg.begin(), jpeg.end());
  }

  std::shared_ptr<SaneDevice> dev_;
  std::string source_;
  TKQWiaGuid format_ = WiaImgFmt_MEMORYBMP;
  int32_t tymed_ = TYMED_CALLBACK;
};

class SaneRootItem final : public TKQWiaDeviceItem {
 public:
  explicit SaneRootItem(std::shared_ptr<SaneDevice> dev) : dev_(std::move(dev)) {
    const TKQSaneOption* src = FindOption(dev_->options, "source");
    if (src && src->Constraint == TKQSaneOption::olStringList && !src->Strings.empty())
      for (auto& s : src->Strings) children_.push_back(std::make_shared<SaneImageItem>(dev_, s));
    else
      children_.push_back(std::make_shared<SaneImageItem>(dev_, ""));
  }
  int32_t ItemType() override { return WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice; }
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> Children() override { return children_; }
  bool ReadProperty(uint32_t Id, TKQWiaValue& Value) override {
    switch (Id) {
      case WIA_IPA_ITEM_NAME:
      case WIA_DIP_DEV_NAME:
        Value = dev_->desc.Name;
        return true;
      case WIA_DIP_DEV_ID:
        Value = dev_->desc.ID;
        return true;
      case WIA_DPS_DOCUMENT_HANDLING_SELECT: {
        std::string s;
        dev_->handle.GetText("source", s);
        Value = KQSaneIsFeederSource(s) ? kFeeder : kFlatbed;
        return true;
      }
      case WIA_DPS_PAGES:
        Value = dev_->pages;
        return true;
      case WIA_DPS_HORIZONTAL_BED_SIZE:
      case WIA_DPS_VERTICAL_BED_SIZE: {
        // The bed in thousandths of an inch, from the far corner's limit in mm.
        const TKQSaneOption* o =
            FindOption(dev_->options, Id == WIA_DPS_HORIZONTAL_BED_SIZE ? "br-x" : "br-y");
        if (!o || o->Constraint != TKQSaneOption::olRange) return false;
        Value = static_cast<int32_t>(std::lround(o->Max / 25.4 * 1000));
        return true;
      }
      default:
        return false;
    }
  }
  bool WriteProperty(uint32_t Id, const TKQWiaValue& Value) override {
    auto* i = std::get_if<int32_t>(&Value);
    if (!i) return false;
    if (Id == WIA_DPS_PAGES) {
      dev_->pages = *i;
      return true;
    }
    if (Id == WIA_DPS_DOCUMENT_HANDLING_SELECT) {
      const TKQSaneOption* o = FindOption(dev_->options, "source");
      if (!o) return false;
      for (auto& s : o->Strings)
        if (KQSaneIsFeederSource(s) == ((*i & kFeeder) != 0))
          return dev_->handle.SetText("source", s);
      return false;
    }
    return false;
  }
  bool PropertyAttributes(uint32_t, TKQWiaPropertyAttributes&) override { return false; }

 private:
  std::shared_ptr<SaneDevice> dev_;
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> children_;
};

int32_t DeviceType(const std::string& saneType) {
  if (saneType.find("camera") != std::string::npos) return 2 << 16;
  if (saneType.find("video") != std::string::npos) return 3 << 16;
  return 1 << 16;
}

std::vector<TKQWiaDeviceDesc> ScannerDescs() {
  std::vector<TKQWiaDeviceDesc> out;
  if (!G().scanners || !KQSaneLoad()) return out;
  for (auto& d : KQSaneDevices()) {
    TKQWiaDeviceDesc w;
    w.ID = d.Name;
    w.Name = d.Vendor + " " + d.Model;
    w.Vendor = d.Vendor;
    w.Type = DeviceType(d.Type);
    out.push_back(w);
  }
  return out;
}

}  // namespace

std::vector<TKQWiaDeviceDesc> KQWiaEnumDevices() {
  std::vector<TKQWiaDeviceDesc> out = ScannerDescs();
  for (auto& r : G().registered) out.push_back(r.desc);
  return out;
}

std::shared_ptr<TKQWiaDeviceItem> KQWiaCreateDevice(const std::string& ID) {
  for (auto& r : G().registered)
    if (r.desc.ID == ID) return r.factory ? r.factory() : nullptr;
  for (auto& d : ScannerDescs()) {
    if (d.ID != ID) continue;
    auto dev = std::make_shared<SaneDevice>();
    dev->desc = d;
    if (!dev->handle.Open(ID)) return nullptr;
    dev->options = dev->handle.Options();
    return std::make_shared<SaneRootItem>(dev);
  }
  return nullptr;
}

void KQWiaRegisterDevice(const TKQWiaDeviceDesc& Desc, TKQWiaDeviceFactory Factory) {
  G().registered.push_back({Desc, std::move(Factory)});
}

void KQWiaClearRegisteredDevices() {
  G().registered.clear();
}
void KQWiaSetScannersListed(bool Listed) {
  G().scanners = Listed;
}
void KQWiaSetSelectHook(TKQWiaSelectHook Hook) {
  G().selectHook = std::move(Hook);
}

void KQWiaSetAcquireDialogHook(TKQWiaAcquireDialogHook Hook) {
  G().acquireHook = std::move(Hook);
}

bool TKQWiaDeviceItem::DeviceDialog(int32_t Flags,
                                    std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Chosen) {
  (void)Flags;
  Chosen.clear();
  const auto items = Children();
  if (G().acquireHook) return G().acquireHook(items, Chosen);
  if (items.empty()) return false;
  Chosen.push_back(items.front());
  return true;
}

int KQWiaRegisterEventCallback(const TKQWiaGuid& Event, TKQWiaEventSink Sink) {
  const int id = G().nextSink++;
  G().sinks[id] = {Event, std::move(Sink)};
  return id;
}

void KQWiaUnregisterEventCallback(int Registration) {
  G().sinks.erase(Registration);
}

void KQWiaFireEvent(const TKQWiaGuid& Event) {
  // Copy: a sink may register or unregister.
  auto sinks = G().sinks;
  for (auto& [id, s] : sinks)
    if (s.first == Event && s.second) s.second(Event);
}

std::string KQWiaSelectDevice() {
  std::vector<TKQWiaDeviceDesc> devices = KQWiaEnumDevices();
  if (G().selectHook) return G().selectHook(devices);
  return devices.empty() ? std::string() : devices.front().ID;
}
