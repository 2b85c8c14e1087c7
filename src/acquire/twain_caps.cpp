/*
 * Exchanges settings with a TWAIN source: capability containers become typed lists and plain
 * values, and changed values go back to the source. KQTW_GetSourceCaps opens its own connection,
 * optionally runs KQTW_SetCapabilities first, then fills the caller's caps through ReadCaps and
 * closes whatever it opened. KQTW_SetCapabilities works on a connection that is already open and
 * also settles the transfer mode. Reading and writing share the change flags of the lists, which
 * decide what is sent, and the pgrec record, which carries the connection state. The units are put
 * in inches before resolutions and frames pass in either direction.
 */
#include "acquire/twain_caps.h"

#include <cmath>
#include <functional>
#include <utility>

#include "acquire/twain_log.h"
#include "core/settings.h"
#include "platform/twain/source_manager.h"

// ---- container readers ---------------------------------------------------------

bool KQTW_OneValueItem(const TW_CAPABILITY& Cap, TW_UINT32& Item) {
  TKQTwainContainer c;
  // Item is written only on success, so callers can preset it. The container is read with 4-byte
  // items whatever the real type is, and callers mask off the half they need.
  if (Cap.ConType != TWON_ONEVALUE || !KQTwainReadContainer(Cap, 4, c) || c.Items.empty())
    return false;
  Item = c.Items[0];
  return true;
}

namespace {

// Fills a list from a container whose items are ItemBytes wide; Convert turns
// an item into the list's type.
template <typename List, typename Convert>
bool ContainerToList(const TW_CAPABILITY& Cap, int ItemBytes, List* list, bool emptyEnumOk,
                     Convert convert) {
  // The list is emptied before the container is read, so a failed read leaves it empty and not
  // with the values of an earlier source.
  list->Clear();
  TKQTwainContainer c;
  if (!KQTwainReadContainer(Cap, ItemBytes, c)) return false;
  switch (c.ConType) {
    case TWON_ARRAY:
      // An array has no current value, so only the items are filled in.
      for (TW_UINT32 item : c.Items) list->Add(convert(item));
      return true;
    case TWON_ENUMERATION:
      // An enumeration without items counts as a successful read for integer lists and as a
      // failure for double lists.
      if (c.Items.empty()) return emptyEnumOk;
      for (TW_UINT32 item : c.Items) list->Add(convert(item));
      // An index outside the list leaves the current value as cleared.
      if (c.CurrentIndex < c.Items.size()) list->SetCurrentValue(convert(c.Items[c.CurrentIndex]));
      return true;
    case TWON_ONEVALUE:
      // A single value becomes a list of one item that is also the current one, so callers need no
      // special case for it.
      list->Add(convert(c.Items[0]));
      list->SetCurrentValue(convert(c.Items[0]));
      return true;
    case TWON_RANGE:
      // A range adds no items. Its five values are minimum, maximum, step, default and current;
      // the default, Items[3], is skipped. A range of 75 to 600 in steps of 25, now at 300, gives
      // those three limits and the current value 300.
      list->SetRangeMin(convert(c.Items[0]));
      list->SetRangeMax(convert(c.Items[1]));
      list->SetRangeStep(convert(c.Items[2]));
      list->SetCurrentValue(convert(c.Items[4]));
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads 16.16 fixed-point items as doubles. Only a resolution given as a single value takes the
// separate path below; a negative number elsewhere, such as a brightness of -100, is kept as it
// is.
bool KQTW_ContainerToDoubleList(const TW_CAPABILITY& Cap, TW_UINT16 CapId, TKQDoubleList* List) {
  const bool resolution = CapId == ICAP_XRESOLUTION || CapId == ICAP_YRESOLUTION;
  auto convert = [](TW_UINT32 item) { return KQTW_Fix32ToDouble(KQTwainItemFix32(item)); };
  if (Cap.ConType == TWON_ONEVALUE && resolution) {
    // A source that cannot tell its resolution says -1: assume the usual 300.
    List->Clear();
    TW_UINT32 item = 0;
    if (!KQTW_OneValueItem(Cap, item)) return false;
    double v = convert(item);
    // This catches any negative value, not just -1, and the 300 becomes both the one item and the
    // current value.
    if (v < 0) v = 300;
    List->Add(v);
    List->SetCurrentValue(v);
    return true;
  }
  return ContainerToList(Cap, 4, List, false, convert);
}

// Values come out unsigned: an item of 0xFFFF is stored as 65535, not -1.
bool KQTW_ContainerToIntegerList(const TW_CAPABILITY& Cap, TKQIntegerList* List) {
  // One values and ranges hold 32-bit items whose low half is the value.
  const int bytes = Cap.ConType == TWON_ENUMERATION || Cap.ConType == TWON_ARRAY ? 2 : 4;
  // The mask drops whatever stands in the upper half of a 4-byte item: 0x00050002 gives 2.
  return ContainerToList(Cap, bytes, List, true,
                         [](TW_UINT32 item) { return static_cast<int32_t>(item & 0xffff); });
}

// ---- reading from the source ---------------------------------------------------------

bool GetCapability(pgrec g, TW_UINT16 CapId, TW_CAPABILITY& Cap) {
  KQTW_Log("GetCapability : " + KQTW_HexWord(CapId));
  // TWON_DONTCARE16 leaves the choice of container to the source, so readers must look at ConType
  // afterwards. On success the caller owns hContainer and has to free it; ReadCap does that for
  // the code here.
  Cap = TW_CAPABILITY{CapId, TWON_DONTCARE16, nullptr};
  if (KQTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &Cap)) {
    KQTW_Log("  GetCapability : Ok");
    return true;
  }
  KQTW_Log("  GetCapability : FAILED!");
  if (Cap.hContainer) GlobalFree(Cap.hContainer);
  // The handle is cleared after freeing because the destructor of ReadCap looks at it on failure
  // too and would otherwise free it a second time.
  Cap.hContainer = nullptr;
  return false;
}

namespace {

// The container of a capability, freed when this goes.
class ReadCap {
 public:
  ReadCap(pgrec g, TW_UINT16 id) : ok_(GetCapability(g, id, cap_)) {}
  ~ReadCap() {
    if (cap_.hContainer) GlobalFree(cap_.hContainer);
  }
  // A copy would hold the same handle and free it twice.
  ReadCap(const ReadCap&) = delete;
  ReadCap& operator=(const ReadCap&) = delete;
  bool Ok() const { return ok_; }
  const TW_CAPABILITY& Cap() const { return cap_; }

 private:
  // cap_ has to stay declared before ok_. Members are initialised in this order, and the
  // initialiser of ok_ fills cap_; the other way round, cap_ would be reset after the read and its
  // container lost.
  TW_CAPABILITY cap_{};
  bool ok_;
};

// The base of the single-value readers below. It fails both when the source refuses the capability
// and when it answers with something other than a one-value container.
bool OneItem(pgrec g, TW_UINT16 CapId, TW_UINT32& item) {
  ReadCap r(g, CapId);
  return r.Ok() && KQTW_OneValueItem(r.Cap(), item);
}

}  // namespace

// Value keeps its old content on failure, as in the other readers of this group. Only the low 16
// bits are tested, as a TWAIN boolean is 16 bits wide.
bool GetOneBoolCapability(pgrec g, TW_UINT16 CapId, bool& Value) {
  TW_UINT32 item = 0;
  if (!OneItem(g, CapId, item)) return false;
  Value = (item & 0xffff) != 0;
  return true;
}

bool GetOneUINT16Capability(pgrec g, TW_UINT16 CapId, uint16_t& Value) {
  TW_UINT32 item = 0;
  if (!OneItem(g, CapId, item)) return false;
  Value = static_cast<uint16_t>(item & 0xffff);
  return true;
}

bool GetOneINT16Capability(pgrec g, TW_UINT16 CapId, int16_t& Value) {
  TW_UINT32 item = 0;
  if (!OneItem(g, CapId, item)) return false;
  // The step through uint16_t restores the sign: 0xFFFF becomes -1 and not 65535.
  Value = static_cast<int16_t>(static_cast<uint16_t>(item & 0xffff));
  return true;
}

bool GetOneINT32Capability(pgrec g, TW_UINT16 CapId, int32_t& Value) {
  TW_UINT32 item = 0;
  if (!OneItem(g, CapId, item)) return false;
  Value = static_cast<int32_t>(item);
  return true;
}

bool GetOneFIX32asDouble(pgrec g, TW_UINT16 CapId, double& Value) {
  KQTW_Log("GetOnFIX32asDouble");
  TW_UINT32 item = 0;
  if (!OneItem(g, CapId, item)) {
    KQTW_Log("  GetOneFIX32asDouble : FAILED!");
    return false;
  }
  // The 32-bit item holds the whole part and the fraction as two 16-bit halves, so it is unpacked
  // into a TW_FIX32 before the conversion.
  Value = KQTW_Fix32ToDouble(KQTwainItemFix32(item));
  KQTW_Log("  GetOneFIX32asDouble : ok");
  return true;
}

bool GetStringCapability(pgrec g, TW_UINT16 CapId, std::string& Value) {
  ReadCap r(g, CapId);
  return r.Ok() && KQTwainReadContainerText(r.Cap(), Value);
}

namespace {

// A routine's result line: "  Name : ok" (or "Ok") or "  Name : FAILED!".
bool Outcome(const char* who, bool ok, const char* okText = "ok") {
  // Hands ok back unchanged, so a routine can log its result and return it in one statement.
  KQTW_Log(std::string("  ") + who + " : " + (ok ? okText : "FAILED!"));
  return ok;
}

}  // namespace

// The parameter order of this reader and the next must stay as it is: ReadList takes them as
// function pointers.
bool GetFix32asDouble(pgrec g, TW_UINT16 CapId, TKQDoubleList* List) {
  KQTW_Log("GetFix32asDouble");
  ReadCap r(g, CapId);
  return Outcome("GetFix32asDouble", r.Ok() && KQTW_ContainerToDoubleList(r.Cap(), CapId, List));
}

bool GetUINT16asInteger(pgrec g, TW_UINT16 CapId, TKQIntegerList* List) {
  KQTW_Log("GetUINT16asInteger");
  ReadCap r(g, CapId);
  return Outcome("GetUINT16asInteger", r.Ok() && KQTW_ContainerToIntegerList(r.Cap(), List));
}

// The frame comes in the units the source is set to, which is why the callers here switch it to
// inches first. The four outputs are untouched on failure.
bool GetAcquireFrame(pgrec g, double& Left, double& Top, double& Right, double& Bottom) {
  KQTW_Log("GetAcquireFrame");
  TW_IMAGELAYOUT l{};
  if (!KQTW_DS(g, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &l)) return Outcome("GetAcquireFrame", false);
  Left = KQTW_Fix32ToDouble(l.Frame.Left);
  Top = KQTW_Fix32ToDouble(l.Frame.Top);
  Right = KQTW_Fix32ToDouble(l.Frame.Right);
  Bottom = KQTW_Fix32ToDouble(l.Frame.Bottom);
  return Outcome("GetAcquireFrame", true);
}

// ---- writing ---------------------------------------------------------------------------

namespace {

// True when the source knows the capability (its container is read and dropped).
bool Known(pgrec g, TW_UINT16 CapId) {
  ReadCap r(g, CapId);
  return r.Ok();
}

// Takes over the container and frees it whether or not the source accepts it, so callers must not
// use the handle afterwards. A null handle, from a failed allocation, counts as a failed send.
bool Send(pgrec g, TW_UINT16 CapId, TW_UINT16 ConType, TW_HANDLE container) {
  if (!container) return false;
  TW_CAPABILITY cap{CapId, ConType, container};
  bool ok = KQTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
  GlobalFree(container);
  return ok;
}

bool SetOne(pgrec g, TW_UINT16 CapId, TW_UINT16 ItemType, TW_UINT32 Item) {
  // A capability the source cannot report is not sent at all. The price is an extra request to the
  // source before each set.
  if (!Known(g, CapId)) return false;
  return Send(g, CapId, TWON_ONEVALUE, KQTwainNewOneValue(ItemType, Item));
}

// Packs a double into the 32-bit item of a container, the reverse of the conversion in
// GetOneFIX32asDouble: 1.5 becomes whole part 1 and fraction 32768.
TW_UINT32 Fix32Item(double v) {
  return KQTwainFix32Item(KQTW_DoubleToFix32(v));
}

// The index of the current value among the items, -1 when it is not there.
template <typename List>
TW_UINT32 CurrentIndexOf(List* list) {
  return static_cast<TW_UINT32>(list->IndexOf(list->CurrentValue()));
}

}  // namespace

bool SetOneBoolCapability(pgrec g, bool Value, TW_UINT16 CapId) {
  KQTW_Log("SetOnBoolCapability");
  return Outcome("SetOnBoolCapability", SetOne(g, CapId, TWTY_BOOL, Value ? 1 : 0), "Ok");
}

bool SetOneUINT16Capability(pgrec g, uint16_t Value, TW_UINT16 CapId) {
  KQTW_Log("SetOneUINT16Capability");
  return Outcome("SetOneUINT16Capability", SetOne(g, CapId, TWTY_UINT16, Value));
}

bool SetOneINT16Capability(pgrec g, int16_t Value, TW_UINT16 CapId) {
  KQTW_Log("SetOneINT16Capability");
  return Outcome("SetOneINT16Capability",
                 SetOne(g, CapId, TWTY_INT16, static_cast<uint16_t>(Value)));
}

bool SetOneINT32Capability(pgrec g, int32_t Value, TW_UINT16 CapId) {
  KQTW_Log("SetOneINT32Capability");
  return SetOne(g, CapId, TWTY_INT32, static_cast<TW_UINT32>(Value));
}

bool SetOneDoubleAsFIX32Capability(pgrec g, double Value, TW_UINT16 CapId) {
  KQTW_Log("SetOneDoubleAsFIX32Capability");
  return Outcome("SetOneDoubleAsFIX32Capability", SetOne(g, CapId, TWTY_FIX32, Fix32Item(Value)));
}

// Sends only the parts of the list whose change flags are set. With no flag set nothing goes out
// and the result is true, provided the source knows the capability.
bool SetIntegerAsUINT16Capability(pgrec g, TKQIntegerList* List, TW_UINT16 CapId) {
  KQTW_Log("SetIntegerAsUINT16Capability");
  if (!Known(g, CapId)) return Outcome("SetIntegerAsUINT16Capability", false);
  const TKQListChanges ch = List->Changed();
  bool result = true;
  // The items go first, so that a new current value is then chosen from the list the source has
  // just been given. When both are sent, the result is that of the current value.
  if (ch.Contains(kqlItems)) {
    std::vector<TW_UINT32> items;
    for (int32_t i = 0; i < List->Count(); ++i)
      items.push_back(static_cast<uint16_t>(List->Items(i)));
    result = Send(g, CapId, TWON_ENUMERATION,
                  KQTwainNewEnumeration(TWTY_UINT16, items, CurrentIndexOf(List), 0));
  }
  if (ch.Contains(kqlCurrentValue))
    result = Send(g, CapId, TWON_ONEVALUE,
                  KQTwainNewOneValue(TWTY_UINT16, static_cast<uint16_t>(List->CurrentValue())));
  return Outcome("SetIntegerAsUINT16Capability", result);
}

// Works like SetIntegerAsUINT16Capability, with a range as a third part that can be sent.
bool SetDoubleAsFIX32Capability(pgrec g, TKQDoubleList* List, TW_UINT16 CapId) {
  KQTW_Log("SetDoubleAsFIX32Capability");
  if (!Known(g, CapId)) return Outcome("SetDoubleAsFIX32Capability", false);
  const TKQListChanges ch = List->Changed();
  bool result = true;
  if (ch.Contains(kqlItems)) {
    std::vector<TW_UINT32> items;
    for (int32_t i = 0; i < List->Count(); ++i) items.push_back(Fix32Item(List->Items(i)));
    result = Send(g, CapId, TWON_ENUMERATION,
                  KQTwainNewEnumeration(TWTY_FIX32, items, CurrentIndexOf(List), 0));
  }
  if (ch.Contains(kqlCurrentValue))
    result = Send(g, CapId, TWON_ONEVALUE,
                  KQTwainNewOneValue(TWTY_FIX32, Fix32Item(List->CurrentValue())));
  // The range carries the current value along, and its default is filled with 0. Being sent last,
  // it also decides the result when several flags are set.
  if (ch.Contains(kqlRange))
    result =
        Send(g, CapId, TWON_RANGE,
             KQTwainNewRange(TWTY_FIX32, Fix32Item(List->RangeMin()), Fix32Item(List->RangeMax()),
                             Fix32Item(List->RangeStep()), 0, Fix32Item(List->CurrentValue())));
  return Outcome("SetDoubleAsFIX32Capability", result);
}

// The values are taken in the source's current units, so UnitsToInches has to come first for a
// frame in inches. The outcome is not reported to the caller.
void SetAcquireFrame(pgrec g, double Left, double Top, double Right, double Bottom) {
  KQTW_Log("SetAcquireFrame");
  TW_IMAGELAYOUT l{};
  l.Frame.Left = KQTW_DoubleToFix32(Left);
  l.Frame.Top = KQTW_DoubleToFix32(Top);
  l.Frame.Right = KQTW_DoubleToFix32(Right);
  l.Frame.Bottom = KQTW_DoubleToFix32(Bottom);
  KQTW_DS(g, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &l);
  KQTW_Log("  SetAcquireFrame : end");
}

// ---- sending the parameters ----------------------------------------------------------------

namespace {

bool Changed(const TKQList* l) {
  return !l->Changed().Empty();
}

// Puts the source in inches when it measures in anything else; Sending
// names the capability in the log before it is sent.
void UnitsToInches(pgrec g, const std::function<void(const char*)>& Sending = nullptr) {
  TKQIntegerList units;
  // When the units cannot be read, the source is left as it is.
  if (GetUINT16asInteger(g, ICAP_UNITS, &units) && units.CurrentValue() != 0) {
    // Reading the list may have set change flags. Clearing them first leaves just the new current
    // value to be sent, as a single value and not as an enumeration.
    units.SetChanged(TKQListChanges{});
    units.SetCurrentValue(0);
    if (Sending) Sending("ICAP_UNITS");
    SetIntegerAsUINT16Capability(g, &units, ICAP_UNITS);
  }
}

}  // namespace

// Sends the parameters to an open source. The result does not tell whether the source took them: a
// refused capability is only logged, and the rest are still sent.
bool KQTW_SetCapabilities(pgrec g) {
  KQTW_Log("KQTW_SetCapabilities");
  TKQTwainParams* p = g->TWParams;
  if (!p) return true;
  if (p->CompatibilityMode()) {
    // In compatibility mode nothing is negotiated and the transfer goes through a file, whatever
    // mode was chosen before.
    g->TransferMode = tmFile;
    KQTW_Log("  KQTW_SetCapabilities : compatibility mode");
    return true;
  }
  // Each capability sent is named first.
  auto sending = [](const char* name) {
    KQTW_Log(std::string("  KQTW_SetCapabilities : ") + name);
  };
  // The raw cache: the accessors would try to fill an invalid cache from
  // inside this connection.
  TKQTWSourceCaps& c = p->Capabilities();
  // Pixel types above 2 (RGB) are brought down to it, so a palette type of 3 is requested as RGB.
  // This changes the caller's stored parameters too.
  if (c.fPixelType->CurrentValue() > 2) c.fPixelType->SetCurrentValue(2);
  sending("ICAP_PIXELTYPE");
  // The result is kept because the planar setting and the buffered transfer further down depend on
  // it. The bit depth follows the pixel type, since the depths a source offers depend on that
  // type.
  bool pixelTypeOk = SetIntegerAsUINT16Capability(g, c.fPixelType, ICAP_PIXELTYPE);
  if (Changed(c.fBitDepth)) {
    sending("ICAP_BITDEPTH");
    SetIntegerAsUINT16Capability(g, c.fBitDepth, ICAP_BITDEPTH);
  }
  // Has to precede the resolutions and the acquire frame, which the source reads in its current
  // units.
  UnitsToInches(g, sending);
  // Only switching on is sent; false leaves the source's own setting alone. The undefined image
  // size and the automatic features below are treated the same way.
  if (c.fAutoBright) {
    sending("ICAP_AUTOBRIGHT");
    SetOneBoolCapability(g, true, ICAP_AUTOBRIGHT);
  }
  if (Changed(c.fBrightness)) {
    sending("ICAP_BRIGHTNESS");
    SetDoubleAsFIX32Capability(g, c.fBrightness, ICAP_BRIGHTNESS);
  }
  if (c.fUndefinedImageSize) {
    sending("ICAP_UNDEFINEDIMAGESIZE");
    SetOneBoolCapability(g, true, ICAP_UNDEFINEDIMAGESIZE);
  }
  if (Changed(c.fContrast)) {
    sending("ICAP_CONTRAST");
    SetDoubleAsFIX32Capability(g, c.fContrast, ICAP_CONTRAST);
  }
  if (c.fFilter != kqtwUndefined) {
    sending("ICAP_FILTER");
    // The field holds the source's number plus one, as ReadCaps stores it: a filter read as 3 is
    // kept as 4 and sent as 3 again.
    SetOneUINT16Capability(g, static_cast<uint16_t>(c.fFilter - 1), ICAP_FILTER);
  }
  if (Changed(c.fThreshold)) {
    sending("ICAP_THRESHOLD");
    SetDoubleAsFIX32Capability(g, c.fThreshold, ICAP_THRESHOLD);
  }
  if (Changed(c.fRotation)) {
    sending("ICAP_ROTATION");
    SetDoubleAsFIX32Capability(g, c.fRotation, ICAP_ROTATION);
  }
  sending("ICAP_PIXELFLAVOR");
  SetOneUINT16Capability(g, TWPF_CHOCOLATE, ICAP_PIXELFLAVOR);
  uint16_t flavor = 0;
  // The source may ignore the request, so the flavor is read back. If it still reports vanilla,
  // where 0 is white, black-and-white images are marked for inverting; a failed read means no
  // inverting.
  g->BWToInvert = GetOneUINT16Capability(g, ICAP_PIXELFLAVOR, flavor) && flavor == TWPF_VANILLA;
  sending("ICAP_COMPRESSION");
  // 0 asks for uncompressed data.
  SetOneUINT16Capability(g, 0, ICAP_COMPRESSION);
  const std::pair<const char*, std::pair<TKQDoubleList*, TW_UINT16>> scales[] = {
      {"ICAP_XRESOLUTION", {c.fXResolution, ICAP_XRESOLUTION}},
      {"ICAP_YRESOLUTION", {c.fYResolution, ICAP_YRESOLUTION}},
      {"ICAP_XSCALING", {c.fXScaling, ICAP_XSCALING}},
      {"ICAP_YSCALING", {c.fYScaling, ICAP_YSCALING}}};
  for (auto& [name, what] : scales)
    if (Changed(what.first)) {
      sending(name);
      SetDoubleAsFIX32Capability(g, what.first, what.second);
    }
  {
    TKQIntegerList planar;
    // Only RGB data has separate colour planes that matter here. If the source refuses to deliver
    // them interleaved, pixelTypeOk turns false and the buffered transfer below is ruled out as
    // well.
    if (GetUINT16asInteger(g, ICAP_PLANARCHUNKY, &planar) && planar.CurrentValue() != 0 &&
        pixelTypeOk && c.fPixelType->CurrentValue() == 2) {
      sending("TWPC_CHUNKY - ICAP_PLANARCHUNKY");
      pixelTypeOk = SetOneUINT16Capability(g, 0, ICAP_PLANARCHUNKY);
    }
  }
  if (g->TransferMode == tmBuffered && pixelTypeOk) {
    sending("TWSX_MEMORY - ICAP_XFERMECH");
    TKQIntegerList mechs;
    GetUINT16asInteger(g, ICAP_XFERMECH, &mechs);
    uint16_t now = 0;
    // Memory transfer is kept only if the source lists it, accepts it and reports it afterwards.
    // If any step fails, native transfer is used; a failed read leaves mechs without the entry and
    // ends the same way.
    if (mechs.IndexOf(TWSX_MEMORY) < 0 || !SetOneUINT16Capability(g, TWSX_MEMORY, ICAP_XFERMECH) ||
        !GetOneUINT16Capability(g, ICAP_XFERMECH, now) || now != TWSX_MEMORY)
      g->TransferMode = tmNative;
  } else if (g->TransferMode != tmFile) {
    // A buffered request with a refused pixel type lands here too and becomes native; only file
    // transfer passes unchanged.
    g->TransferMode = tmNative;
  }
  sending("CAP_FEEDERENABLED");
  // Sent with either value, so a feeder left on by an earlier session is switched off too.
  SetOneBoolCapability(g, c.fFeederEnabled, CAP_FEEDERENABLED);
  const std::pair<const char*, std::pair<bool, TW_UINT16>> automatic[] = {
      {"CAP_AUTOFEED", {c.fAutoFeed, CAP_AUTOFEED}},
      {"ICAP_AUTOMATICDESKEW", {c.fAutoDeskew, ICAP_AUTOMATICDESKEW}},
      {"ICAP_AUTOMATICBORDERDETECTION", {c.fAutoBorderDetection, ICAP_AUTOMATICBORDERDETECTION}},
      {"ICAP_AUTOMATICROTATE", {c.fAutoRotate, ICAP_AUTOMATICROTATE}}};
  for (auto& [name, what] : automatic)
    if (what.first) {
      sending(name);
      SetOneBoolCapability(g, true, what.second);
    }
  // -2 is what ReadCaps stores when the source gave no answer, so it is not sent back. Highlight
  // and shadow use -1 for this, and the image count uses -2 because -1 there asks for all images.
  if (c.fAutoDiscardBlankPages != -2) {
    sending("ICAP_AUTODISCARDBLANKPAGES");
    SetOneINT32Capability(g, c.fAutoDiscardBlankPages, ICAP_AUTODISCARDBLANKPAGES);
  }
  if (c.fHighlight != -1) {
    sending("ICAP_HIGHLIGHT");
    SetOneDoubleAsFIX32Capability(g, c.fHighlight, ICAP_HIGHLIGHT);
  }
  if (c.fShadow != -1) {
    sending("ICAP_SHADOW");
    SetOneDoubleAsFIX32Capability(g, c.fShadow, ICAP_SHADOW);
  }
  sending("CAP_AUTOSCAN");
  SetOneBoolCapability(g, c.fAutoScan, CAP_AUTOSCAN);
  if (c.fAcceptedImages != -2) {
    sending("CAP_XFERCOUNT");
    SetOneINT16Capability(g, static_cast<int16_t>(c.fAcceptedImages), CAP_XFERCOUNT);
  }
  if (Changed(c.fStandardSize)) {
    sending("ICAP_SUPPORTEDSIZES");
    SetIntegerAsUINT16Capability(g, c.fStandardSize, ICAP_SUPPORTEDSIZES);
  }
  if (Changed(c.fOrientation)) {
    sending("ICAP_ORIENTATION");
    SetIntegerAsUINT16Capability(g, c.fOrientation, ICAP_ORIENTATION);
  }
  sending("CAP_INDICATORS");
  SetOneBoolCapability(g, c.fIndicators, CAP_INDICATORS);
  // Duplex is sent in both states, but only to a source that reported a duplex unit.
  if (c.fDuplexSupported) {
    sending("CAP_DUPLEXENABLED");
    SetOneBoolCapability(g, c.fDuplexEnabled, CAP_DUPLEXENABLED);
  }
  if (c.fAcquireFrameEnabled) {
    sending("SETACQUIREFRAME");
    SetAcquireFrame(g, c.fAcquireFrame.Left, c.fAcquireFrame.Top, c.fAcquireFrame.Right,
                    c.fAcquireFrame.Bottom);
  }
  KQTW_Log("  KQTW_SetCapabilities : end");
  return true;
}

// ---- reading the capabilities ----------------------------------------------------------------

namespace {

// Runs a list reader and makes sure the list is empty if it fails.
template <typename List>
void ReadList(pgrec g, TW_UINT16 id, List* list, bool (*reader)(pgrec, TW_UINT16, List*)) {
  if (!reader(g, id, list)) list->Clear();
}

// R is the type the reader delivers and T that of the field, so a 16-bit count can fill a 32-bit
// field. T is deduced from both field and fallback, so the fallback needs the field's exact type:
// 0.0 and not 0 for a double.
template <typename T, typename R>
void ReadOne(pgrec g, TW_UINT16 id, T& field, T fallback, bool (*reader)(pgrec, TW_UINT16, R&)) {
  R v{};
  field = reader(g, id, v) ? static_cast<T>(v) : fallback;
}

// Fills the caps from an open source. A capability the source does not give gets a fallback, so no
// value from an earlier source stays behind, except in the acquire frame. In compatibility mode
// only the two resolutions are refreshed.
void ReadCaps(pgrec g, TKQTWSourceCaps& c, bool compatibility) {
  ReadList(g, ICAP_XRESOLUTION, c.fXResolution, GetFix32asDouble);
  ReadList(g, ICAP_YRESOLUTION, c.fYResolution, GetFix32asDouble);
  if (compatibility) return;
  for (auto [id, list] : {std::pair{ICAP_XSCALING, c.fXScaling}, {ICAP_YSCALING, c.fYScaling}})
    if (!GetFix32asDouble(g, id, list)) {
      list->Clear();
      // A source without scaling gets the single entry 1, meaning original size.
      list->Add(1);
    }
  ReadList(g, ICAP_CONTRAST, c.fContrast, GetFix32asDouble);
  ReadList(g, ICAP_BRIGHTNESS, c.fBrightness, GetFix32asDouble);
  ReadList(g, ICAP_THRESHOLD, c.fThreshold, GetFix32asDouble);
  ReadList(g, ICAP_ROTATION, c.fRotation, GetFix32asDouble);
  ReadList(g, ICAP_PIXELTYPE, c.fPixelType, GetUINT16asInteger);
  ReadList(g, ICAP_BITDEPTH, c.fBitDepth, GetUINT16asInteger);
  ReadOne(g, ICAP_GAMMA, c.fGamma, 2.2, GetOneFIX32asDouble);
  ReadOne(g, ICAP_PHYSICALHEIGHT, c.fPhysicalHeight, 0.0, GetOneFIX32asDouble);
  ReadOne(g, ICAP_PHYSICALWIDTH, c.fPhysicalWidth, 0.0, GetOneFIX32asDouble);
  ReadOne(g, CAP_FEEDERENABLED, c.fFeederEnabled, false, GetOneBoolCapability);
  ReadOne(g, CAP_AUTOFEED, c.fAutoFeed, false, GetOneBoolCapability);
  ReadOne(g, ICAP_AUTOMATICDESKEW, c.fAutoDeskew, false, GetOneBoolCapability);
  ReadOne(g, ICAP_AUTOMATICBORDERDETECTION, c.fAutoBorderDetection, false, GetOneBoolCapability);
  ReadOne(g, ICAP_AUTOBRIGHT, c.fAutoBright, false, GetOneBoolCapability);
  ReadOne(g, ICAP_AUTOMATICROTATE, c.fAutoRotate, false, GetOneBoolCapability);
  ReadOne(g, ICAP_AUTODISCARDBLANKPAGES, c.fAutoDiscardBlankPages, -2, GetOneINT32Capability);
  uint16_t filter = 0;
  // The low byte plus one is stored, which KQTW_SetCapabilities takes off again: 0 from the source
  // is kept as 1.
  c.fFilter = GetOneUINT16Capability(g, ICAP_FILTER, filter)
                  ? static_cast<TKQTWFilter>((filter & 0xff) + 1)
                  : kqtwUndefined;
  ReadOne(g, ICAP_HIGHLIGHT, c.fHighlight, -1.0, GetOneFIX32asDouble);
  ReadOne(g, ICAP_SHADOW, c.fShadow, -1.0, GetOneFIX32asDouble);
  ReadOne(g, CAP_AUTOSCAN, c.fAutoScan, false, GetOneBoolCapability);
  ReadOne(g, CAP_DEVICEONLINE, c.fDeviceOnline, false, GetOneBoolCapability);
  ReadOne<int32_t, int16_t>(g, CAP_XFERCOUNT, c.fAcceptedImages, -2, GetOneINT16Capability);
  ReadOne(g, CAP_FEEDERLOADED, c.fFeederLoaded, false, GetOneBoolCapability);
  ReadOne(g, CAP_PAPERDETECTABLE, c.fPaperDetectable, false, GetOneBoolCapability);
  ReadOne(g, CAP_DUPLEXENABLED, c.fDuplexEnabled, false, GetOneBoolCapability);
  uint16_t duplex = 0;
  // The source reports the kind of duplex unit here, with 0 for none; whether duplex is switched
  // on is read separately above.
  c.fDuplexSupported = GetOneUINT16Capability(g, CAP_DUPLEX, duplex) && duplex != 0;
  if (!GetUINT16asInteger(g, ICAP_ORIENTATION, c.fOrientation)) {
    c.fOrientation->Clear();
    c.fOrientation->Add(0);
  }
  ReadList(g, ICAP_SUPPORTEDSIZES, c.fStandardSize, GetUINT16asInteger);
  ReadOne(g, CAP_INDICATORS, c.fIndicators, true, GetOneBoolCapability);
  // The frame is read only when it is in use. If the source does not answer, the frame set before
  // is kept.
  if (c.fAcquireFrameEnabled) {
    TKQDRect r;
    if (GetAcquireFrame(g, r.Left, r.Top, r.Right, r.Bottom)) c.fAcquireFrame = r;
  }
}

}  // namespace

// Fills Caps from the source over a connection of its own. With SetFirst the parameters of
// TWParams are sent beforehand, so what is read shows how the source responded to them. Returns
// false if the source could not be opened; single capabilities that fail do not count.
bool KQTW_GetSourceCaps(TKQTwainParams* TWParams, TKQTWSourceCaps& Caps, bool SetFirst,
                        HWND CallWnd, TKQTwainShared* TwainShared) {
  if (!TWParams || GlobalSettings().IsInsideTwain()) return false;
  // Blocks a second connection while this one is open. The flag is cleared only at the bottom, so
  // an early return added in between would make every later call fail.
  GlobalSettings().SetIsInsideTwain(true);
  KQTW_Log("KQTW_GetSourceCaps");
  tgrec g;
  KQTW_InitConnection(&g);
  g.PTwainShared = TwainShared;
  g.callwnd = CallWnd;
  g.TWParams = TWParams;
  const bool compatibility = TWParams->CompatibilityMode();
  // This changes the caller's parameters, not just this connection. File transfer also wins over
  // buffered transfer in the choice that follows.
  if (compatibility) TWParams->SetFileTransfer(true);
  g.TransferMode = TWParams->FileTransfer()       ? tmFile
                   : TWParams->BufferedTransfer() ? tmBuffered
                                                  : tmNative;
  KQTW_SetAppIdentity(&g);
  g.proxywnd = CreateProxyWindow(&g);
  const bool release = GlobalSettings().ReleaseTwainResources();
  // The steps build on each other and stop at the first failure; nState then tells the clean-up
  // below how far they got.
  bool ok =
      KQTW_LoadSourceManager(&g) && KQTW_OpenSourceManager(&g, g.proxywnd) && KQTW_OpenSource(&g);
  if (ok) {
    if (SetFirst) KQTW_SetCapabilities(&g);
    TKQList* lists[] = {Caps.fXResolution, Caps.fYResolution,  Caps.fXScaling,    Caps.fYScaling,
                        Caps.fPixelType,   Caps.fBitDepth,     Caps.fOrientation, Caps.fContrast,
                        Caps.fBrightness,  Caps.fStandardSize, Caps.fThreshold,   Caps.fRotation};
    TKQListChanges kept[12];
    // Filling the lists disturbs their change flags, so these are saved before reading. The sizes
    // 12 here and below must match the number of lists.
    for (int i = 0; i < 12; ++i) kept[i] = lists[i]->Changed();
    // Done before ReadCaps so that resolutions, physical sizes and the frame arrive in inches,
    // also when nothing was sent first.
    if (!compatibility) UnitsToInches(&g);
    ReadCaps(&g, Caps, compatibility);
    if (!compatibility)
      for (int i = 0; i < 12; ++i) lists[i]->SetChanged(SetFirst ? kept[i] : TKQListChanges{});
    KQTW_CloseSource(&g);
  }
  // In TWAIN's numbering state 3 means the source manager is open and state 2 that it is only
  // loaded. Closing leads from 3 to 2, so the two checks must stay in this order; after a failed
  // step just the part that was reached is undone.
  if (g.nState == 3) KQTW_CloseSourceManager(&g, g.proxywnd);
  if (g.nState == 2) KQTW_UnloadSourceManager(&g, release);
  // The window goes last because the source manager was opened with it as its parent.
  DestroyProxyWindow(g.proxywnd, &g, release);
  KQTW_Log("  KQTW_GetSourceCaps : end");
  GlobalSettings().SetIsInsideTwain(false);
  return ok;
}
