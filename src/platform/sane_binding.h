#pragma once

// The one binding of the scanner access library, bound at run time so that
// a machine without it simply has no scanners. Everything that talks to
// scanners goes through here; no other file sees the library's headers.

#include <string>
#include <vector>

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

// An open device; closed by its destructor.
class TKQSaneHandle {
 public:
  TKQSaneHandle() = default;
  TKQSaneHandle(const TKQSaneHandle&) = delete;
  TKQSaneHandle& operator=(const TKQSaneHandle&) = delete;
  ~TKQSaneHandle() { Close(); }

  bool Open(const std::string& DeviceName);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};
