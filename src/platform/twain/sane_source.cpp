/*
 * Makes a SANE scanner answer as a TWAIN source. Entry sorts the requests: most image capabilities
 * read and set the scanner's own options through the open handle, while the transfer choices live
 * in fields that Open resets. A page starts with the image info request, is read whole by the
 * first transfer that needs it, and goes out as memory strips, a DIB or a BMP file. The
 * end-of-transfer message then ends the page and, with a feeder, starts the next one, so transfers
 * fail while no page has been started. Everything that reaches the scanner needs a successful Open
 * first.
 */
#include "platform/twain/sane_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/replace_file.h"
#include "platform/sane_page.h"
#include "platform/scanner_dialogs.h"
#include "platform/twain/containers.h"

namespace {

// Scanner positions are in millimetres and TWAIN frames in inches here: 215.9 mm goes out as 8.5.
constexpr double kMmPerInch = 25.4;
// Pages up to this size are read to their end rather than cancelled unread.
constexpr int64_t kDrainedPageBytes = 256 * 1024;

// The pixel type of a scan mode.
int PixelTypeOfMode(const std::string& mode) {
  switch (KQSaneModeKind(mode)) {
    case kqsmColour:
      return TWPT_RGB;
    case kqsmGrey:
      return TWPT_GRAY;
    case kqsmLineart:
      return TWPT_BW;
    default:
      // Callers treat a negative type as no match: PixelTypes leaves the mode out, and
      // PixelTypeNow falls back to the scan parameters.
      return -1;
  }
}

class SaneSource final : public TKQTwainSource {
 public:
  explicit SaneSource(TKQSaneDevice d) : dev_(std::move(d)) {}

  TW_IDENTITY Identity() override {
    TW_IDENTITY id{};
    id.Version.MajorNum = 1;
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 9;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    KQTwainSetStr32(id.Manufacturer, dev_.Vendor);
    KQTwainSetStr32(id.ProductFamily, dev_.Type);
    KQTwainSetStr32(id.ProductName, KQTwainSaneProductName(dev_.Model, dev_.Name));
    return id;
  }

  bool Open() override {
    use_ = KQSaneUseDevice(dev_.Name);
    if (!use_) return false;
    // The application hands back what the dialog kept (DAT_CUSTOMDSDATA).
    settings_.Clear();
    // The object can be opened again, so the choices of the previous connection are put back to
    // their defaults.
    mech_ = TWSX_NATIVE;
    flavor_ = TWPF_VANILLA;
    mechChosen_ = flavorChosen_ = false;
    undefinedOk_ = false;
    indicators_ = true;
    fileName_.clear();
    EndPage();
    return true;
  }
  void Close() override {
    // Has to come before the handle is released, because ending a page may still read from the
    // scanner and cancels the scan through it.
    EndPage();
    use_.reset();
  }

  TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                  TW_UINT16& CC) override {
    if (DG == DG_CONTROL) {
      switch (DAT) {
        case DAT_CAPABILITY:
          return Capability(MSG, static_cast<TW_CAPABILITY*>(pData), CC);
        case DAT_PENDINGXFERS:
          return Pending(MSG, static_cast<TW_PENDINGXFERS*>(pData), CC);
        case DAT_SETUPMEMXFER:
          return SetupMemory(static_cast<TW_SETUPMEMXFER*>(pData), CC);
        case DAT_SETUPFILEXFER:
          return SetupFile(MSG, static_cast<TW_SETUPFILEXFER*>(pData), CC);
        case DAT_USERINTERFACE:
          // The page is ended before the shared handling of the message, so a disabled source
          // leaves no scan running.
          if (MSG == MSG_DISABLEDS) EndPage();
          return ControlEntry(DAT, MSG, pData, CC);
        case DAT_CUSTOMDSDATA:
          return CustomData(MSG, pData, CC);
        default:
          return ControlEntry(DAT, MSG, pData, CC);
      }
    }
    // The image handlers below use their data without testing it for null, so it is tested here.
    // The file transfer is the exception: it takes no data, only the name set up earlier.
    if (DG != DG_IMAGE || (!pData && DAT != DAT_IMAGEFILEXFER)) return Bad(CC, TWCC_BADPROTOCOL);
    switch (DAT) {
      case DAT_IMAGEINFO:
        return Info(static_cast<TW_IMAGEINFO*>(pData), CC);
      case DAT_IMAGELAYOUT:
        return Layout(MSG, static_cast<TW_IMAGELAYOUT*>(pData), CC);
      case DAT_IMAGEMEMXFER:
        return MemoryStrip(static_cast<TW_IMAGEMEMXFER*>(pData), CC);
      case DAT_IMAGENATIVEXFER:
        return NativeImage(static_cast<TW_HANDLE*>(pData), CC);
      case DAT_IMAGEFILEXFER:
        return FileImage(CC);
      default:
        return Bad(CC, TWCC_BADPROTOCOL);
    }
  }

 private:
  // Sets the condition code along with the failure, so that a handler can refuse in a single
  // return.
  static TW_UINT16 Bad(TW_UINT16& CC, TW_UINT16 code) {
    CC = code;
    return TWRC_FAILURE;
  }

  // ---- the dialog and the private settings ------------------------------------------

  TKQTwainUIAction Dialog() override {
    TKQScannerDialogRequest r;
    r.DeviceName = dev_.Name;
    r.Title = dev_.Vendor.empty() ? dev_.Model : dev_.Vendor + " " + dev_.Model;
    r.SettingsOnly = UIOnly;
    // The dialog edits settings_ in place, which is why a later MSG_GET of the custom data returns
    // what the user chose.
    const TKQScannerDialogResult a = KQRunScannerDialog(r, settings_);
    if (a == kqsdCancel) return kqtuiCancel;
    return a == kqsdOK ? kqtuiOK : kqtuiScan;
  }

  // The private settings are what the user chose in the dialog: the
  // application keeps them and hands them back when it opens the source.
  TW_UINT16 CustomData(TW_UINT16 MSG, TW_MEMREF pData, TW_UINT16& CC) {
    // For a get, the text has to be ready before ControlEntry answers from it; for a set, it is
    // read back only after ControlEntry has succeeded.
    if (MSG == MSG_GET) customData_ = settings_.Save();
    const TW_UINT16 rc = ControlEntry(DAT_CUSTOMDSDATA, MSG, pData, CC);
    if (MSG != MSG_SET || rc != TWRC_SUCCESS) return rc;
    // Loaded into a local first, so data that does not parse leaves the present settings as they
    // were.
    TKQSaneSettings s;
    if (!s.Load(customData_)) return Bad(CC, TWCC_BADVALUE);
    settings_ = s;
    settings_.Apply(H());
    return TWRC_SUCCESS;
  }

  // ---- options ---------------------------------------------------------------------

  TKQSaneHandle& H() { return *use_; }

  // The pointer leads into options_ and is good until the next ReloadOptions. An inactive option
  // counts as absent.
  const TKQSaneOption* Option(const std::string& name) {
    for (auto& o : options_)
      if (o.Name == name && o.Active) return &o;
    return nullptr;
  }
  // Setting one SANE option can change the others or switch them on and off, so Capability takes a
  // new list at the start of each request.
  void ReloadOptions() { options_ = H().Options(); }

  std::string Mode() {
    std::string m;
    H().GetText("mode", m);
    return m;
  }
  int PixelTypeNow() {
    if (Option("mode")) {
      int t = PixelTypeOfMode(Mode());
      double d = 0;
      // Grey at one bit is reported as black and white, which matches how SetPixelType selects it
      // on a scanner without a line art mode.
      if (t == TWPT_GRAY && H().GetNumber("depth", d) && d == 1) t = TWPT_BW;
      if (t >= 0) return t;
    }
    // Without a usable mode the frame format decides: 0 is SANE's grey frame, which at depth 1 is
    // black and white. Other formats, or no parameters, count as colour.
    TKQSaneParameters p;
    if (H().Parameters(p)) return p.Format == 0 ? (p.Depth == 1 ? TWPT_BW : TWPT_GRAY) : TWPT_RGB;
    return TWPT_RGB;
  }

  // A number option as a capability container of FIX32 (or UINT16) items.
  TW_HANDLE NumberContainer(const TKQSaneOption& o, TW_UINT16 type, double scale,
                            TW_UINT16& conType) {
    double cur = 0;
    H().GetNumber(o.Name, cur);
    auto item = [&](double v) -> TW_UINT32 {
      if (type == TWTY_FIX32) return KQTwainFix32Item(KQTW_DoubleToFix32(v * scale));
      // Rounded and cut to 16 bits, so -1 becomes 65535, the same bits as a signed 16-bit item.
      return static_cast<TW_UINT32>(std::lround(v * scale)) & 0xffff;
    };
    if (o.Constraint == TKQSaneOption::olRange) {
      conType = TWON_RANGE;
      // An integer range without a quantum moves in steps of 1; a fractional one reports step 0.
      const double step = o.Quant > 0 ? o.Quant : (o.Type == TKQSaneOption::okInt ? 1 : 0);
      // The current value also fills the place of the default, as it does in the enumeration
      // below.
      return KQTwainNewRange(type, item(o.Min), item(o.Max), item(step), item(cur), item(cur));
    }
    if (o.Constraint == TKQSaneOption::olWordList) {
      conType = TWON_ENUMERATION;
      std::vector<TW_UINT32> items;
      // Stays 0, the first entry, when the current value equals none of the words. With words 75,
      // 150 and 300 and a current value of 150 it becomes 1.
      TW_UINT32 idx = 0;
      for (size_t i = 0; i < o.Words.size(); ++i) {
        if (o.Words[i] == cur) idx = static_cast<TW_UINT32>(i);
        items.push_back(item(o.Words[i]));
      }
      return KQTwainNewEnumeration(type, items, idx, idx);
    }
    conType = TWON_ONEVALUE;
    return KQTwainNewOneValue(type, item(cur));
  }

  // The value a MSG_SET container carries: a one value's item, an
  // enumeration's current item, a range's current value.
  static bool SetValue(const TW_CAPABILITY& cap, TW_UINT32& v) {
    // One values and ranges have 32-bit fields, so 4 lets them be read whatever item type the
    // application wrote. Lists are stored at their type's width, which 0 asks for.
    const int bytes = cap.ConType == TWON_ENUMERATION || cap.ConType == TWON_ARRAY ? 0 : 4;
    TKQTwainContainer c;
    if (!KQTwainReadContainer(cap, bytes, c)) return false;
    switch (c.ConType) {
      case TWON_ONEVALUE:
        v = c.Items[0];
        return true;
      case TWON_RANGE:
        v = c.Items[4];
        return true;
      case TWON_ENUMERATION:
        // The index comes from the application. This also refuses an empty enumeration, where
        // index 0 is already past the end.
        if (c.CurrentIndex >= c.Items.size()) return false;
        v = c.Items[c.CurrentIndex];
        return true;
      default:
        return false;
    }
  }

  TW_UINT16 Answer(TW_CAPABILITY* cap, TW_UINT16 conType, TW_HANDLE h, TW_UINT16& CC) {
    // A failed allocation leaves the capability structure untouched. On success the block is
    // handed to the application, which frees it under the TWAIN rules.
    if (!h) return Bad(CC, TWCC_LOWMEMORY);
    cap->ConType = conType;
    cap->hContainer = h;
    return TWRC_SUCCESS;
  }

  TW_UINT16 Capability(TW_UINT16 MSG, TW_CAPABILITY* cap, TW_UINT16& CC) {
    if (!cap) return Bad(CC, TWCC_BADVALUE);
    ReloadOptions();
    const bool get = MSG == MSG_GET || MSG == MSG_GETCURRENT || MSG == MSG_GETDEFAULT;
    if (!get && MSG != MSG_SET) return Bad(CC, TWCC_BADPROTOCOL);
    TW_UINT32 v = 0;
    if (!get && !SetValue(*cap, v)) return Bad(CC, TWCC_BADVALUE);
    // The same item in two readings: v16 for integer and boolean capabilities, vFix for FIX32
    // ones. Each case below uses the one that fits its type.
    const uint16_t v16 = static_cast<uint16_t>(v & 0xffff);
    const double vFix = KQTW_Fix32ToDouble(KQTwainItemFix32(v));
    TW_UINT16 con = TWON_ONEVALUE;
    auto one = [&](TW_UINT16 type, TW_UINT32 item) {
      return Answer(cap, TWON_ONEVALUE, KQTwainNewOneValue(type, item), CC);
    };
    auto setOk = [&](bool ok) { return ok ? TWRC_SUCCESS : Bad(CC, TWCC_BADVALUE); };
    switch (cap->Cap) {
      case ICAP_XRESOLUTION:
      case ICAP_YRESOLUTION:
      case ICAP_BRIGHTNESS:
      case ICAP_CONTRAST:
      case ICAP_THRESHOLD: {
        // Both resolutions lead to the one "resolution" option, so setting either changes the
        // other as well.
        const char* name = cap->Cap == ICAP_BRIGHTNESS  ? "brightness"
                           : cap->Cap == ICAP_CONTRAST  ? "contrast"
                           : cap->Cap == ICAP_THRESHOLD ? "threshold"
                                                        : "resolution";
        const TKQSaneOption* o = Option(name);
        if (!o) return Bad(CC, TWCC_CAPUNSUPPORTED);
        if (get) {
          // The container sets con: made before con is read.
          TW_HANDLE h = NumberContainer(*o, TWTY_FIX32, 1, con);
          return Answer(cap, con, h, CC);
        }
        return setOk(H().SetNumber(name, vFix));
      }
      case ICAP_PIXELTYPE: {
        const TKQSaneOption* o = Option("mode");
        if (get) {
          if (!o) return one(TWTY_UINT16, static_cast<TW_UINT32>(PixelTypeNow()));
          std::vector<TW_UINT32> types = PixelTypes(*o);
          const auto cur = static_cast<TW_UINT32>(PixelTypeNow());
          TW_UINT32 idx = 0;
          for (size_t i = 0; i < types.size(); ++i)
            if (types[i] == cur) idx = static_cast<TW_UINT32>(i);
          return Answer(cap, TWON_ENUMERATION, KQTwainNewEnumeration(TWTY_UINT16, types, idx, idx),
                        CC);
        }
        // Without a mode option the type cannot change: a request for the type in force succeeds,
        // and others are refused.
        if (!o) return setOk(v16 == PixelTypeNow());
        return setOk(SetPixelType(*o, v16));
      }
      // Bits per sample, as the scanner's depth counts them. Black and white
      // has one bit; grey and colour offer the other depths of the scanner.
      case ICAP_BITDEPTH: {
        const TKQSaneOption* o = Option("depth");
        const bool bw = PixelTypeNow() == TWPT_BW;
        if (get) {
          if (bw) return one(TWTY_UINT16, 1);
          double now = 0;
          // Without a readable depth option, the depth of the current scan parameters is the only
          // answer.
          if (!o || !H().GetNumber("depth", now)) {
            TKQSaneParameters p;
            H().Parameters(p);
            return one(TWTY_UINT16, static_cast<TW_UINT32>(p.Depth));
          }
          std::vector<TW_UINT32> depths;
          TW_UINT32 idx = 0;
          for (double d : DepthChoices(*o))
            if (d > 1) {
              // The index counts the depths kept, not those the scanner lists: for 1, 8 and 16
              // with 16 in force, the list is 8 and 16 and the index is 1.
              if (d == now) idx = static_cast<TW_UINT32>(depths.size());
              depths.push_back(static_cast<TW_UINT32>(d));
            }
          if (depths.empty()) return one(TWTY_UINT16, static_cast<TW_UINT32>(now));
          return Answer(cap, TWON_ENUMERATION, KQTwainNewEnumeration(TWTY_UINT16, depths, idx, idx),
                        CC);
        }
        if (bw) return setOk(v16 == 1);
        // One bit is refused for grey and colour, because PixelTypeNow would then report grey as
        // black and white. The pixel type has to be changed instead.
        if (v16 <= 1) return Bad(CC, TWCC_BADVALUE);
        if (!o) {
          TKQSaneParameters p;
          return setOk(H().Parameters(p) && p.Depth == v16);
        }
        return setOk(H().SetNumber("depth", v16));
      }
      case ICAP_UNITS:
        // Only unit 0 is offered, and a request for another is refused, since frames and sizes are
        // converted to and from inches regardless.
        if (get)
          return Answer(cap, TWON_ENUMERATION, KQTwainNewEnumeration(TWTY_UINT16, {0}, 0, 0), CC);
        return setOk(v16 == 0);
      // Both offer their choices until the application picks one with a
      // one value; from then on they answer that one value.
      case ICAP_XFERMECH:
        // mech_ serves as the index as well as the value. This works because the list is in the
        // order of the constants, starting at 0, and a set above TWSX_MEMORY is refused.
        if (get && !mechChosen_)
          return Answer(
              cap, TWON_ENUMERATION,
              KQTwainNewEnumeration(TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, mech_, 0),
              CC);
        if (get) return one(TWTY_UINT16, mech_);
        if (v16 > TWSX_MEMORY) return Bad(CC, TWCC_BADVALUE);
        mech_ = v16;
        mechChosen_ = cap->ConType == TWON_ONEVALUE;
        return TWRC_SUCCESS;
      case ICAP_PIXELFLAVOR:
        if (get && !flavorChosen_)
          return Answer(cap, TWON_ENUMERATION,
                        KQTwainNewEnumeration(TWTY_UINT16, {TWPF_CHOCOLATE, TWPF_VANILLA}, flavor_,
                                              TWPF_VANILLA),
                        CC);
        if (get) return one(TWTY_UINT16, flavor_);
        // The bound keeps flavor_ usable as an index into the two-entry list above.
        if (v16 > TWPF_VANILLA) return Bad(CC, TWCC_BADVALUE);
        flavor_ = v16;
        flavorChosen_ = cap->ConType == TWON_ONEVALUE;
        return TWRC_SUCCESS;
      case ICAP_COMPRESSION:
      case ICAP_PLANARCHUNKY:
        if (get) return one(TWTY_UINT16, 0);
        return setOk(v16 == 0);
      case ICAP_UNDEFINEDIMAGESIZE:
        if (get) return one(TWTY_BOOL, undefinedOk_ ? 1 : 0);
        // Info reads this to decide whether a page of unknown length has to be read before its
        // size is reported.
        undefinedOk_ = v16 != 0;
        return TWRC_SUCCESS;
      case CAP_INDICATORS:
        if (get) return one(TWTY_BOOL, indicators_ ? 1 : 0);
        indicators_ = v16 != 0;
        return TWRC_SUCCESS;
      case CAP_DEVICEONLINE:
        if (get) return one(TWTY_BOOL, 1);
        return Bad(CC, TWCC_BADPROTOCOL);
      case ICAP_PHYSICALWIDTH:
      case ICAP_PHYSICALHEIGHT: {
        const TKQSaneOption* o = Option(cap->Cap == ICAP_PHYSICALWIDTH ? "br-x" : "br-y");
        if (!o || o->Constraint != TKQSaneOption::olRange) return Bad(CC, TWCC_CAPUNSUPPORTED);
        if (!get) return Bad(CC, TWCC_BADPROTOCOL);
        // The far end of the bottom-right corner's range is taken as the size of the scan area: a
        // maximum of 215.9 mm gives 8.5 inches.
        const double mm = o->Max;
        return one(TWTY_FIX32, KQTwainFix32Item(KQTW_DoubleToFix32(mm / kMmPerInch)));
      }
      case CAP_FEEDERENABLED:
      case CAP_FEEDERLOADED: {
        const TKQSaneOption* o = Option("source");
        // The first feeder source and the first other source in the scanner's list are the two
        // that CAP_FEEDERENABLED switches between.
        std::string feeder, flatbed;
        if (o)
          for (auto& s : o->Strings) {
            if (KQSaneIsFeederSource(s)) {
              if (feeder.empty()) feeder = s;
            } else if (flatbed.empty()) {
              flatbed = s;
            }
          }
        if (feeder.empty()) return Bad(CC, TWCC_CAPUNSUPPORTED);
        std::string now;
        H().GetText("source", now);
        if (get) return one(TWTY_BOOL, KQSaneIsFeederSource(now) ? 1 : 0);
        if (cap->Cap == CAP_FEEDERLOADED) return Bad(CC, TWCC_BADPROTOCOL);
        if (v16 != 0) return setOk(H().SetText("source", feeder));
        // With feeder sources only there is nothing to switch to, so the request succeeds without
        // a change.
        return setOk(flatbed.empty() || H().SetText("source", flatbed));
      }
      default:
        return Bad(CC, TWCC_CAPUNSUPPORTED);
    }
  }

  // The depths a depth option offers (a range is walked by its step).
  static std::vector<double> DepthChoices(const TKQSaneOption& o) {
    if (o.Constraint == TKQSaneOption::olWordList) return o.Words;
    std::vector<double> out;
    if (o.Constraint == TKQSaneOption::olRange)
      for (double d = o.Min; d <= o.Max && out.size() < 64; d += o.Quant > 0 ? o.Quant : 1)
        out.push_back(d);
    return out;
  }

  // The pixel types of the scan modes; black and white also when the
  // scanner scans grey at one bit.
  std::vector<TW_UINT32> PixelTypes(const TKQSaneOption& mode) {
    std::vector<TW_UINT32> types;
    for (auto& s : mode.Strings) {
      const int t = PixelTypeOfMode(s);
      // Several modes may map to one pixel type, and each type is listed once; modes without a
      // type are skipped.
      if (t >= 0 && std::find(types.begin(), types.end(), t) == types.end())
        types.push_back(static_cast<TW_UINT32>(t));
    }
    const bool grey = std::find(types.begin(), types.end(), TW_UINT32{TWPT_GRAY}) != types.end();
    const bool bw = std::find(types.begin(), types.end(), TW_UINT32{TWPT_BW}) != types.end();
    if (grey && !bw) {
      const TKQSaneOption* depth = Option("depth");
      if (depth) {
        const auto d = DepthChoices(*depth);
        if (std::find(d.begin(), d.end(), 1.0) != d.end()) types.push_back(TWPT_BW);
      }
    }
    // Capability searches for the current type after this, so its index refers to the sorted
    // order.
    std::sort(types.begin(), types.end());
    return types;
  }

  bool SetPixelType(const TKQSaneOption& mode, uint16_t type) {
    std::string want;
    // The first mode of the wanted type wins when the scanner has several.
    for (auto& s : mode.Strings)
      if (PixelTypeOfMode(s) == type && want.empty()) want = s;
    double depth = 0;
    // Read before the mode changes: the old depth decides below whether one bit has to be undone.
    const bool hasDepth = H().GetNumber("depth", depth);
    if (want.empty() && type == TWPT_BW && hasDepth) {
      // Line art as one-bit grey.
      for (auto& s : mode.Strings)
        if (PixelTypeOfMode(s) == TWPT_GRAY) want = s;
      // The mode goes first, because the depth is to be set for the grey mode and not for the one
      // being left.
      if (want.empty() || !H().SetText("mode", want)) return false;
      return H().SetNumber("depth", 1);
    }
    if (want.empty() || !H().SetText("mode", want)) return false;
    // A depth left at 1 would make PixelTypeNow call grey black and white again. The result is not
    // checked, so the type counts as set once the mode is accepted.
    if (type != TWPT_BW && hasDepth && depth == 1) H().SetNumber("depth", 8);
    return true;
  }

  TW_UINT16 Layout(TW_UINT16 MSG, TW_IMAGELAYOUT* l, TW_UINT16& CC) {
    const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
    // The pointers run parallel to the option names, so one index pairs each edge of the frame
    // with its option.
    TW_FIX32* frame[4] = {&l->Frame.Left, &l->Frame.Top, &l->Frame.Right, &l->Frame.Bottom};
    if (MSG == MSG_GET || MSG == MSG_GETCURRENT || MSG == MSG_GETDEFAULT) {
      *l = TW_IMAGELAYOUT{};
      for (int i = 0; i < 4; ++i) {
        double mm = 0;
        if (!H().GetNumber(names[i], mm)) return Bad(CC, TWCC_CAPUNSUPPORTED);
        *frame[i] = KQTW_DoubleToFix32(mm / kMmPerInch);
      }
      l->DocumentNumber = l->PageNumber = l->FrameNumber = 1;
      return TWRC_SUCCESS;
    }
    if (MSG != MSG_SET) return Bad(CC, TWCC_BADPROTOCOL);
    // The call stands before "&& ok" in the loop, so the remaining edges are still set after one
    // is refused, and the failure is reported at the end.
    bool ok = true;
    for (int i = 0; i < 4; ++i)
      ok = H().SetNumber(names[i], KQTW_Fix32ToDouble(*frame[i]) * kMmPerInch) && ok;
    return ok ? TWRC_SUCCESS : Bad(CC, TWCC_BADVALUE);
  }

  // ---- pages -----------------------------------------------------------------------

  // Starts the page when none runs; false when the scanner has none to give.
  bool StartPage() {
    // Lets Info be asked repeatedly for one page, and lets it pick up the page that Pending has
    // already started on a feeder.
    if (started_) return true;
    if (!KQSaneStartPage(H(), page_, params_)) return false;
    started_ = true;
    read_ = false;
    sentRows_ = 0;
    done_ = false;
    channels_ = page_.Channels;
    depth_ = page_.Depth;
    width_ = page_.Width;
    // Negative while the length of the page is unknown; ReadPage replaces it with the real number
    // of rows.
    rows_ = page_.Height;
    dpi_ = page_.Dpi;
    return true;
  }

  void EndPage() {
    if (started_) {
      // A small page that was started and not read is read to its end
      // rather than cancelled at once: a back end that reads on a thread of
      // its own may cancel that thread asynchronously, and a cancel landing
      // while the thread still sets up (allocates) leaves it stuck for good,
      // and the cancel waiting for it. A small page costs little to read.
      if (!read_ && params_.Lines > 0 &&
          int64_t{params_.BytesPerLine} * params_.Lines <= kDrainedPageBytes)
        ReadPage();
      // Needed after a page read to its end too: SANE closes a scan with a cancel, whether or not
      // the data was finished.
      H().Cancel();
    }
    started_ = false;
    read_ = false;
    page_.Rows.clear();
  }

  int BitsPerPixel() const { return depth_ == 1 ? 1 : depth_ * channels_; }
  // Rows are padded to whole bytes: 2550 pixels at one bit take 319 bytes.
  size_t RowBytes() const { return (static_cast<size_t>(width_) * BitsPerPixel() + 7) / 8; }

  // Reads the whole page (all frames of a three-pass scan) as TWAIN rows.
  bool ReadPage() {
    // Each memory strip comes through here, so the page is read, and its bits inverted, only once.
    if (read_) return true;
    if (!KQSaneReadPage(H(), page_, params_)) return false;
    rows_ = page_.Height;
    // The flavour in force at the time of reading is applied to the rows themselves. The DIB and
    // BMP builders are therefore told the flavour along with the rows.
    if (depth_ == 1 && flavor_ == TWPF_CHOCOLATE)
      for (auto& b : page_.Rows) b = static_cast<uint8_t>(~b);
    read_ = true;
    return true;
  }

  TW_UINT16 Info(TW_IMAGEINFO* info, TW_UINT16& CC) {
    // This request is what sets the scanner going for the first page; the transfers only check
    // that a page has been started.
    if (!StartPage()) return Bad(CC, TWCC_OPERATIONERROR);
    // The height of a page of unknown length is told only once it is read,
    // unless the application said it can take an undefined size.
    if (rows_ < 0 && !undefinedOk_ && !ReadPage()) return Bad(CC, TWCC_OPERATIONERROR);
    *info = TW_IMAGEINFO{};
    info->XResolution = info->YResolution = KQTW_DoubleToFix32(dpi_);
    info->ImageWidth = width_;
    info->ImageLength = params_.Lines < 0 && !done_ ? -1 : rows_;
    info->SamplesPerPixel = static_cast<TW_INT16>(channels_);
    for (int i = 0; i < channels_; ++i) info->BitsPerSample[i] = static_cast<TW_INT16>(depth_);
    info->BitsPerPixel = static_cast<TW_INT16>(BitsPerPixel());
    // Derived from the page that was started and not from the options, so the answer matches the
    // rows to come.
    info->PixelType = static_cast<TW_INT16>(channels_ == 3 ? TWPT_RGB
                                            : depth_ == 1  ? TWPT_BW
                                                           : TWPT_GRAY);
    return TWRC_SUCCESS;
  }

  TW_UINT16 SetupMemory(TW_SETUPMEMXFER* s, TW_UINT16& CC) {
    if (!s) return Bad(CC, TWCC_BADVALUE);
    // The row size is known only once a page has started; until then 1 stands in, which also keeps
    // the division below from dividing by zero.
    const TW_UINT32 row = static_cast<TW_UINT32>(std::max<size_t>(1, started_ ? RowBytes() : 1));
    s->MinBufSize = row;
    s->MaxBufSize = std::max<TW_UINT32>(row, 1024 * 1024);
    // The largest number of whole rows within 64 KB, but at least one row. With rows of 7650
    // bytes, 8 fit and the answer is 61200.
    s->Preferred = std::max<TW_UINT32>(row, (64 * 1024 / row) * row);
    return TWRC_SUCCESS;
  }

  TW_UINT16 MemoryStrip(TW_IMAGEMEMXFER* s, TW_UINT16& CC) {
    if (!started_ || !ReadPage()) return Bad(CC, TWCC_OPERATIONERROR);
    const size_t rowBytes = RowBytes();
    const bool handle = (s->Memory.Flags & TWMF_HANDLE) != 0;
    size_t room = s->Memory.Length;
    // For a handle, the block's real size also limits the copy, in case the length given is
    // larger.
    if (handle) room = std::min(room, GlobalSize(s->Memory.TheMem));
    // Only whole rows are sent, and no more than remain: a buffer of 20000 bytes takes two rows of
    // 7650.
    const size_t rows = std::min(room / rowBytes, static_cast<size_t>(rows_ - sentRows_));
    // The buffer cannot hold even one row. Returning success with no rows would leave the
    // application asking for ever.
    if (rows == 0 && sentRows_ < rows_) return Bad(CC, TWCC_BADVALUE);
    auto* dst = static_cast<uint8_t*>(handle ? GlobalLock(s->Memory.TheMem) : s->Memory.TheMem);
    if (!dst) return Bad(CC, TWCC_BADVALUE);
    std::memcpy(dst, page_.Rows.data() + static_cast<size_t>(sentRows_) * rowBytes,
                rows * rowBytes);
    if (handle) GlobalUnlock(s->Memory.TheMem);
    s->Compression = 0;
    s->BytesPerRow = static_cast<TW_UINT32>(rowBytes);
    s->Columns = static_cast<TW_UINT32>(width_);
    s->Rows = static_cast<TW_UINT32>(rows);
    s->XOffset = 0;
    // The offset is the first row of this strip, so it has to be stored before sentRows_ moves on.
    s->YOffset = static_cast<TW_UINT32>(sentRows_);
    s->BytesWritten = static_cast<TW_UINT32>(rows * rowBytes);
    sentRows_ += static_cast<int>(rows);
    // The strip that carries the last rows already returns TWRC_XFERDONE; there is no empty strip
    // after it.
    if (sentRows_ < rows_) return TWRC_SUCCESS;
    done_ = true;
    return TWRC_XFERDONE;
  }

  TW_UINT16 NativeImage(TW_HANDLE* h, TW_UINT16& CC) {
    // Does not start a page itself, so an application has to ask for the image info first, or come
    // from a feeder's pending page.
    if (!started_ || !ReadPage()) return Bad(CC, TWCC_OPERATIONERROR);
    const std::vector<uint8_t> dib = KQSanePageDIB(page_, flavor_ == TWPF_CHOCOLATE);
    *h = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    if (!*h) return Bad(CC, TWCC_LOWMEMORY);
    std::memcpy(GlobalLock(*h), dib.data(), dib.size());
    GlobalUnlock(*h);
    done_ = true;
    return TWRC_XFERDONE;
  }

  TW_UINT16 SetupFile(TW_UINT16 MSG, TW_SETUPFILEXFER* s, TW_UINT16& CC) {
    if (!s) return Bad(CC, TWCC_BADVALUE);
    if (MSG == MSG_GET || MSG == MSG_GETDEFAULT) {
      std::memset(s, 0, sizeof *s);
      // At most 255 bytes are copied, so a zero from the memset still ends the name.
      std::memcpy(s->FileName, fileName_.data(), std::min<size_t>(fileName_.size(), 255));
      s->Format = TWFF_BMP;
      return TWRC_SUCCESS;
    }
    if (MSG != MSG_SET) return Bad(CC, TWCC_BADPROTOCOL);
    // The length is bounded by the field, so a name without a terminator is not read past its end.
    fileName_.assign(s->FileName, strnlen(s->FileName, sizeof s->FileName));
    // Only BMP files are written.
    return s->Format == TWFF_BMP ? TWRC_SUCCESS : Bad(CC, TWCC_BADVALUE);
  }

  TW_UINT16 FileImage(TW_UINT16& CC) {
    // Open clears the name, so each connection has to set one before its first file transfer.
    if (!started_ || fileName_.empty() || !ReadPage()) return Bad(CC, TWCC_OPERATIONERROR);
    const std::vector<uint8_t> file = KQSanePageBMPFile(page_, flavor_ == TWPF_CHOCOLATE);
    // Saved as every file of the library is: a failed write leaves the old
    // file, a pipe is refused, standard output keeps what it held.
    try {
      // A failed save throws; the catch turns that into a TWAIN condition code, so the exception
      // does not leave through Entry.
      KQSaveFileBytes(fileName_, file.data(), static_cast<int64_t>(file.size()));
    } catch (const std::exception&) {
      return Bad(CC, TWCC_OPERATIONERROR);
    }
    done_ = true;
    return TWRC_XFERDONE;
  }

  TW_UINT16 Pending(TW_UINT16 MSG, TW_PENDINGXFERS* p, TW_UINT16& CC) {
    if (!p) return Bad(CC, TWCC_BADVALUE);
    if (MSG == MSG_ENDXFER) {
      // EndPage clears started_, so its value is kept to tell a finished page from a message that
      // came without one.
      const bool wasStarted = started_;
      EndPage();
      std::string source;
      // The feeder goes on while it has paper; a flatbed gives one page.
      pending_ = 0;
      // The test order matters: starting the next page is the last step, so a flatbed, or an end
      // without a page, does not set off a scan. The start itself is how the feeder is asked for
      // paper, and a page started here stays running for the next Info.
      if (wasStarted && H().GetText("source", source) && KQSaneIsFeederSource(source) &&
          StartPage())
        pending_ = 1;
      // A count of 1 means that another page is ready, not how many sheets are left in the feeder.
      p->Count = pending_;
      p->Reserved = 0;
      // The run is over: a connection that stays open asks the user again.
      if (pending_ == 0) RunUILater();
      return TWRC_SUCCESS;
    }
    // The running page is dropped before ControlEntry handles the reset; the dialog is scheduled
    // again only if that succeeds.
    if (MSG == MSG_RESET) EndPage();
    const TW_UINT16 rc = ControlEntry(DAT_PENDINGXFERS, MSG, p, CC);
    if (MSG == MSG_RESET && rc == TWRC_SUCCESS) RunUILater();
    return rc;
  }

  TKQSaneDevice dev_;
  std::shared_ptr<TKQSaneHandle> use_;
  TKQSaneSettings settings_;
  // A snapshot from the last ReloadOptions, and the storage behind the pointers that Option
  // returns.
  std::vector<TKQSaneOption> options_;
  uint16_t mech_ = TWSX_NATIVE;
  uint16_t flavor_ = TWPF_VANILLA;
  bool mechChosen_ = false, flavorChosen_ = false;
  bool undefinedOk_ = false;
  bool indicators_ = true;
  std::string fileName_;
  // The page in progress.
  bool started_ = false;
  bool read_ = false;
  bool done_ = false;
  TKQSaneParameters params_;
  double dpi_ = 72;
  // These describe the page from the last StartPage. sentRows_ counts the rows already given out
  // as strips and runs from 0 to rows_.
  int channels_ = 1, depth_ = 8, width_ = 0, rows_ = 0, sentRows_ = 0;
  TKQSanePage page_;
};

}  // namespace

std::shared_ptr<TKQTwainSource> KQTwainNewSaneSource(const TKQSaneDevice& Device) {
  // The source keeps its own copy of the device description and does not touch the scanner until
  // Open.
  return std::make_shared<SaneSource>(Device);
}
