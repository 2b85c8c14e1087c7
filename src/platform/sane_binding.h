#pragma once

// The one binding of the scanner access library, bound at run time so that
// a machine without it simply has no scanners. Everything that talks to
// scanners goes through here; no other file sees the library's headers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"

struct TKQSaneDevice {
  std::string Name;  // the device's name, as the library opens it
  std::string Vendor;
  std::string Model;
  std::string Type;  // "flatbed scanner", "virtual device", ...
};

// The library file that KQSaneLoad binds; tests name a missing one.
void KQSaneSetLibraryName(const std::string& FileName);
const std::string& KQSaneLibraryName();

// Binds the library named now and starts its session; false when the file
// does not load, an entry point is missing or the start fails. The session
// then lasts for the process (some backends leak what a restart drops);
// naming another library that binds replaces it.
bool KQSaneLoad();

// The devices the library reports now (local ones included), in its order.
// Empty when the library named now is not the one bound.
std::vector<TKQSaneDevice> KQSaneDevices();

// One option of an open device, its value type and constraint in plain terms.
struct TKQSaneOption {
  enum Kind : int { okBool, okInt, okFixed, okString, okButton, okGroup };
  enum Limit : int { olNone, olRange, olWordList, olStringList };
  int Index = 0;
  std::string Name, Title;
  Kind Type = okInt;
  int Unit = 0;   // the library's unit code: 0 none, 1 pixel, 2 bit, 3 mm, 4 dpi, 5 %, 6 us
  int Count = 1;  // values of a number option
  bool Active = true;
  bool Settable = true;
  Limit Constraint = olNone;
  double Min = 0, Max = 0, Quant = 0;
  std::vector<double> Words;
  std::vector<std::string> Strings;
};

struct TKQSaneParameters {
  int Format = 0;  // 0 gray, 1 RGB, 2 red, 3 green, 4 blue
  bool LastFrame = true;
  int BytesPerLine = 0;
  int PixelsPerLine = 0;
  int Lines = 0;  // -1 when the height is not known in advance
  int Depth = 0;
};

enum TKQSaneRead : int { srData, srEndOfFrame, srCancelled, srNoDocs, srError };

class TKQSaneHandle;
// Called right after any device opens, so that a program (or a test) can set
// options that no caller reaches.
using TKQSaneOpenHook = std::function<void(const std::string& DeviceName, TKQSaneHandle& Handle)>;
KQ_TEST_HOOK void KQSaneSetOpenHook(TKQSaneOpenHook Hook);

// The one owner of open devices. A backend lets a device be opened once, so
// every user in the process (the scanner data source, the image-acquisition
// device, the scanner dialog) shares one handle: a use opens the device when
// nobody holds it, and the device closes when the last use is dropped.
// Null when the device does not open (unknown, or held by another process).
std::shared_ptr<TKQSaneHandle> KQSaneUseDevice(const std::string& DeviceName);
// Whether some use holds the device open now.
bool KQSaneDeviceInUse(const std::string& DeviceName);

// An open device, reached through KQSaneUseDevice; closed when the last use goes.
class TKQSaneHandle {
 public:
  TKQSaneHandle(const TKQSaneHandle&) = delete;
  TKQSaneHandle& operator=(const TKQSaneHandle&) = delete;
  ~TKQSaneHandle() { Close(); }

  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& DeviceName() const { return name_; }

  // The device's options (option 0, the count, left out).
  std::vector<TKQSaneOption> Options();
  // Number options as doubles (fixed-point ones converted), first value only.
  bool GetNumber(const std::string& Name, double& Value);
  bool SetNumber(const std::string& Name, double Value);
  bool GetText(const std::string& Name, std::string& Value);
  bool SetText(const std::string& Name, const std::string& Value);
  // Works a button option.
  bool Press(const std::string& Name);

  bool Start(TKQSaneRead& Status);
  bool Parameters(TKQSaneParameters& Params);
  // Up to MaxLength bytes into Buffer; Length receives how many came.
  TKQSaneRead Read(unsigned char* Buffer, int MaxLength, int& Length);
  void Cancel();

 private:
  friend std::shared_ptr<TKQSaneHandle> KQSaneUseDevice(const std::string& DeviceName);
  TKQSaneHandle() = default;
  bool Open(const std::string& DeviceName);
  void Close();

  void* handle_ = nullptr;
  std::string name_;
};

// Option values one user of a device set, kept so that they can be put back
// when the device was closed and opened again or another user changed it:
// the image-acquisition device's properties, and the scanner dialog's choices
// that a data source keeps as its private settings. Numbers and texts only
// (an array option is set to one value throughout).
class TKQSaneSettings {
 public:
  // Sets the option on the device and, when the device takes it, records it.
  bool SetNumber(TKQSaneHandle& Handle, const std::string& Name, double Value);
  bool SetText(TKQSaneHandle& Handle, const std::string& Name, const std::string& Value);
  // Records a value without touching a device.
  void RecordNumber(const std::string& Name, double Value);
  void RecordText(const std::string& Name, const std::string& Value);
  void Forget(const std::string& Name);
  bool Has(const std::string& Name) const;
  bool Empty() const { return values_.empty(); }
  void Clear() { values_.clear(); }
  // Puts every recorded value on the device: the source, mode, depth and
  // resolution first (they change what the others allow), the scan area
  // last; false when the device refused one.
  bool Apply(TKQSaneHandle& Handle) const;
  // One line per value ("name", a tab, "n" or "t", a tab, the value); Load
  // takes that text back and answers false, keeping nothing, for any other.
  std::string Save() const;
  bool Load(const std::string& Text);
  bool operator==(const TKQSaneSettings& o) const { return values_ == o.values_; }

 private:
  struct Value {
    std::string name;
    bool number = false;
    std::string text;  // a number in shortest round-trip form
    bool operator==(const Value&) const = default;
  };
  void Record(Value v);
  std::vector<Value> values_;
};
