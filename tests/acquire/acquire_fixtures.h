#pragma once

// Small fixtures shared by the acquisition tests: a packed 24-bit DIB made
// from a pixel rule, an image-acquisition item whose properties live in a
// map, and a scanner source that feeds pages.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/sane_config.h"
#include "core/defs.h"
#include "platform/portable_devices.h"
#include "platform/sane_binding.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"
#include "platform/wia/wia_devices.h"
#include "platform/wia/wia_dialog_hooks.h"
#include "support/hook_scope.h"

namespace kqtest {

// A bottom-up packed 24-bit DIB (no file header) of W x H whose pixel (x, y)
// is Pixel(x, y); Dpi in the header when not 0.
inline std::vector<uint8_t> PackedDib24(int w, int h, const std::function<TRGB(int, int)>& Pixel,
                                        int Dpi = 0) {
  const int stride = (w * 3 + 3) / 4 * 4;
  std::vector<uint8_t> d(40 + static_cast<size_t>(stride) * h, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, static_cast<uint32_t>(w), 4);
  put(8, static_cast<uint32_t>(h), 4);
  put(12, 1, 2);
  put(14, 24, 2);
  const auto ppm = static_cast<uint32_t>(Dpi / 0.0254 + 0.5);
  put(24, ppm, 4);
  put(28, ppm, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = Pixel(x, y);
      uint8_t* q = &d[40 + static_cast<size_t>(h - 1 - y) * stride + x * 3];
      q[0] = p.b;
      q[1] = p.g;
      q[2] = p.r;
    }
  return d;
}

// An item whose properties and attributes the test sets.
class ScriptedWiaItem : public TKQWiaDeviceItem {
 public:
  explicit ScriptedWiaItem(int32_t type) : type_(type) {}
  int32_t ItemType() override { return type_; }
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> Children() override { return children; }
  bool ReadProperty(uint32_t Id, TKQWiaValue& Value) override {
    auto it = props.find(Id);
    if (it == props.end()) return false;
    Value = it->second;
    return true;
  }
  bool WriteProperty(uint32_t Id, const TKQWiaValue& Value) override {
    props[Id] = Value;
    return true;
  }
  bool PropertyAttributes(uint32_t Id, TKQWiaPropertyAttributes& a) override {
    auto it = attributes.find(Id);
    if (it == attributes.end()) return false;
    a = it->second;
    return true;
  }
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> children;
  std::map<uint32_t, TKQWiaValue> props;
  std::map<uint32_t, TKQWiaPropertyAttributes> attributes;

 private:
  int32_t type_;
};

// A scanner source that delivers Pages native transfers of w x h at the
// given resolutions, page k in the colour (40 k, 100, 200). Enabling it
// starts the run at once; without pages it asks to be closed.
class PageFeeder final : public TKQTwainSource {
 public:
  PageFeeder(int Pages, int w, int h, double DpiX, double DpiY) : pages_(Pages), w_(w), h_(h) {
    info_.XResolution = KQTW_DoubleToFix32(DpiX);
    info_.YResolution = KQTW_DoubleToFix32(DpiY);
    info_.ImageWidth = w;
    info_.ImageLength = h;
    info_.SamplesPerPixel = 3;
    info_.BitsPerPixel = 24;
    info_.PixelType = TWPT_RGB;
  }
  TW_IDENTITY Identity() override {
    TW_IDENTITY id{};
    KQTwainSetStr32(id.ProductName, "Page feeder");
    return id;
  }
  void RunUI() override {}
  TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                  TW_UINT16& CC) override {
    if (DAT == DAT_USERINTERFACE && (MSG == MSG_ENABLEDS || MSG == MSG_ENABLEDSUIONLY)) {
      auto* ui = static_cast<TW_USERINTERFACE*>(pData);
      Enabled = true;
      Parent = reinterpret_cast<HWND>(ui->hParent);
      pending_ = static_cast<TW_UINT16>(pages_);
      Notify(pages_ > 0 ? MSG_XFERREADY : MSG_CLOSEDSREQ);
      return TWRC_SUCCESS;
    }
    if (DAT == DAT_CAPABILITY) {
      CC = TWCC_CAPUNSUPPORTED;
      return TWRC_FAILURE;
    }
    if (DG == DG_IMAGE && DAT == DAT_IMAGEINFO) {
      *static_cast<TW_IMAGEINFO*>(pData) = info_;
      return TWRC_SUCCESS;
    }
    if (DG == DG_IMAGE && DAT == DAT_IMAGENATIVEXFER) {
      const auto k = static_cast<uint8_t>(40 * sent_++);
      std::vector<uint8_t> dib = kqtest::PackedDib24(w_, h_, [k](int, int) {
        return TRGB{200, 100, k};
      });
      TW_HANDLE h = GlobalAlloc(GMEM_MOVEABLE, dib.size());
      std::memcpy(GlobalLock(h), dib.data(), dib.size());
      GlobalUnlock(h);
      *static_cast<TW_HANDLE*>(pData) = h;
      return TWRC_XFERDONE;
    }
    return ControlEntry(DAT, MSG, pData, CC);
  }

 private:
  TW_IMAGEINFO info_{};
  int pages_, w_, h_;
  int sent_ = 0;
};

// The lines of the scanner log (CR LF ended), and its entries without their
// date and time.
inline std::vector<std::string> ReadLog(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

inline std::vector<std::string> Entries(const std::string& file) {
  std::vector<std::string> out;
  static const std::regex stamp(R"(^\S+ \S+ : )");
  for (auto& l : ReadLog(file)) out.push_back(std::regex_replace(l, stamp, ""));
  return out;
}

// Only the sources a test scripts: no scanners, devices, cameras or mounted
// folders of the machine. The scanner library, which reads its configuration
// once per process, is pointed at ConfigDir first.
inline void IsolateAcquisition(const std::string& ConfigDir) {
  std::ofstream(ConfigDir + "/dll.conf") << kKQTestSaneBackends;
  setenv("SANE_CONFIG_DIR", ConfigDir.c_str(), 1);
  KQSaneSetLibraryName("libsane.so.1");
  KQTwainClearRegisteredSources();
  KQTwainClearMessages();
  KQTwainSetScannersListed(false);
  KQWiaClearRegisteredDevices();
  KQWiaSetScannersListed(false);
  KQPDSetCamerasDetected(false);
  KQPDSetMountTable("");
  KQPDClearFolderDevices();
}

// The test backend's devices as a test begins with them: the options that no
// setting reaches, and the defaults of those that do (the backend keeps what
// the last user set from one opening to the next). test:0 shows the colour
// pattern, test:1 the grid.
inline void TestScannerBase(const std::string& Name, TKQSaneHandle& h, double Resolution) {
  if (Name != "test:0" && Name != "test:1") return;
  for (const char* off : {"hand-scanner", "read-limit", "three-pass"}) h.SetNumber(off, 0);
  h.SetText("source", "Flatbed");
  h.SetText("test-picture", Name == "test:0" ? "Color pattern" : "Grid");
  h.SetText("mode", "Gray");
  h.SetNumber("depth", 8);
  h.SetNumber("resolution", Resolution);
  h.SetNumber("tl-x", 0);
  h.SetNumber("tl-y", 0);
  h.SetNumber("br-x", 80);
  h.SetNumber("br-y", 100);
}

// The hooks of the test scanners while they are used: no hook answering the
// back ends' dialogs, and each device set as TestScannerBase says whenever it
// opens.
struct TTestScannerHooks {
  explicit TTestScannerHooks(double Resolution)
      : open{KQSaneSetOpenHook, [Resolution](const std::string& Name, TKQSaneHandle& h) {
               TestScannerBase(Name, h, Resolution);
             }} {}
  THookScope twainUI{KQTwainSetUIHook, nullptr};
  THookScope twainSelect{KQTwainSetSelectHook, nullptr};
  THookScope wiaSelect{KQWiaSetSelectHook, nullptr};
  THookScope wiaDialog{KQWiaSetAcquireDialogHook, nullptr};
  THookScope open;
};

// The scanner library's devices offered by both scanner back ends, with
// nothing else; Hooks holds their hooks for as long as the caller keeps it.
// False when the library does not load.
inline bool UseTestScanners(const std::string& ConfigDir, double Resolution,
                            std::optional<TTestScannerHooks>& Hooks) {
  IsolateAcquisition(ConfigDir);
  if (!KQSaneLoad()) return false;
  KQTwainSetScannersListed(true);
  KQWiaSetScannersListed(true);
  Hooks.emplace(Resolution);
  return true;
}

// The machine's sources again, without the scripted ones.
inline void RestoreAcquisition() {
  KQTwainClearRegisteredSources();
  KQTwainSetScannersListed(true);
  KQWiaClearRegisteredDevices();
  KQWiaSetScannersListed(true);
  KQPDClearFolderDevices();
  KQPDSetCamerasDetected(true);
  KQPDSetMountTable("/proc/self/mounts");
}

}  // namespace kqtest
