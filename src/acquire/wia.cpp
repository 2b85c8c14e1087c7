/*
 * Drives an imaging device through the KQWia layer: lists devices, connects to one, mirrors its
 * items in a tree, reads and writes properties and transfers pages. Property access, tree filling
 * and transfers connect to device 0 by themselves when nothing is connected. Transfer picks an
 * item, sets its format and starts a banded callback, which gathers the bytes of a page for
 * ReceivePage to decode and pass on. The methods share the tree under fRoot; connecting or
 * updating rebuilds it and ends the life of item pointers handed out earlier.
 */
#include "acquire/wia.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "acquire/acquire_params.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/defs.h"
#include "core/mask.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "io/pictrel_io.h"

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
    // The shape 8-4-4-4-12 in braces puts the dashes at 9, 14, 19 and 24 and the closing brace at
    // 37, hence at least 38 characters. The size is tested first so that the indexing stays in
    // range. Text that has the shape but does not parse is passed on as plain text.
    if (s->size() >= 38 && (*s)[0] == '{' && (*s)[9] == '-' && (*s)[14] == '-' && (*s)[19] == '-' &&
        (*s)[24] == '-' && (*s)[37] == '}') {
      TGUID g{};
      if (KQStringToGUID(*s, g)) return FromGUID(g);
    }
  }
  return v;
}

// A fraction is cut towards zero, so 2.9 gives 2; text that is no number and values of other types
// give 0.
int32_t AsInteger(const TKQVariant& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<int32_t>(*d);
  if (auto* s = std::get_if<std::string>(&v)) return KQStrToIntDefA(*s, 0);
  return 0;
}

constexpr char kTypeWords[][16] = {
    " Free",  " Image",   " File",     " Folder",       " Root",           " Analyze",
    " Audio", " Device",  " Deleted",  " Disconnected", " HPanorama",      " VPanorama",
    " Burst", " Storage", " Transfer", " Generated",    " HasAttachments", " Video"};

}  // namespace

// Bit n gives the type witImage + n, so flags of 0x4, with bit 2 set, give witImage + 2. Bit 31 is
// treated apart as witRemoved, and witMask is added when any bit of WiaItemTypeMask is set.
TKQWiaItemType KQWiaItemTypeFromFlags(int32_t Flags) {
  TKQWiaItemType t;
  const uint32_t f = static_cast<uint32_t>(Flags);
  for (int bit = 0; bit <= 17; ++bit)
    if (f & (1u << bit)) t.Include(static_cast<TKQWiaItemTypes>(witImage + bit));
  if (f & 0x80000000u) t.Include(witRemoved);
  if (f & WiaItemTypeMask) t.Include(witMask);
  return t;
}

TKQWia::TKQWia(TComponent* Owner) : fOwner(Owner) {
  const TKQWiaGuid* events[3] = {&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED,
                                 &WIA_EVENT_TREE_UPDATED};
  for (int i = 0; i < 3; ++i)
    fEventCallBack[i] =
        KQWiaRegisterEventCallback(*events[i], [this](const TKQWiaGuid& e) { OnEvent(e); });
}

TKQWia::~TKQWia() {
  // Each callback captured this, so one left registered would call into a destroyed object.
  for (int id : fEventCallBack) KQWiaUnregisterEventCallback(id);
}

// fLastEvent is set before the handler runs, and Transfer polls it to learn that the camera has
// reported a picture. Events of other kinds change nothing.
void TKQWia::OnEvent(const TKQWiaGuid& Event) {
  if (Event == WIA_EVENT_TREE_UPDATED)
    fLastEvent = kqeTreeUpdated;
  else if (Event == WIA_EVENT_ITEM_CREATED)
    fLastEvent = kqeItemCreated;
  else if (Event == WIA_EVENT_ITEM_DELETED)
    fLastEvent = kqeItemDeleted;
  else
    return;
  if (OnItemsTreeUpdated) OnItemsTreeUpdated(nullptr);
}

void TKQWia::FillDevicesInfo() {
  // The list is read once and kept while it has entries, so indices and the pointers from
  // DevicesInfo stay valid. An empty result is tried again on the next call.
  if (!fDevicesInfo.empty()) return;
  for (auto& d : KQWiaEnumDevices()) {
    auto info = std::make_unique<TKQWiaDeviceInfo>();
    info->Name = d.Name;
    info->ID = d.ID;
    // The kind sits in the upper 16 bits, shifted unsigned so that a set top bit does not spread.
    // A Type of 0x00020001 gives 2, a digital camera; 3 is streaming video, and any other kind
    // counts as a scanner.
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

// Connects without the announcement that ConnectTo makes. After a failure fRoot stays null, so
// callers still have to test it, and the next call tries again.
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
    // Stays valid after the move below, because only the ownership goes into Children and the item
    // keeps its address.
    TKQWiaItem* raw = item.get();
    parent->Children.push_back(std::move(item));
    if (flags & WiaItemTypeFolder) BuildTree(raw);
  }
}

// The old tree goes first, so a failed connection leaves none rather than the previous one. A new
// connection also sets fTakePicture by the kind of device, so a choice of the caller's own must be
// made after connecting.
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
  if (Announce) KQAnnounceAcquireApi(fOwner, kqaWIA);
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

// The old connection is gone before the dialog opens, so cancelling leaves none. The choice comes
// back as an ID, which is looked up in the cached device list.
bool TKQWia::ConnectToUsingDialog() {
  fRoot.reset();
  std::string id = KQWiaSelectDevice();
  if (id.empty()) return false;
  FillDevicesInfo();
  for (size_t i = 0; i < fDevicesInfo.size(); ++i)
    if (fDevicesInfo[i]->ID == id) return Connect(static_cast<int32_t>(i), true);
  return false;
}

// Item pointers from before the call, including those stored in tree nodes, are invalid
// afterwards; only the root keeps its address.
void TKQWia::UpdateItems() {
  if (!fRoot) return;
  fRoot->Children.clear();
  BuildTree(fRoot.get());
}

// Searches depth first for an image, going down only through folders. With Last each level is
// walked backwards: for a root folder with the pictures A and B the result is A, or B with Last.
// Null when there is no image or no connection.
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

// Asks the device item for its flags anew, as the ItemType stored in the tree dates from when the
// tree was built.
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
      // A deleted item is left out together with everything below it. The nodes get raw item
      // pointers, which hold only until the tree is next rebuilt.
      if (IsItemDeleted(c.get())) continue;
      add(Items.AddChild(node, text(c.get()), c.get()), c.get());
    }
  };
  add(Items.Add(text(fRoot.get()), fRoot.get()), fRoot.get());
}

// A null item stands for the default image item and not for the device, which is why
// GetDeviceProperty passes the root. An empty variant means that there was no item or the read
// failed.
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

// values is never null on return, but attrib is written only once the attributes have been read.
// Of range, list and flag, the first that applies fills values.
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
    // A list holds its count, the nominal value and then the choices, so two entries are not
    // choices. For 3, 100, 75, 100 the device states 3 but sent 2, and count becomes 2.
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
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and occupy 16. The 64-bit
  // type keeps the size check from overflowing.
  const int64_t rowBytes = (static_cast<int64_t>(w) * 3 + 3) / 4 * 4;
  // A short array would make the copy read past it.
  if (static_cast<int64_t>(bytes->size()) < rowBytes * h) return false;
  if (!destBitmap->Allocate(w, h, kq24RGB)) return false;
  // The data starts with the bottom row, so row y goes to scanline h - 1 - y; the padding is not
  // copied.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(destBitmap->Scanline(h - 1 - y), bytes->data() + rowBytes * y,
                static_cast<size_t>(w) * 3);
  return true;
}

// ---- acquisition dialog, deleting, transfers ---------------------------------------

bool TKQWia::ShowAcquireDialog(bool SystemDialog) {
  EnsureConnection();
  if (!fRoot || !fRoot->This) return false;
  // The tree is emptied because the chosen items will replace it; UpdateItems restores the full
  // one when the dialog gives no result.
  fRoot->Children.clear();
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> chosen;
  // 1: the device's common interface.
  if (!fRoot->This->DeviceDialog(SystemDialog ? 1 : 0, chosen)) {
    UpdateItems();
    return false;
  }
  for (auto& c : chosen) {
    if (!c) continue;
    auto item = std::make_unique<TKQWiaItem>();
    item->This = c;
    const int32_t flags = c->ItemType();
    item->ItemType = KQWiaItemTypeFromFlags(flags);
    if (flags & WiaItemTypeFolder) BuildTree(item.get());
    fRoot->Children.push_back(std::move(item));
  }
  return true;
}

void TKQWia::DeleteItem(TKQWiaItem* item) {
  if (item && item->This) item->This->Delete();
}

// Collects a page from a run of messages: a header marks it as waiting, data is appended, and a
// new-page or end message delivers it. WIA_S_FALSE is returned after a bad header, a page over the
// limit or a refusal by OnGetPage or OnProgress.
int32_t TWiaDataCallBack::BandedDataCallback(int32_t lMessage, int32_t, int32_t lPercentComplete,
                                             int32_t, int32_t lLength, int32_t, int32_t,
                                             const uint8_t* pbBuffer) {
  bool ok = true;
  switch (lMessage) {
    case IT_MSG_DATA_HEADER:
      // A header shorter than its record is not read.
      if (!pbBuffer || lLength < static_cast<int32_t>(sizeof header)) {
        ok = false;
        break;
      }
      std::memcpy(&header, pbBuffer, sizeof header);
      WaitingData = true;
      break;
    case IT_MSG_DATA:
      if (lLength <= 0 || !pbBuffer) break;
      // The page is gathered in memory: it must stay within the image limit.
      if (static_cast<int64_t>(datalen) + lLength >
          std::min<int64_t>(kKQMaxImageBytes, INT32_MAX)) {
        ok = false;
        break;
      }
      data.insert(data.end(), pbBuffer, pbBuffer + lLength);
      datalen += lLength;
      break;
    case IT_MSG_TERMINATION:
      ok = Deliver();
      break;
    case IT_MSG_NEW_PAGE:
      // Set here so that the page is delivered even if no header came; the end message delivers
      // only when a header arrived since the last delivery.
      WaitingData = true;
      ok = Deliver();
      break;
    default:
      break;
  }
  // After a failure && skips OnProgress, so the handler is not called for a message that was
  // already refused.
  if (OnProgress) return ok && OnProgress(lPercentComplete) ? WIA_S_OK : WIA_S_FALSE;
  return ok ? WIA_S_OK : WIA_S_FALSE;
}

// The handler gets a pointer into data, which is released right after, so it must copy what it
// wants to keep. Clearing WaitingData keeps a following end message from delivering an empty page.
bool TWiaDataCallBack::Deliver() {
  bool ok = true;
  if (WaitingData && OnGetPage) ok = OnGetPage(&header, data.data(), datalen);
  WaitingData = false;
  data.clear();
  data.shrink_to_fit();
  datalen = 0;
  return ok;
}

namespace {

// What a page passes on to a parameter object: all of a JPEG page's
// parameters, the size, depth and resolution of a bitmap page.
void CopyPageParams(TIOParamsVals& from, TIOParamsVals& to, bool full) {
  if (full) {
    to.Assign(from);
    return;
  }
  to.SetDpiX(from.DpiX());
  to.SetDpiY(from.DpiY());
  to.SetBitsPerSample(from.BitsPerSample());
  to.SetSamplesPerPixel(from.SamplesPerPixel());
  to.SetWidth(from.Width());
  to.SetHeight(from.Height());
}

std::string WithExtension(const std::string& name, const char* ext) {
  // Only a dot after the last slash starts an extension: with ".bmp", "scan.d/page" becomes
  // "scan.d/page.bmp" and "page.tif" becomes "page.bmp".
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? name.substr(0, dot) : name) + ext;
}

}  // namespace

bool TKQWia::ReceivePage(const WIA_DATA_CALLBACK_HEADER* header, const uint8_t* data,
                         int32_t datalen) {
  TKQMemStream stream(data, data ? datalen : 0);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  const TKQWiaGuid format = header ? header->guidFormatID : TKQWiaGuid{};
  bool jpeg = false;
  TKQBitmap scratch;
  // Without ProcessingBitmap the page lands in scratch, which ends with this call, so an OnGetPage
  // handler must copy the pixels it wants to keep.
  TKQBitmap* bitmap = ProcessingBitmap ? ProcessingBitmap : &scratch;
  try {
    if (format == WiaImgFmt_MEMORYBMP || format == WiaImgFmt_BMP) {
      std::unique_ptr<TKQMask> alpha;
      const bool raw = format == WiaImgFmt_MEMORYBMP;
      KQDecodeBMP(stream, bitmap, raw ? stream.Size() : 0, params, progress, false, raw, alpha,
                  false);
      // Reached only when decoding did not throw. The field also decides the file extension below
      // and the format that the next Transfer asks for.
      fTransferFormat = raw ? kqtfRawBitmap : kqtfBitmap;
    } else if (format == WiaImgFmt_JPEG) {
      KQDecodeJPEG(stream, bitmap, params, progress, TKQJpegDecodeOptions{});
      fTransferFormat = kqtfJpeg;
      jpeg = true;
    }
  } catch (...) {
    // A page the readers cannot take leaves whatever they produced.
  }
  if (!fSaveTransferBufferAs.empty()) {
    const char* ext = fTransferFormat == kqtfBitmap ? ".bmp"
                      : fTransferFormat == kqtfJpeg ? ".jpg"
                                                    : ".raw";
    TMemoryStream copy;
    if (data && datalen > 0) copy.WriteBuffer(data, static_cast<int64_t>(datalen));
    bool failed = false;
    KQCommitSavedFile(copy, WithExtension(fSaveTransferBufferAs, ext), failed);
  }
  if (OnGetPage) {
    TObject* io = nullptr;
    OnGetPage(bitmap, io, params.DpiX(), params.DpiY());
    if (auto* target = dynamic_cast<TIOParamsVals*>(io)) CopyPageParams(params, *target, jpeg);
  }
  ProcessingInfo = TKQWProcessingInfo{params.DpiX(), params.DpiY()};
  if (auto* owner = dynamic_cast<TPictrelIO*>(fOwner))
    CopyPageParams(params, owner->Params(), jpeg);
  return true;
}

bool TKQWia::Transfer(TKQWiaItem* item, bool MultiPage) {
  EnsureConnection();
  if (!item) item = DefaultItem();
  if (!item && !(fTakePicture && fRoot)) return false;
  // When several pages are wanted, the multi-page mode is tried first, and a device that refuses
  // it gets the single-page mode instead.
  if (!MultiPage || !SetItemProperty(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, item))
    SetItemProperty(WIA_IPA_TYMED, TYMED_CALLBACK, item);
  // The shared pointer keeps the device item alive when UpdateItems below destroys the tree item;
  // item itself must not be used after that.
  std::shared_ptr<TKQWiaDeviceItem> target = item ? item->This : nullptr;
  const TKQWiaDeviceInfo* info = DevicesInfo(fCurrentIndex);
  const bool camera = info && info->DeviceType == kqwDigitalCamera;
  if (fTakePicture && fRoot && fRoot->This) {
    std::shared_ptr<TKQWiaDeviceItem> made;
    // Cleared before the command, so that an event arriving while the command runs still counts in
    // the loop below.
    fLastEvent = kqeNone;
    fRoot->This->DeviceCommand(WIA_CMD_TAKE_PICTURE, made);
    if (camera) {
      // The camera reports the new picture with an event; wait for it a while.
      for (int i = 0; i < 50; ++i) {
        // Polled up to 50 times with pauses of 100 ms, about 5 seconds plus the time of the
        // commands. Running out of time is no error: the tree is rebuilt and searched all the
        // same.
        fRoot->This->DeviceCommand(WIA_CMD_SYNCHRONIZE, made);
        if (fLastEvent != kqeNone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      UpdateItems();
      if (TKQWiaItem* newest = DefaultItem(true)) target = newest->This;
    }
    // An item returned by the command outranks both the one passed in and the newest picture in
    // the tree.
    if (made) target = made;
  }
  if (!target) return false;
  const TKQWiaGuid fmt = fTransferFormat == kqtfJpeg ? WiaImgFmt_JPEG : WiaImgFmt_MEMORYBMP;
  target->WriteProperty(WIA_IPA_FORMAT, FromCaller(KQGUIDToString(ToGUID(fmt))));
  if (!target->HasDataTransfer()) return false;
  TWiaDataCallBack callback;
  callback.OnGetPage = [this](const WIA_DATA_CALLBACK_HEADER* h, const uint8_t* d, int32_t n) {
    return ReceivePage(h, d, n);
  };
  callback.OnProgress = OnProgress;
  const int32_t rc = target->GetBandedData(callback);
  if (fTakePicture && fDeleteTakenPicture && camera) target->Delete();
  return rc == WIA_S_OK;
}
