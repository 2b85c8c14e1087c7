#pragma once

// Facts about the machine and the desktop that the library measures once.

#include <cstdint>
#include <functional>
#include <string>

// System metric numbers, as the library asks for them.
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CYMENUCHECK = 72;
constexpr int SM_REMOTESESSION = 0x1000;

// A metric of the desktop; 0 for numbers it does not know.
int GetSystemMetrics(int index);

// Operating-system version record: platform id, major and minor version.
// False when the system has no such record (then the generation is unknown).
bool KQGetOSVersion(uint32_t& PlatformId, uint32_t& Major, uint32_t& Minor);

struct TKQScreenInfo {
  int BitsPerPixel;
  int DpiX;
  int DpiY;
};
// The primary screen when the application exists, else a 32-bit screen at 96 dpi.
TKQScreenInfo KQGetScreenInfo();

// The processor reports MMX.
bool KQProcessorHasMMX();

// Processor cores: distinct physical cores of the CPUs this process may run
// on, as /sys/devices/system/cpu tells; the logical count where it does not.
// Never below 1. A hook set by KQSetProcessorCoreCountHook answers instead
// (tests inject a machine of any size); an empty hook restores the system.
int KQSystemProcessorCoreCount();
void KQSetProcessorCoreCountHook(int (*Hook)());
// Distinct (package, core) pairs among the CPUs listed in CpuDir/online whose
// index Allowed accepts (every CPU when Allowed is empty); 0 when the folder
// does not say.
int KQCountPhysicalCores(const std::string& CpuDir, const std::function<bool(int Cpu)>& Allowed);

// The primary language identifier of the user's language, from LC_ALL,
// LC_MESSAGES or LANG ("el" 8 Greek, "ru" 25 Russian, ...); 9 (English)
// when unset or unknown.
int KQSystemPrimaryLanguage();

// The system's default sound (MessageBeep; Type 0 is the default beep). A
// hook set by KQSetBeepHook sounds instead (tests count the beeps); an empty
// hook restores the system. Without an application object nothing sounds.
void MessageBeep(uint32_t Type);
void KQSetBeepHook(std::function<void(uint32_t Type)> Hook);

// Bytes that may still be written on the file system holding Folder; -1
// when the system does not say.
int64_t KQFreeDiskBytes(const std::string& Folder);
// Physical memory not in use, in bytes; -1 when the system does not say.
int64_t KQAvailableMemoryBytes();
