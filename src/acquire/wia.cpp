#include "acquire/wia.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/bitmap.h"
#include "core/text_routines.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TGUID ToGUID(const TKQWiaGuid& g) {
  TGUID out;
  out.D1 = g.D1;
  out.D2 = g.D2;
  out.D3 = g.D3;
  std::memcpy(out.D4, g.D4, sizeof out.D4);
  return out;
}

TKQWiaGuid FromGUID(const TGUID& g) {
  TKQWiaGuid out;
  out.D1 = g.D1;
  out.D2 = g.D2;
  out.D3 = g.D3;
  std::memcpy(out.D4, g.D4, sizeof out.D4);
  return out;
}

static_assert(sizeof(TKQWiaGuid) == sizeof(TGUID));

// Class identifiers reach callers as braced text.
TKQVariant ToCaller(TKQWiaValue v) {
  if (auto* g = std::get_if<TKQWiaGuid>(&v)) return KQGUIDToString(ToGUID(*g));
  return v;
}

// A text shaped like a braced class identifier is written as one.
TKQWiaValue FromCaller(const TKQVariant& v) {
  if (auto* s = std::get_if<std::string>(&v)) {
    if (s->size() >= 38 && (*s)[0] == '{' && (*s)[9] == '-' && (*s)[14] == '-' && (*s)[19] == '-' &&
        (*s)[24] == '-' && (*s)[37] == '}') {
      TGUID g{};
      if (KQStringToGUID(*s, g)) return FromGUID(g);
    }
  }
  return v;
}

int32_t AsInteger(const TKQVariant& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<int32_t>(*d);
  if (auto* s = std::get_if<std::string>(&v)) return KQStrToIntDefA(*s, 0);
  return 0;
}

const char* kTypeWords[] = {" Free",      " Image",          " File",   " Folder",  " Root",
                            " Analyze",   " Audio",          " Device", " Deleted", " Disconnected",
                            " HPanorama", " VPanorama",      " Burst",  " Storage", " Transfer",
                            " Generated", " HasAttachments", " Video"};

}  // namespace

TKQWiaItemType KQWiaItemTypeFromFlags(int32_t Flags) {
  TKQWiaItemType t;
  const uint32_t f = static_cast<uint32_t>(Flags);
  for (int bit = 0; bit <= 17; ++bit)
    if (f & (1u << bit)) t.Include(static_cast<TKQWiaItemTypes>(witImage + bit));
  if (f & 0x80000000u) t.Include(witRemoved);
  if (f & WiaItemTypeMask) t.Include(witMask);
  return t;
}

TKQWia::TKQWia(TComponent* Owner) : fOwner(Owner) {}

TKQWia::~TKQWia() = default;

void TKQWia::FillDevicesInfo() {
  if (!fDevicesInfo.empty()) return;
  for (auto& d : KQWiaEnumDevices()) {
    auto info = std::make_unique<TKQWiaDeviceInfo>();
    info->Name = d.Name;
    info->ID = d.ID;
    int32_t kind = static_cast<int32_t>(static_cast<uint32_t>(d.Type) >> 16);
    info->DeviceType = kind == 2 ? kqwDigitalCamera : kind == 3 ? kqwStreamingVideo : kqwScanner;
    info->DriverVersion = d.DriverVersion;
    info->PortName = d.PortName;
    info->ServerName = d.ServerName;
    info->Vendor = d.Vendor;
    fDevicesInfo.push_back(std::move(info));
  }
}

TKQWiaDeviceInfo* TKQWia::DevicesInfo(int32_t Index) {
  FillDevicesInfo();
  if (Index < 0 || Index >= static_cast<int32_t>(fDevicesInfo.size())) return nullptr;
  return fDevicesInfo[Index].get();
}

int32_t TKQWia::DevicesInfoCount() {
  EnsureConnection();
  FillDevicesInfo();
  return static_cast<int32_t>(fDevicesInfo.size());
}

int32_t TKQWia::SourceNameToIndex(const std::string& sName) {
  FillDevicesInfo();
  for (size_t i = 0; i < fDevicesInfo.size(); ++i)
    if (Upper(fDevicesInfo[i]->Name) == Upper(sName)) return static_cast<int32_t>(i);
  return -1;
}

void TKQWia::EnsureConnection() {
  if (!fRoot) Connect(0, false);
}

void TKQWia::BuildTree(TKQWiaItem* parent) {
  for (auto& c : parent->This->Children()) {
    if (!c) continue;
    auto item = std::make_unique<TKQWiaItem>();
    item->This = c;
    int32_t flags = c->ItemType();
    item->ItemType = KQWiaItemTypeFromFlags(flags);
    TKQWiaItem* raw = item.get();
    parent->Children.push_back(std::move(item));
    if (flags & WiaItemTypeFolder) BuildTree(raw);
  }
}

bool TKQWia::Connect(int32_t Idx, bool Announce) {
  fRoot.reset();
  fCurrentIndex = Idx;
  TKQWiaDeviceInfo* info = DevicesInfo(Idx);
  if (!info) return false;
  auto root = std::make_unique<TKQWiaItem>();
  root->This = KQWiaCreateDevice(info->ID);
  if (!root->This) return false;
  fTakePicture = info->DeviceType != kqwDigitalCamera;
  root->ItemType = KQWiaItemTypeFromFlags(root->This->ItemType());
  fRoot = std::move(root);
  BuildTree(fRoot.get());
  // The owner's acquisition front learns of an announced choice once it exists.
  (void)Announce;
  return true;
}

bool TKQWia::ConnectTo(int32_t Idx) {
  return Connect(Idx, true);
}

bool TKQWia::ConnectTo(const std::string& sName) {
  if (sName.empty()) return false;
  int32_t n = DevicesInfoCount();
  for (int32_t i = 0; i < n; ++i)
    if (Upper(fDevicesInfo[i]->Name) == Upper(sName)) return Connect(i, true);
  return false;
}

bool TKQWia::ConnectToUsingDialog() {
  fRoot.reset();
  std::string id = KQWiaSelectDevice();
  if (id.empty()) return false;
  FillDevicesInfo();
  for (size_t i = 0; i < fDevicesInfo.size(); ++i)
    if (fDevicesInfo[i]->ID == id) return Connect(static_cast<int32_t>(i), true);
  return false;
}

void TKQWia::UpdateItems() {
  if (!fRoot) return;
  fRoot->Children.clear();
  BuildTree(fRoot.get());
}

TKQWiaItem* TKQWia::DefaultItem(bool Last) {
  std::function<TKQWiaItem*(TKQWiaItem*)> search = [&](TKQWiaItem* it) -> TKQWiaItem* {
    if (it->ItemType.Contains(witImage)) return it;
    if (!it->ItemType.Contains(witFolder)) return nullptr;
    const size_t n = it->Children.size();
    for (size_t k = 0; k < n; ++k) {
      TKQWiaItem* c = it->Children[Last ? n - 1 - k : k].get();
      if (TKQWiaItem* found = search(c)) return found;
    }
    return nullptr;
  };
  return fRoot ? search(fRoot.get()) : nullptr;
}

bool TKQWia::IsItemDeleted(TKQWiaItem* item) {
  if (!item || !item->This) return false;
  return KQWiaItemTypeFromFlags(item->This->ItemType()).Contains(witDeleted);
}

void TKQWia::FillTreeView(TKQWiaTreeNodes& Items, bool IncludeDescription) {
  EnsureConnection();
  if (!fRoot) return;
  auto text = [&](TKQWiaItem* it) {
    TKQVariant v = GetItemProperty(WIA_IPA_ITEM_NAME, it);
    std::string s;
    if (auto* p = std::get_if<std::string>(&v)) s = *p;
    if (IncludeDescription) {
      s += " ( ";
      for (int e = witFree; e <= witVideo; ++e)
        if (it->ItemType.Contains(static_cast<TKQWiaItemTypes>(e))) s += kTypeWords[e];
      if (it->ItemType.Contains(witRemoved)) s += " Removed";
      s += " )";
    }
    return s;
  };
  std::function<void(void*, TKQWiaItem*)> add = [&](void* node, TKQWiaItem* parent) {
    for (auto& c : parent->Children) {
      if (IsItemDeleted(c.get())) continue;
      add(Items.AddChild(node, text(c.get()), c.get()), c.get());
    }
  };
  add(Items.Add(text(fRoot.get()), fRoot.get()), fRoot.get());
}

TKQVariant TKQWia::GetItemProperty(uint32_t PropId, TKQWiaItem* item) {
  EnsureConnection();
  if (!item) item = DefaultItem();
  if (!item || !item->This) return {};
  TKQWiaValue v;
  if (!item->This->ReadProperty(PropId, v)) return {};
  return ToCaller(std::move(v));
}

bool TKQWia::SetItemPropertyVariant(uint32_t PropId, const TKQVariant& val, TKQWiaItem* item) {
  EnsureConnection();
  if (!item) item = DefaultItem();
  if (!item || !item->This) return false;
  return item->This->WriteProperty(PropId, FromCaller(val));
}

bool TKQWia::SetItemProperty(uint32_t PropId, int32_t val, TKQWiaItem* item) {
  return SetItemPropertyVariant(PropId, val, item);
}

TKQVariant TKQWia::GetDeviceProperty(uint32_t PropId) {
  EnsureConnection();
  return fRoot ? GetItemProperty(PropId, fRoot.get()) : TKQVariant{};
}

bool TKQWia::SetDeviceProperty(uint32_t PropId, int32_t val) {
  EnsureConnection();
  return fRoot && fRoot->This && fRoot->This->WriteProperty(PropId, val);
}

bool TKQWia::SetDevicePropertyVariant(uint32_t PropId, const TKQVariant& val) {
  return SetDeviceProperty(PropId, AsInteger(val));
}

void TKQWia::GetItemPropertyAttrib(uint32_t PropId, TKQWiaItem* item, TKQWiaAttrib& attrib,
                                   std::unique_ptr<TKQWiaValues>& values) {
  values = std::make_unique<TKQWiaValues>();
  EnsureConnection();
  if (!item) item = DefaultItem();
  if (!item || !item->This) return;
  TKQWiaPropertyAttributes a;
  if (!item->This->PropertyAttributes(PropId, a)) return;
  const std::pair<uint32_t, TKQWiaAttribs> flags[] = {{WIA_PROP_READ, kqwaRead},
                                                      {WIA_PROP_WRITE, kqwaWrite},
                                                      {WIA_PROP_SYNC_REQUIRED, kqwaSyncRequired},
                                                      {WIA_PROP_NONE, kqwaNone},
                                                      {WIA_PROP_RANGE, kqwaRange},
                                                      {WIA_PROP_LIST, kqwaList},
                                                      {WIA_PROP_FLAG, kqwaFlag},
                                                      {WIA_PROP_CACHEABLE, kqwaCacheable}};
  attrib = TKQWiaAttrib{};
  for (auto& [f, e] : flags)
    if (a.Flags & f) attrib.Include(e);
  const auto& v = a.Ints;
  TKQWiaValues& out = *values;
  if ((a.Flags & WIA_PROP_RANGE) && !v.empty()) {
    out.min = v[0];
    if (v.size() > 1) out.normal = v[1];
    if (v.size() > 2) out.max = v[2];
    if (v.size() > 3) out.step = v[3];
  } else if ((a.Flags & WIA_PROP_LIST) && !v.empty()) {
    // The count a device states is bounded by the values it sent.
    int32_t stated = v[0];
    int32_t avail = static_cast<int32_t>(v.size()) - 2;
    out.count = std::max(0, std::min(stated, std::max(0, avail)));
    if (v.size() > 1) out.normal = v[1];
    for (int32_t k = 0; k < out.count; ++k) out.fValues.push_back(v[2 + k]);
  } else if ((a.Flags & WIA_PROP_LIST) && !a.Guids.empty()) {
    out.count = static_cast<int32_t>(a.Guids.size());
    out.normal = int32_t{0};
    for (auto& g : a.Guids) out.fValues.push_back(KQGUIDToString(ToGUID(g)));
  } else if ((a.Flags & WIA_PROP_FLAG) && !v.empty()) {
    out.normal = v[0];
  }
}

bool TKQWia::GetItemThumbnail(TKQWiaItem* item, TKQBitmap* destBitmap) {
  if (!destBitmap) return false;
  TKQVariant data = GetItemProperty(WIA_IPC_THUMBNAIL, item);
  int32_t w = AsInteger(GetItemProperty(WIA_IPC_THUMB_WIDTH, item));
  int32_t h = AsInteger(GetItemProperty(WIA_IPC_THUMB_HEIGHT, item));
  auto* bytes = std::get_if<std::vector<uint8_t>>(&data);
  if (!bytes || w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  const int64_t rowBytes = (static_cast<int64_t>(w) * 3 + 3) / 4 * 4;
  // A short array would make the copy read past it.
  if (static_cast<int64_t>(bytes->size()) < rowBytes * h) return false;
  if (!destBitmap->Allocate(w, h, kq24RGB)) return false;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(destBitmap->Scanline(h - 1 - y), bytes->data() + rowBytes * y,
                static_cast<size_t>(w) * 3);
  return true;
}
