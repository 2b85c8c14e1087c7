#pragma once

// Facts about the machine and the desktop that the library measures once.

#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/export.h"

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

// The vector instruction sets the library's routines choose among, each
// with the ones below it. A routine built for one runs only when
// KQProcessorRuns says so: the processor has it (AVX-512: F, BW, DQ and VL)
// and it is not above the limit KQLimitVectorCode set, so that tests can
// hold every routine to its baseline code and compare the two.
enum TKQVectorCode : int { kqvcBaseline, kqvcSSSE3, kqvcAVX, kqvcAVX2, kqvcAVX512 };
bool KQProcessorRuns(TKQVectorCode Code);
// The highest code routines may choose from now on (kqvcAVX512: no limit).
void KQLimitVectorCode(TKQVectorCode Highest);
// The kernel a routine calls: the first of the builds given highest code
// first, as (code, kernel) pairs, that KQProcessorRuns, else the baseline
// one given last. For example
//   KQPickKernel(kqvcAVX512, SumAvx512, kqvcAVX2, SumAvx2, SumPlain).
// Callers pick once per pass and keep the pointer for its rows; the choice
// is not kept beyond that, so that a new KQLimitVectorCode holds from the
// next pass on.
template <typename Kernel>
Kernel KQPickKernel(Kernel Baseline) {
  return Baseline;
}
template <typename Kernel, typename... Rest>
Kernel KQPickKernel(TKQVectorCode Code, Kernel Built, Rest... Others) {
  return KQProcessorRuns(Code) ? Built : KQPickKernel<Kernel>(Others...);
}

// Processor cores: distinct physical cores of the CPUs this process may run
// on, as /sys/devices/system/cpu tells; the logical count where it does not.
// Never below 1. A hook set by KQSetProcessorCoreCountHook answers instead
// (tests inject a machine of any size); an empty hook restores the system.
int KQSystemProcessorCoreCount();
KQ_TEST_HOOK void KQSetProcessorCoreCountHook(int (*Hook)());
// Distinct (package, core) pairs among the CPUs listed in CpuDir/online whose
// index Allowed accepts (every CPU when Allowed is empty); 0 when the folder
// does not say.
int KQCountPhysicalCores(const std::string& CpuDir, const std::function<bool(int Cpu)>& Allowed);

// The processors the threads of one job run on. A scheduler may start a new
// thread on its creator's processor and leave the two sharing it for the
// whole of a short job (kernels that pack threads onto few processors do),
// so each thread of the job joins: one that finds itself on a processor the
// job already runs on is moved to one this thread may use that the job does
// not (when there is one), and may go anywhere again from there. Made on
// the creating thread, whose processor it takes first; a Join on that
// thread does nothing.
class TKQProcessorSpread {
 public:
  TKQProcessorSpread();
  TKQProcessorSpread(const TKQProcessorSpread&) = delete;
  TKQProcessorSpread& operator=(const TKQProcessorSpread&) = delete;
  // For the calling thread; answers the processor it runs on then (-1 when
  // the system does not say).
  int Join();

 private:
  static constexpr int kMost = 1024;  // processors beyond are left to the scheduler
  int fCreator;                       // the creating thread's id
  std::mutex fLock;
  std::bitset<kMost> fTaken;
};

// The system's default sound (MessageBeep; Type 0 is the default beep). A
// hook set by KQSetBeepHook sounds instead (tests count the beeps); an empty
// hook restores the system. Without an application object nothing sounds.
void MessageBeep(uint32_t Type);
KQ_TEST_HOOK void KQSetBeepHook(std::function<void(uint32_t Type)> Hook);

// Bytes that may still be written on the file system holding Folder; -1
// when the system does not say. A hook set by KQSetFreeDiskHook answers
// instead (tests simulate a full file system); an empty hook restores the
// system.
int64_t KQFreeDiskBytes(const std::string& Folder);
KQ_TEST_HOOK void KQSetFreeDiskHook(std::function<int64_t(const std::string& Folder)> Hook);

// Memory this process can still take, in bytes: what the system reports
// available (free pages and reclaimable caches), and no more than the room
// left under the process's address-space limit when it has one; -1 when the
// system does not say. The system's figure is read at most every 100 ms. A
// hook set by KQSetAvailableMemoryHook answers instead (tests simulate a
// small machine); an empty hook restores the system.
int64_t KQAvailableMemoryBytes();
KQ_TEST_HOOK void KQSetAvailableMemoryHook(std::function<int64_t()> Hook);

// A number for a temporary file's name, from the kernel's random source
// (from the clock, the process and a count where that gives none).
uint32_t KQRandomNumber();

// True when Folder lies on a file system kept in memory (tmpfs, ramfs),
// whose files take memory rather than disk; false when it does not or the
// system does not say.
bool KQFolderIsInMemory(const std::string& Folder);

// Reserves the bytes Offset .. Offset + Size - 1 of the open file Handle,
// so that writing them later cannot fail for lack of space; the file then
// holds at least Offset + Size bytes (what was there stays, new bytes read
// as 0). File systems that cannot reserve are checked against their free
// room (KQFreeDiskBytes of Folder) instead, and the file is lengthened.
// False when the room is not there. A hook set by KQSetReserveFileSpaceHook
// stands in for the system's reservation (it answers 0 or an errno value:
// ENOSPC for a full file system, EOPNOTSUPP for one that cannot reserve);
// an empty hook restores the system.
bool KQReserveFileSpace(int Handle, int64_t Offset, int64_t Size, const std::string& Folder);
KQ_TEST_HOOK void KQSetReserveFileSpaceHook(std::function<int(int Handle, int64_t Offset, int64_t Size)> Hook);
