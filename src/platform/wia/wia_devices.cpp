#include "platform/wia/wia_devices.h"
#include "platform/wia/wia_dialog_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/sane_binding.h"
#include "platform/sane_page.h"
#include "platform/scanner_dialogs.h"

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
    if (o.Name == name && o.Active) return &o;
  return nullptr;
}

int32_t Rounded(double v) {
  return static_cast<int32_t>(std::lround(v));
}

// An option's constraint as attribute values.
void ConstraintAttributes(const TKQSaneOption& o, double nominal, TKQWiaPropertyAttributes& a) {
  a.Flags = WIA_PROP_READ | (o.Settable ? WIA_PROP_WRITE : 0u);
  if (o.Constraint == TKQSaneOption::olRange) {
    a.Flags |= WIA_PROP_RANGE;
    a.Ints = {Rounded(o.Min), Rounded(nominal), Rounded(o.Max),
              Rounded(o.Quant == 0 ? 1 : o.Quant)};
  } else if (o.Constraint == TKQSaneOption::olWordList) {
    a.Flags |= WIA_PROP_LIST;
    a.Ints = {static_cast<int32_t>(o.Words.size()), Rounded(nominal)};
    for (double w : o.Words) a.Ints.push_back(Rounded(w));
  } else {
    a.Flags |= WIA_PROP_NONE;
  }
}

void ListAttributes(const std::vector<int32_t>& values, int32_t nominal,
                    TKQWiaPropertyAttributes& a) {
  a.Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
  a.Ints = {static_cast<int32_t>(values.size()), nominal};
  a.Ints.insert(a.Ints.end(), values.begin(), values.end());
}

// The sane option behind a number property of the item.
const char* OptionOf(uint32_t Id) {
  switch (Id) {
    case WIA_IPS_BRIGHTNESS:
      return "brightness";
    case WIA_IPS_CONTRAST:
      return "contrast";
    case WIA_IPS_THRESHOLD:
      return "threshold";
    default:
      return nullptr;
  }
}

struct SaneDevice {
  TKQWiaDeviceDesc desc;
  // What this connection set, put back whenever it takes the scanner.
  TKQSaneSettings settings;
  int32_t pages = 1;
  // Bits per channel given for colour before the channel count follows.
  int32_t pendingBits = 0;
  // Quarter turns counter-clockwise, as the published values count them.
  int32_t rotation = 0, orientation = 0;

  // The scanner with this connection's settings on it, null when it does
  // not open; held only as long as the caller keeps it.
  std::shared_ptr<TKQSaneHandle> Use() {
    auto h = KQSaneUseDevice(desc.ID);
    if (h) settings.Apply(*h);
    return h;
  }
};

// The mode the scanner is in and what it gives.
struct PixelState {
  int32_t bits = 8, channels = 1;
};

PixelState PixelsNow(TKQSaneHandle& h) {
  PixelState p;
  std::string mode;
  double depth = 8;
  const bool hasMode = h.GetText("mode", mode);
  const bool hasDepth = h.GetNumber("depth", depth);
  const TKQSaneModeKind k = hasMode ? KQSaneModeKind(mode) : kqsmOther;
  if (!hasMode || !hasDepth) {
    TKQSaneParameters params;
    if (h.Parameters(params)) {
      p.channels = params.Format == 0 ? 1 : 3;
      if (!hasDepth) depth = params.Depth;
    }
  }
  if (hasMode) p.channels = k == kqsmColour ? 3 : 1;
  p.bits = k == kqsmLineart ? 1 : static_cast<int32_t>(depth);
  return p;
}

// Puts a pixel layout on the scanner: colour, grey or black and white (line
// art when the scanner has it, else one-bit grey) at the depth asked.
bool SetPixels(SaneDevice& dev, TKQSaneHandle& h, int32_t bits, int32_t channels) {
  std::vector<TKQSaneOption> opts = h.Options();
  const TKQSaneOption* mode = FindOption(opts, "mode");
  auto pick = [&](TKQSaneModeKind k) -> std::string {
    if (mode)
      for (auto& s : mode->Strings)
        if (KQSaneModeKind(s) == k) return s;
    return {};
  };
  if (channels != 1 && channels != 3) return false;
  if (bits < 1 || (channels == 3 && bits == 1)) return false;
  std::string want;
  bool setDepth = true;
  if (channels == 3) {
    want = pick(kqsmColour);
  } else if (bits == 1 && !(want = pick(kqsmLineart)).empty()) {
    setDepth = false;
  } else {
    want = pick(kqsmGrey);
  }
  if (mode && want.empty()) return false;
  if (!want.empty() && !dev.settings.SetText(h, "mode", want)) return false;
  if (!setDepth) {
    dev.settings.Forget("depth");
    return true;
  }
  opts = h.Options();
  if (!FindOption(opts, "depth")) return PixelsNow(h).bits == bits;
  return dev.settings.SetNumber(h, "depth", bits);
}

// One scan source of a scanner.
class SaneImageItem final : public TKQWiaDeviceItem {
 public:
  SaneImageItem(std::shared_ptr<SaneDevice> dev, std::string source)
      : dev_(std::move(dev)), source_(std::move(source)) {}
  int32_t ItemType() override { return WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer; }
  bool ReadProperty(uint32_t Id, TKQWiaValue& Value) override {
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
      case WIA_IPS_ROTATION:
        Value = dev_->rotation;
        return true;
      case WIA_IPS_ORIENTATION:
        Value = dev_->orientation;
        return true;
      default:
        break;
    }
    auto h = dev_->Use();
    if (!h) return false;
    double v = 0;
    switch (Id) {
      case WIA_IPS_XRES:
      case WIA_IPS_YRES:
        if (!h->GetNumber("resolution", v)) return false;
        Value = Rounded(v);
        return true;
      case WIA_IPS_XPOS:
      case WIA_IPS_YPOS:
      case WIA_IPS_XEXTENT:
      case WIA_IPS_YEXTENT: {
        int32_t px = 0;
        if (!Geometry(*h, Id, px)) return false;
        Value = px;
        return true;
      }
      case WIA_IPA_DEPTH: {
        const PixelState p = PixelsNow(*h);
        Value = p.bits * p.channels;
        return true;
      }
      case WIA_IPA_CHANNELS_PER_PIXEL:
        Value = PixelsNow(*h).channels;
        return true;
      case WIA_IPA_BITS_PER_CHANNEL:
        Value = dev_->pendingBits ? dev_->pendingBits : PixelsNow(*h).bits;
        return true;
      default: {
        const char* name = OptionOf(Id);
        if (!name || !FindOption(h->Options(), name) || !h->GetNumber(name, v)) return false;
        Value = Rounded(v);
        return true;
      }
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
      default:
        break;
    }
    const auto* i = std::get_if<int32_t>(&Value);
    if (!i) return false;
    if (Id == WIA_IPS_ROTATION || Id == WIA_IPS_ORIENTATION) {
      if (*i < 0 || *i > 3) return false;
      (Id == WIA_IPS_ROTATION ? dev_->rotation : dev_->orientation) = *i;
      return true;
    }
    auto h = dev_->Use();
    if (!h) return false;
    switch (Id) {
      case WIA_IPS_XRES:
      case WIA_IPS_YRES:
        return dev_->settings.SetNumber(*h, "resolution", *i);
      case WIA_IPS_XPOS:
      case WIA_IPS_YPOS:
      case WIA_IPS_XEXTENT:
      case WIA_IPS_YEXTENT:
        return SetGeometry(*h, Id, *i);
      case WIA_IPA_DEPTH: {
        // Bits per pixel: one layout each.
        static const std::pair<int32_t, PixelState> layouts[] = {
            {1, {1, 1}}, {8, {8, 1}}, {16, {16, 1}}, {24, {8, 3}}, {48, {16, 3}}};
        for (auto& [bpp, p] : layouts)
          if (bpp == *i) {
            dev_->pendingBits = 0;
            return SetPixels(*dev_, *h, p.bits, p.channels);
          }
        return false;
      }
      case WIA_IPA_BITS_PER_CHANNEL: {
        const PixelState now = PixelsNow(*h);
        // One bit of colour has no layout: it waits for the channel count.
        if (now.channels == 3 && *i == 1) {
          dev_->pendingBits = 1;
          return true;
        }
        dev_->pendingBits = 0;
        return SetPixels(*dev_, *h, *i, now.channels);
      }
      case WIA_IPA_CHANNELS_PER_PIXEL: {
        const int32_t bits = dev_->pendingBits ? dev_->pendingBits : PixelsNow(*h).bits;
        const bool ok = SetPixels(*dev_, *h, bits, *i);
        if (ok) dev_->pendingBits = 0;
        return ok;
      }
      default: {
        const char* name = OptionOf(Id);
        return name && FindOption(h->Options(), name) && dev_->settings.SetNumber(*h, name, *i);
      }
    }
  }
  bool HasDataTransfer() override { return true; }

  // Scans pages while the feeder gives them (a multi-page medium with the
  // feeder selected, up to WIA_DPS_PAGES when that is not 0) and sends each
  // in the format asked for, turned as rotation and orientation say.
  int32_t GetBandedData(TKQWiaDataCallback& cb) override {
    auto use = dev_->Use();
    if (!use) return -1;
    TKQSaneHandle& h = *use;
    std::string source;
    h.GetText("source", source);
    const bool feeder = tymed_ == TYMED_MULTIPAGE_CALLBACK && KQSaneIsFeederSource(source);
    const int turnsCW = -(dev_->rotation + dev_->orientation);
    TKQSanePage page;
    TKQSaneParameters params;
    if (!KQSaneStartPage(h, page, params)) return -1;
    for (int32_t count = 1;; ++count) {
      if (!KQSaneReadPage(h, page, params)) {
        h.Cancel();
        return -1;
      }
      KQSaneTurnPage(page, turnsCW);
      const std::vector<uint8_t> bytes = Encode(page);
      if (bytes.empty()) return Stop(h, -1);
      WIA_DATA_CALLBACK_HEADER head{28, format_, static_cast<int32_t>(bytes.size()), count};
      if (cb.BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, 0, 0,
                                reinterpret_cast<const uint8_t*>(&head)) != WIA_S_OK)
        return Stop(h, WIA_S_FALSE);
      const auto total = static_cast<int64_t>(bytes.size());
      for (int64_t off = 0; off < total; off += kBandBytes) {
        const auto len = static_cast<int32_t>(std::min<int64_t>(kBandBytes, total - off));
        const auto percent = static_cast<int32_t>((off + len) * 100 / total);
        if (cb.BandedDataCallback(IT_MSG_DATA, 0, percent, static_cast<int32_t>(off), len, 0, 0,
                                  bytes.data() + off) != WIA_S_OK)
          return Stop(h, WIA_S_FALSE);
      }
      const bool more = feeder && (dev_->pages == 0 || count < dev_->pages) &&
                        (h.Cancel(), KQSaneStartPage(h, page, params));
      if (!more) break;
      if (cb.BandedDataCallback(IT_MSG_NEW_PAGE, 0, 100, 0, 0, 0, 0, nullptr) != WIA_S_OK)
        return Stop(h, WIA_S_FALSE);
    }
    h.Cancel();
    return cb.BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, 0, 0, nullptr) == WIA_S_OK
               ? WIA_S_OK
               : WIA_S_FALSE;
  }

  bool PropertyAttributes(uint32_t Id, TKQWiaPropertyAttributes& a) override {
    switch (Id) {
      case WIA_IPA_FORMAT:
        a.Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
        a.Guids = {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP, WiaImgFmt_JPEG};
        return true;
      case WIA_IPS_ROTATION:
        ListAttributes({0, 1, 2, 3}, dev_->rotation, a);
        return true;
      case WIA_IPS_ORIENTATION:
        ListAttributes({0, 1, 2, 3}, dev_->orientation, a);
        return true;
      default:
        break;
    }
    auto h = dev_->Use();
    if (!h) return false;
    const std::vector<TKQSaneOption> opts = h->Options();
    double nominal = 0;
    switch (Id) {
      case WIA_IPS_XRES:
      case WIA_IPS_YRES: {
        const TKQSaneOption* o = FindOption(opts, "resolution");
        if (!o || !h->GetNumber("resolution", nominal)) return false;
        ConstraintAttributes(*o, nominal, a);
        return true;
      }
      case WIA_IPA_DEPTH:
      case WIA_IPA_BITS_PER_CHANNEL:
      case WIA_IPA_CHANNELS_PER_PIXEL: {
        const PixelState now = PixelsNow(*h);
        std::vector<int32_t> bits, channels, depths;
        const TKQSaneOption* mode = FindOption(opts, "mode");
        const TKQSaneOption* depth = FindOption(opts, "depth");
        bool colour = now.channels == 3, grey = now.channels == 1, lineart = now.bits == 1;
        if (mode)
          for (auto& s : mode->Strings) {
            colour = colour || KQSaneModeKind(s) == kqsmColour;
            grey = grey || KQSaneModeKind(s) == kqsmGrey;
            lineart = lineart || KQSaneModeKind(s) == kqsmLineart;
          }
        std::vector<int32_t> deep = {now.bits};
        if (depth && depth->Constraint == TKQSaneOption::olWordList) {
          deep.clear();
          for (double d : depth->Words) deep.push_back(Rounded(d));
        }
        lineart = lineart || (grey && std::find(deep.begin(), deep.end(), 1) != deep.end());
        if (lineart) {
          bits.push_back(1);
          depths.push_back(1);
        }
        for (int32_t b : deep)
          if (b > 1) {
            bits.push_back(b);
            if (grey) depths.push_back(b);
          }
        if (colour)
          for (int32_t b : deep)
            if (b > 1) depths.push_back(3 * b);
        if (grey || lineart) channels.push_back(1);
        if (colour) channels.push_back(3);
        std::sort(depths.begin(), depths.end());
        if (Id == WIA_IPA_DEPTH) ListAttributes(depths, now.bits * now.channels, a);
        if (Id == WIA_IPA_BITS_PER_CHANNEL) ListAttributes(bits, now.bits, a);
        if (Id == WIA_IPA_CHANNELS_PER_PIXEL) ListAttributes(channels, now.channels, a);
        return true;
      }
      default: {
        const char* name = OptionOf(Id);
        const TKQSaneOption* o = name ? FindOption(opts, name) : nullptr;
        if (!o || !h->GetNumber(name, nominal)) return false;
        ConstraintAttributes(*o, nominal, a);
        return true;
      }
    }
  }

 private:
  // The scan area is kept in millimetres by the scanner and in pixels at the
  // current resolution here.
  static bool Corners(TKQSaneHandle& h, uint32_t Id, const char*& tl, const char*& br,
                      double& mmPerPixel) {
    double res = 0;
    if (!h.GetNumber("resolution", res) || res <= 0) return false;
    const bool x = Id == WIA_IPS_XPOS || Id == WIA_IPS_XEXTENT;
    tl = x ? "tl-x" : "tl-y";
    br = x ? "br-x" : "br-y";
    mmPerPixel = 25.4 / res;
    return true;
  }
  static bool Geometry(TKQSaneHandle& h, uint32_t Id, int32_t& px) {
    const char *tl, *br;
    double mmpp = 0, a = 0, b = 0;
    if (!Corners(h, Id, tl, br, mmpp) || !h.GetNumber(tl, a) || !h.GetNumber(br, b)) return false;
    const bool pos = Id == WIA_IPS_XPOS || Id == WIA_IPS_YPOS;
    px = Rounded((pos ? a : b - a) / mmpp);
    return true;
  }
  // A new position keeps the extent; a new extent keeps the position.
  bool SetGeometry(TKQSaneHandle& h, uint32_t Id, int32_t px) {
    const char *tl, *br;
    double mmpp = 0, a = 0, b = 0;
    if (px < 0 || !Corners(h, Id, tl, br, mmpp) || !h.GetNumber(tl, a) || !h.GetNumber(br, b))
      return false;
    TKQSaneSettings& s = dev_->settings;
    if (Id == WIA_IPS_XPOS || Id == WIA_IPS_YPOS) {
      const double extent = b - a;
      // Grow the far corner first so the near one never passes it.
      return s.SetNumber(h, br, px * mmpp + extent) && s.SetNumber(h, tl, px * mmpp);
    }
    // Both corners are kept: the settings put them back in the right order.
    return s.SetNumber(h, br, a + px * mmpp) && (s.Has(tl) || s.SetNumber(h, tl, a));
  }

  static int32_t Stop(TKQSaneHandle& h, int32_t rc) {
    h.Cancel();
    return rc;
  }
  // The page in the item's format: a DIB without file header, a bitmap
  // file, or a JPEG file.
  std::vector<uint8_t> Encode(const TKQSanePage& page) {
    if (format_ == WiaImgFmt_MEMORYBMP) return KQSanePageDIB(page, false);
    if (format_ == WiaImgFmt_BMP) return KQSanePageBMPFile(page, false);
    return KQSanePageJPEGFile(page, 90);
  }

  std::shared_ptr<SaneDevice> dev_;
  std::string source_;
  TKQWiaGuid format_ = WiaImgFmt_MEMORYBMP;
  int32_t tymed_ = TYMED_CALLBACK;
};

class SaneRootItem final : public TKQWiaDeviceItem {
 public:
  SaneRootItem(std::shared_ptr<SaneDevice> dev, const std::vector<TKQSaneOption>& options)
      : dev_(std::move(dev)) {
    const TKQSaneOption* src = FindOption(options, "source");
    if (src && src->Constraint == TKQSaneOption::olStringList && !src->Strings.empty())
      for (auto& s : src->Strings) children_.push_back(std::make_shared<SaneImageItem>(dev_, s));
    else
      children_.push_back(std::make_shared<SaneImageItem>(dev_, ""));
    if (src) sources_ = src->Strings;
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
      case WIA_DPS_PAGES:
        Value = dev_->pages;
        return true;
      default:
        break;
    }
    auto h = dev_->Use();
    if (!h) return false;
    switch (Id) {
      case WIA_DPS_DOCUMENT_HANDLING_SELECT: {
        std::string s;
        h->GetText("source", s);
        Value = KQSaneIsFeederSource(s) ? kFeeder : kFlatbed;
        return true;
      }
      case WIA_DPS_HORIZONTAL_BED_SIZE:
      case WIA_DPS_VERTICAL_BED_SIZE: {
        // The bed in thousandths of an inch, from the far corner's limit in mm.
        const std::vector<TKQSaneOption> opts = h->Options();
        const TKQSaneOption* o =
            FindOption(opts, Id == WIA_DPS_HORIZONTAL_BED_SIZE ? "br-x" : "br-y");
        if (!o || o->Constraint != TKQSaneOption::olRange) return false;
        Value = Rounded(o->Max / 25.4 * 1000);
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
    if (Id != WIA_DPS_DOCUMENT_HANDLING_SELECT) return false;
    auto h = dev_->Use();
    if (!h) return false;
    for (auto& s : sources_)
      if (KQSaneIsFeederSource(s) == ((*i & kFeeder) != 0))
        return dev_->settings.SetText(*h, "source", s);
    return false;
  }
  bool PropertyAttributes(uint32_t, TKQWiaPropertyAttributes&) override { return false; }

 protected:
  // The scanner's dialog; Scan takes the item of the source it chose.
  bool Dialog(int32_t, std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Chosen) override {
    TKQScannerDialogRequest r;
    r.DeviceName = dev_->desc.ID;
    r.Title = dev_->desc.Name;
    if (KQRunScannerDialog(r, dev_->settings) != kqsdScan) return false;
    std::string source;
    if (auto h = dev_->Use()) h->GetText("source", source);
    size_t k = 0;
    for (size_t i = 0; i < sources_.size() && i < children_.size(); ++i)
      if (sources_[i] == source) k = i;
    Chosen.push_back(children_[k]);
    return true;
  }

 private:
  std::shared_ptr<SaneDevice> dev_;
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> children_;
  std::vector<std::string> sources_;
};

int32_t DeviceType(const std::string& saneType) {
  if (saneType.find("camera") != std::string::npos) return 2 << 16;
  if (saneType.find("video") != std::string::npos) return 3 << 16;
  return 1 << 16;
}

std::vector<TKQWiaDeviceDesc> ScannerDescs() {
  std::vector<TKQWiaDeviceDesc> out;
  if (!G().scanners || !KQSaneLoad()) return out;
  const std::vector<TKQSaneDevice> devices = KQSaneDevices();
  std::map<std::string, int> models;
  for (auto& d : devices) ++models[d.Vendor + " " + d.Model];
  for (auto& d : devices) {
    TKQWiaDeviceDesc w;
    w.ID = d.Name;
    w.Name = d.Vendor + " " + d.Model;
    // Two scanners of one model: the device name tells them apart.
    if (models[w.Name] > 1) w.Name += " (" + d.Name + ")";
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
    // Opened only to read the scan sources: the connection holds nothing.
    auto h = dev->Use();
    if (!h) return nullptr;
    return std::make_shared<SaneRootItem>(dev, h->Options());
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
  Chosen.clear();
  const TKQWiaAcquireDialogHook hook = G().acquireHook;
  if (hook) return hook(Children(), Chosen);
  return Dialog(Flags, Chosen);
}

bool TKQWiaDeviceItem::Dialog(int32_t, std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Chosen) {
  const auto items = Children();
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
  const TKQWiaSelectHook hook = G().selectHook;
  if (hook) return hook(devices);
  if (devices.empty()) return {};
  std::vector<TKQDeviceChoice> choices;
  for (auto& d : devices) {
    const uint32_t kind = static_cast<uint32_t>(d.Type) >> 16;
    choices.push_back({d.Name, kind == 2 ? kqdkCamera : kind == 3 ? kqdkVideo : kqdkScanner});
  }
  const int i = KQRunDeviceListDialog(choices, 0);
  if (i < 0 || i >= static_cast<int>(devices.size())) return {};
  return devices[static_cast<size_t>(i)].ID;
}
