/*
 * Binds the SANE scanner library at run time and offers its devices, options and scan data through
 * plain C++ types. KQSaneLoad fills one shared function table; after that a device is opened, its
 * options are read or set, and a scan goes through Start, Parameters and repeated Read calls.
 * Calls into the library are made under a single lock, because they share that table and the
 * session behind it. KQSaneUseDevice lets several users share one open handle by device name.
 * TKQSaneSettings remembers option values the device accepted, so that they can be saved as text
 * and put back in a workable order.
 */
#include "platform/sane_binding.h"

#include "platform/module.h"

#include <sane/sane.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

namespace {

// The pointer types come from sane.h through decltype, which names the functions without creating
// a reference the linker would have to resolve.
struct SaneApi {
  HMODULE lib = nullptr;
  std::string name;
  // Becomes true only after each symbol below is bound and init succeeded, so testing it also
  // proves that the pointers are not null.
  bool initialised = false;
  decltype(&sane_init) init = nullptr;
  decltype(&sane_exit) exit = nullptr;
  decltype(&sane_get_devices) get_devices = nullptr;
  decltype(&sane_open) open = nullptr;
  decltype(&sane_close) close = nullptr;
  decltype(&sane_get_option_descriptor) get_option = nullptr;
  decltype(&sane_control_option) control = nullptr;
  decltype(&sane_start) start = nullptr;
  decltype(&sane_get_parameters) get_parameters = nullptr;
  decltype(&sane_read) read = nullptr;
  decltype(&sane_cancel) cancel = nullptr;
};

// Not recursive: code that holds it must not call a function that takes it again, which is why
// helpers such as UnloadLocked and FindOption leave locking to their callers.
std::mutex& ApiLock() {
  static std::mutex m;
  return m;
}

SaneApi& Api() {
  static SaneApi api;
  return api;
}

std::string& LibraryName() {
  static std::string name = "libsane.so.1";
  return name;
}

// Stores null in fn when the symbol is missing, and the template parameter gives the untyped
// address the signature of the field it lands in.
template <typename F>
bool Bind(HMODULE lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(GetProcAddress(lib, name));
  return fn != nullptr;
}

// The caller holds ApiLock. The session must end before the library is freed, since exit is code
// inside it; the reset then clears pointers that would lead into unmapped memory.
void UnloadLocked(SaneApi& api) {
  if (api.initialised && api.exit) api.exit();
  if (api.lib) FreeLibrary(api.lib);
  api = SaneApi{};
}

std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

}  // namespace

// Only notes the name; the library itself changes at the next KQSaneLoad, which compares this name
// with the bound one.
void KQSaneSetLibraryName(const std::string& FileName) {
  std::lock_guard lock(ApiLock());
  LibraryName() = FileName;
}

const std::string& KQSaneLibraryName() {
  return LibraryName();
}

bool KQSaneLoad() {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  if (api.initialised && api.name == LibraryName()) return true;
  // The bound library stays until another one binds in its place.
  HMODULE lib = LoadLibrary(LibraryName());
  // Loading comes before unloading, so a library that cannot be found leaves the earlier one
  // bound.
  if (!lib) return false;
  // From here on the earlier session is over: a missing symbol or a failed init below leaves no
  // library bound.
  UnloadLocked(api);
  api.lib = lib;
  api.name = LibraryName();
  if (!Bind(api.lib, "sane_init", api.init) || !Bind(api.lib, "sane_exit", api.exit) ||
      !Bind(api.lib, "sane_get_devices", api.get_devices) ||
      !Bind(api.lib, "sane_open", api.open) || !Bind(api.lib, "sane_close", api.close) ||
      !Bind(api.lib, "sane_get_option_descriptor", api.get_option) ||
      !Bind(api.lib, "sane_control_option", api.control) ||
      !Bind(api.lib, "sane_start", api.start) ||
      !Bind(api.lib, "sane_get_parameters", api.get_parameters) ||
      !Bind(api.lib, "sane_read", api.read) || !Bind(api.lib, "sane_cancel", api.cancel)) {
    UnloadLocked(api);
    return false;
  }
  SANE_Int version = 0;
  if (api.init(&version, nullptr) != SANE_STATUS_GOOD) {
    api.exit = nullptr;  // a failed init has no session to end
    UnloadLocked(api);
    return false;
  }
  api.initialised = true;
  return true;
}

std::vector<TKQSaneDevice> KQSaneDevices() {
  std::lock_guard lock(ApiLock());
  std::vector<TKQSaneDevice> out;
  SaneApi& api = Api();
  // After a change of name the list stays empty until KQSaneLoad has succeeded for the new one.
  if (!api.initialised || api.name != LibraryName()) return out;
  const SANE_Device** list = nullptr;
  // SANE_FALSE asks for remote devices as well as local ones. The list belongs to the library and
  // ends with a null pointer, so its texts are copied while the lock is still held.
  if (api.get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  for (const SANE_Device** d = list; *d; ++d)
    out.push_back({Text((*d)->name), Text((*d)->vendor), Text((*d)->model), Text((*d)->type)});
  return out;
}

namespace {
TKQSaneOpenHook& OpenHook() {
  static TKQSaneOpenHook hook;
  return hook;
}
}  // namespace

void KQSaneSetOpenHook(TKQSaneOpenHook Hook) {
  OpenHook() = std::move(Hook);
}

bool TKQSaneHandle::Open(const std::string& DeviceName) {
  // Opening again drops the earlier device first, so a failed Open leaves the handle closed.
  Close();
  {
    std::lock_guard lock(ApiLock());
    SaneApi& api = Api();
    if (!api.initialised) return false;
    SANE_Handle h = nullptr;
    if (api.open(DeviceName.c_str(), &h) != SANE_STATUS_GOOD) return false;
    handle_ = h;
    name_ = DeviceName;
  }
  // Runs after ApiLock is released, because the hook receives this handle and its methods take
  // that lock; called inside the block above, the first SetNumber in a hook would deadlock.
  if (OpenHook()) OpenHook()(DeviceName, *this);
  return true;
}

// A second call does nothing. When no session is left there is nothing to close in the library,
// and the handle is merely forgotten.
void TKQSaneHandle::Close() {
  if (!handle_) return;
  std::lock_guard lock(ApiLock());
  if (Api().initialised) Api().close(handle_);
  handle_ = nullptr;
}

namespace {

// The devices some use holds open. Recursive: an open hook may ask again.
std::recursive_mutex& UseLock() {
  static std::recursive_mutex m;
  return m;
}

// Weak references, so that the map does not keep a device open once its last user has let go.
std::map<std::string, std::weak_ptr<TKQSaneHandle>>& Uses() {
  static std::map<std::string, std::weak_ptr<TKQSaneHandle>> uses;
  return uses;
}

}  // namespace

// A second caller gets the handle the first one holds, as long as someone still holds it; an
// expired entry is erased and the device opened anew. Returns nullptr when the device cannot be
// opened, and then records nothing.
std::shared_ptr<TKQSaneHandle> KQSaneUseDevice(const std::string& DeviceName) {
  std::lock_guard lock(UseLock());
  auto& uses = Uses();
  auto it = uses.find(DeviceName);
  if (it != uses.end()) {
    if (auto held = it->second.lock()) return held;
    uses.erase(it);
  }
  std::shared_ptr<TKQSaneHandle> h(new TKQSaneHandle);
  if (!h->Open(DeviceName)) return nullptr;
  uses[DeviceName] = h;
  return h;
}

bool KQSaneDeviceInUse(const std::string& DeviceName) {
  std::lock_guard lock(UseLock());
  auto it = Uses().find(DeviceName);
  return it != Uses().end() && !it->second.expired();
}

// ---- settings kept by one user ---------------------------------------------------

namespace {

std::string NumberText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The whole text must be a number: "12x" stops before the x and fails, as does an empty text.
bool ParseNumber(const std::string& t, double& v) {
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool IsGeometry(const std::string& n) {
  return n == "tl-x" || n == "tl-y" || n == "br-x" || n == "br-y";
}

// Texts that cannot stand in a line of the saved form.
bool Storable(const std::string& s) {
  return s.find_first_of("\t\n\r") == std::string::npos;
}

}  // namespace

// Keeps one entry per name and moves a value recorded again to the end, so Apply puts the
// remaining options in the order they were last set. An empty name is refused because Load could
// not read its line back.
void TKQSaneSettings::Record(Value v) {
  if (!Storable(v.name) || v.name.empty()) return;
  // A value that cannot be kept must not leave an older one to be put back.
  Forget(v.name);
  if (Storable(v.text)) values_.push_back(std::move(v));
}

void TKQSaneSettings::RecordNumber(const std::string& Name, double Value) {
  Record({Name, true, NumberText(Value)});
}

void TKQSaneSettings::RecordText(const std::string& Name, const std::string& Value) {
  Record({Name, false, Value});
}

void TKQSaneSettings::Forget(const std::string& Name) {
  values_.erase(std::remove_if(values_.begin(), values_.end(),
                               [&](const Value& v) { return v.name == Name; }),
                values_.end());
}

bool TKQSaneSettings::Has(const std::string& Name) const {
  return std::any_of(values_.begin(), values_.end(),
                     [&](const Value& v) { return v.name == Name; });
}

// Recorded only once the device has accepted it, and as the value asked for, not one the device
// may have rounded it to.
bool TKQSaneSettings::SetNumber(TKQSaneHandle& Handle, const std::string& Name, double Value) {
  if (!Handle.SetNumber(Name, Value)) return false;
  RecordNumber(Name, Value);
  return true;
}

bool TKQSaneSettings::SetText(TKQSaneHandle& Handle, const std::string& Name,
                              const std::string& Value) {
  if (!Handle.SetText(Name, Value)) return false;
  RecordText(Name, Value);
  return true;
}

// Carries on after a refused value, so one option the device lacks does not stop the others; the
// result is true only when each value was accepted.
bool TKQSaneSettings::Apply(TKQSaneHandle& Handle) const {
  bool ok = true;
  auto put = [&](const Value& v) {
    double d = 0;
    const bool done = v.number ? ParseNumber(v.text, d) && Handle.SetNumber(v.name, d)
                               : Handle.SetText(v.name, v.text);
    ok = done && ok;
  };
  auto find = [&](const char* name) -> const Value* {
    for (const Value& v : values_)
      if (v.name == name) return &v;
    return nullptr;
  };
  // These go first because setting them may change which other options are active and what ranges
  // they allow.
  static const char* const first[] = {"source", "mode", "depth", "resolution"};
  for (const char* n : first)
    if (const Value* v = find(n)) put(*v);
  for (const Value& v : values_)
    if (std::find_if(std::begin(first), std::end(first),
                     [&](const char* n) { return v.name == n; }) == std::end(first) &&
        !IsGeometry(v.name))
      put(v);
  // The far corner first and again last: a corner never passes the other
  // whatever area the device had before.
  for (const char* n : {"br-x", "br-y"})
    if (const Value* v = find(n)) {
      // The outcome is ignored here: the device may refuse this corner while the old near corner
      // lies beyond it, and the pass below sets it again.
      double d = 0;
      if (ParseNumber(v->text, d)) Handle.SetNumber(v->name, d);
    }
  // With an old area of 0 to 50 and a saved one of 100 to 200, br-x has already become 200, so
  // tl-x 100 fits. With an old area of 100 to 200 and a saved one of 10 to 50, the early br-x 50
  // may fail, but tl-x 10 then makes room for it.
  for (const char* n : {"tl-x", "tl-y", "br-x", "br-y"})
    if (const Value* v = find(n)) put(*v);
  return ok;
}

// One line per value: name, "n" for a number or "t" for text, then the value, as in resolution, n,
// 300 with tabs between.
std::string TKQSaneSettings::Save() const {
  std::string out;
  for (const Value& v : values_)
    out += v.name + "\t" + (v.number ? "n" : "t") + "\t" + v.text + "\n";
  return out;
}

// Lines are parsed into a local list first, so a malformed one returns false with the present
// values untouched. An empty Text is valid and clears them.
bool TKQSaneSettings::Load(const std::string& Text) {
  std::vector<Value> values;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    // A last line without its newline counts as cut off.
    if (end == std::string::npos) return false;
    const std::string line = Text.substr(pos, end - pos);
    pos = end + 1;
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // The type is one character between two tabs: in "depth", tab, "n", tab, "8" the tabs stand at
    // 5 and 7. Without a tab t2 is npos while t1 + 2 wraps round to 1, so the test fails before
    // line[t1 + 1] is read.
    if (t1 == 0 || t2 != t1 + 2 || (line[t1 + 1] != 'n' && line[t1 + 1] != 't')) return false;
    Value v{line.substr(0, t1), line[t1 + 1] == 'n', line.substr(t2 + 1)};
    double d = 0;
    if (v.number && !ParseNumber(v.text, d)) return false;
    values.push_back(std::move(v));
  }
  values_.clear();
  // Going through Record lets the last of several lines with the same name win.
  for (auto& v : values) Record(std::move(v));
  return true;
}

namespace {

// Serves both start and read; conditions such as a paper jam or an open cover end up as srError.
TKQSaneRead ReadStatus(SANE_Status st) {
  switch (st) {
    case SANE_STATUS_GOOD:
      return srData;
    case SANE_STATUS_EOF:
      return srEndOfFrame;
    case SANE_STATUS_CANCELLED:
      return srCancelled;
    case SANE_STATUS_NO_DOCS:
      return srNoDocs;
    default:
      return srError;
  }
}

// The descriptor of the option named, and its index; nullptr when none.
const SANE_Option_Descriptor* FindOption(SaneApi& api, void* h, const std::string& name,
                                         int& index) {
  // Option 0 holds the number of options, so the search starts at 1 and ends at the first index
  // without a descriptor. The name may be null, and index is left alone when nothing matches.
  for (int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = api.get_option(h, i);
    if (!d) return nullptr;
    if (d->name && name == d->name) {
      index = i;
      return d;
    }
  }
}

// A number option (integer, fixed point or flag) holding at least one value.
const SANE_Option_Descriptor* FindNumberOption(SaneApi& api, void* h, const std::string& name,
                                               int& index) {
  const SANE_Option_Descriptor* d = FindOption(api, h, name, index);
  if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL) ||
      d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
    return nullptr;
  return d;
}

}  // namespace

std::vector<TKQSaneOption> TKQSaneHandle::Options() {
  std::vector<TKQSaneOption> out;
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  if (!handle_ || !api.initialised) return out;
  for (int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = api.get_option(handle_, i);
    if (!d) break;
    TKQSaneOption o;
    o.Index = i;
    o.Name = Text(d->name);
    o.Title = Text(d->title);
    o.Type = static_cast<TKQSaneOption::Kind>(d->type);
    o.Unit = d->unit;
    // The size is in bytes: a table of 1024 bytes with 4-byte words counts 256 values.
    o.Count = d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED
                  ? std::max<int>(1, d->size / static_cast<int>(sizeof(SANE_Word)))
                  : 1;
    o.Active = SANE_OPTION_IS_ACTIVE(d->cap);
    o.Settable = SANE_OPTION_IS_SETTABLE(d->cap);
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // Fixed point words carry 16 fractional bits, so 1638400 becomes 25.0; integers pass
    // unchanged.
    auto num = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
    switch (d->constraint_type) {
      case SANE_CONSTRAINT_RANGE:
        if (d->constraint.range) {
          o.Constraint = TKQSaneOption::olRange;
          o.Min = num(d->constraint.range->min);
          o.Max = num(d->constraint.range->max);
          o.Quant = num(d->constraint.range->quant);
        }
        break;
      case SANE_CONSTRAINT_WORD_LIST:
        if (d->constraint.word_list) {
          o.Constraint = TKQSaneOption::olWordList;
          // Element 0 is the length of the list and the values follow it: 3, 75, 150, 300 gives
          // three words.
          for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
            o.Words.push_back(num(d->constraint.word_list[k]));
        }
        break;
      case SANE_CONSTRAINT_STRING_LIST:
        if (d->constraint.string_list) {
          o.Constraint = TKQSaneOption::olStringList;
          for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            o.Strings.push_back(*s);
        }
        break;
      default:
        break;
    }
    out.push_back(std::move(o));
  }
  return out;
}

bool TKQSaneHandle::GetNumber(const std::string& Name, double& Value) {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  int idx = 0;
  const SANE_Option_Descriptor* d = handle_ ? FindNumberOption(api, handle_, Name, idx) : nullptr;
  if (!d) return false;
  // The library writes the whole option, not just the first value, so the buffer covers the full
  // size; the extra word takes up any remainder of the division. Only the first value is returned.
  std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
  if (api.control(handle_, idx, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
    return false;
  Value = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(buf[0]) : static_cast<double>(buf[0]);
  return true;
}

bool TKQSaneHandle::SetNumber(const std::string& Name, double Value) {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  int idx = 0;
  const SANE_Option_Descriptor* d = handle_ ? FindNumberOption(api, handle_, Name, idx) : nullptr;
  if (!d) return false;
  std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
  // A fixed point 0.5 becomes 32768; for an integer option the fraction is cut off, so 8.9 sets 8.
  SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(Value) : static_cast<SANE_Word>(Value);
  // An option with several values gets the same one in each place.
  for (auto& b : buf) b = w;
  return api.control(handle_, idx, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

bool TKQSaneHandle::GetText(const std::string& Name, std::string& Value) {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  int idx = 0;
  const SANE_Option_Descriptor* d = handle_ ? FindOption(api, handle_, Name, idx) : nullptr;
  if (!d || d->type != SANE_TYPE_STRING || d->size <= 0) return false;
  // The extra zero byte ends the string even if the library fills the whole size.
  std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
  if (api.control(handle_, idx, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
    return false;
  Value = buf.data();
  return true;
}

bool TKQSaneHandle::SetText(const std::string& Name, const std::string& Value) {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  int idx = 0;
  const SANE_Option_Descriptor* d = handle_ ? FindOption(api, handle_, Name, idx) : nullptr;
  // The option's size includes the terminating zero, so a size of 8 takes at most 7 characters;
  // longer text is refused, not cut.
  if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 ||
      Value.size() >= static_cast<size_t>(d->size))
    return false;
  // A full-sized copy, because the library may write the value it actually set back into the
  // buffer.
  std::vector<char> buf(static_cast<size_t>(d->size), 0);
  std::copy(Value.begin(), Value.end(), buf.begin());
  return api.control(handle_, idx, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

bool TKQSaneHandle::Press(const std::string& Name) {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  int idx = 0;
  const SANE_Option_Descriptor* d = handle_ ? FindOption(api, handle_, Name, idx) : nullptr;
  if (!d || d->type != SANE_TYPE_BUTTON) return false;
  // A button has no value, so setting it with a null pointer is what triggers it.
  return api.control(handle_, idx, SANE_ACTION_SET_VALUE, nullptr, nullptr) == SANE_STATUS_GOOD;
}

// When this returns false, Status tells why, for example srNoDocs for an empty feeder.
bool TKQSaneHandle::Start(TKQSaneRead& Status) {
  std::lock_guard lock(ApiLock());
  if (!handle_ || !Api().initialised) {
    Status = srError;
    return false;
  }
  Status = ReadStatus(Api().start(handle_));
  return Status == srData;
}

bool TKQSaneHandle::Parameters(TKQSaneParameters& Params) {
  std::lock_guard lock(ApiLock());
  if (!handle_ || !Api().initialised) return false;
  SANE_Parameters p{};
  if (Api().get_parameters(handle_, &p) != SANE_STATUS_GOOD) return false;
  Params.Format = p.format;
  Params.LastFrame = p.last_frame != SANE_FALSE;
  Params.BytesPerLine = p.bytes_per_line;
  Params.PixelsPerLine = p.pixels_per_line;
  // May be -1 when the device cannot tell the height in advance.
  Params.Lines = p.lines;
  Params.Depth = p.depth;
  return true;
}

// Length is above 0 only together with srData, and the clamp keeps it within Buffer.
TKQSaneRead TKQSaneHandle::Read(unsigned char* Buffer, int MaxLength, int& Length) {
  Length = 0;
  std::lock_guard lock(ApiLock());
  if (!handle_ || !Api().initialised || MaxLength <= 0) return srError;
  SANE_Int got = 0;
  TKQSaneRead r = ReadStatus(Api().read(handle_, Buffer, MaxLength, &got));
  if (r == srData) Length = std::clamp<int>(got, 0, MaxLength);
  return r;
}

// Waits for the same lock as Read, so it acts between two reads; without an open handle it does
// nothing.
void TKQSaneHandle::Cancel() {
  std::lock_guard lock(ApiLock());
  if (handle_ && Api().initialised) Api().cancel(handle_);
}
