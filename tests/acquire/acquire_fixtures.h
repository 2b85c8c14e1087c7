#pragma once

// Small fixtures shared by the acquisition tests: a packed 24-bit DIB made
// from a pixel rule, and an image-acquisition item whose properties live in
// a map.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/defs.h"
#include "platform/wia/wia_devices.h"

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

}  // namespace kqtest
