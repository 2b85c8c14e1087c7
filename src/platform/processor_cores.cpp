#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace {

std::atomic<int (*)()> gCoreCountHook{nullptr};

// "0-3,6,8-9" into the listed indexes; false on anything else.
bool ParseCpuList(const std::string& text, std::vector<int>& out) {
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    while (!part.empty() && (part.back() == '\n' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    int a = 0, b = 0;
    char dash = 0;
    std::istringstream ps(part);
    if (!(ps >> a)) return false;
    b = a;
    if (ps >> dash) {
      if (dash != '-' || !(ps >> b)) return false;
    }
    // A bogus range must not make us loop for ages.
    if (a < 0 || b < a || b - a > 65536) return false;
    for (int i = a; i <= b; ++i) out.push_back(i);
  }
  return !out.empty();
}

bool ReadInt(const std::string& path, int& v) {
  std::ifstream f(path);
  return static_cast<bool>(f >> v);
}

}  // namespace

int KQCountPhysicalCores(const std::string& CpuDir, const std::function<bool(int Cpu)>& Allowed) {
  const std::string& dir = CpuDir;
  std::ifstream online(dir + "/online");
  std::string text((std::istreambuf_iterator<char>(online)), std::istreambuf_iterator<char>());
  std::vector<int> cpus;
  if (!ParseCpuList(text, cpus)) return 0;
  std::set<std::pair<int, int>> cores;
  for (int cpu : cpus) {
    if (Allowed && !Allowed(cpu)) continue;
    const std::string topo = dir + "/cpu" + std::to_string(cpu) + "/topology/";
    int core = 0, package = 0;
    // One CPU without its topology makes the whole answer unreliable.
    if (!ReadInt(topo + "core_id", core) || !ReadInt(topo + "physical_package_id", package))
      return 0;
    cores.emplace(package, core);
  }
  return static_cast<int>(cores.size());
}

TKQProcessorSpread::TKQProcessorSpread() : fCreator(static_cast<int>(gettid())) {
  const int cpu = sched_getcpu();
  if (cpu >= 0 && cpu < kMost) fTaken.set(static_cast<size_t>(cpu));
}

int TKQProcessorSpread::Join() {
  int cpu = sched_getcpu();
  // The creator may run a job's work itself (a thread that could not be made).
  if (cpu < 0 || static_cast<int>(gettid()) == fCreator) return cpu;
  std::lock_guard<std::mutex> lock(fLock);
  if (cpu < kMost && fTaken.test(static_cast<size_t>(cpu))) {
    cpu_set_t allowed, untaken;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      untaken = allowed;
      for (int i = 0; i < kMost && i < CPU_SETSIZE; ++i)
        if (fTaken.test(static_cast<size_t>(i))) CPU_CLR(i, &untaken);
      // The kernel moves the thread before the call returns; the thread's
      // own set then comes back, and the scheduler leaves it where it is.
      if (CPU_COUNT(&untaken) > 0 && sched_setaffinity(0, sizeof untaken, &untaken) == 0) {
        cpu = sched_getcpu();
        sched_setaffinity(0, sizeof allowed, &allowed);
      }
    }
  }
  if (cpu >= 0 && cpu < kMost) fTaken.set(static_cast<size_t>(cpu));
  return cpu;
}

void KQSetProcessorCoreCountHook(int (*Hook)()) {
  gCoreCountHook.store(Hook);
}

int KQSystemProcessorCoreCount() {
  if (int (*hook)() = gCoreCountHook.load()) {
    const int n = hook();
    return n < 1 ? 1 : n;
  }
  int logical = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::function<bool(int)> allowed;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    logical = CPU_COUNT(&set);
    // Only the CPUs this process may run on count.
    allowed = [&set](int cpu) { return cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set); };
  }
  if (logical < 1) logical = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int physical = KQCountPhysicalCores("/sys/devices/system/cpu", allowed);
  const int n = physical > 0 ? physical : logical;
  return n < 1 ? 1 : n;
}
