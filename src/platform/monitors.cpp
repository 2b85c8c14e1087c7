/*
 * Answers queries about monitor bounds and the primary display's rotation, asking the GUI host
 * when there is one. Each monitor query takes a fresh list from Monitors, which is never empty, so
 * index 0 is valid for its callers. Rotation rests on two atomics: a forced value, which wins, and
 * the last value read.
 */
#include "platform/monitors.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/detail.h"
#include "platform/modules/qt_module.h"

namespace {

std::vector<TRect> Monitors() {
  std::vector<TRect> out;
  if (TKQQtModule* host = platform_detail::GuiHost()) {
    int32_t edges[4 * 16];
    const int n = std::min(host->Screens(edges, 16), 16);
    for (int i = 0; i < n; ++i)
      out.push_back(TRect{edges[4 * i], edges[4 * i + 1], edges[4 * i + 2], edges[4 * i + 3]});
  }
  if (out.empty()) out.push_back(TRect{0, 0, 1920, 1080});
  return out;
}

// Squared distance with Right and Bottom exclusive: on a monitor spanning 0 to 1920, X = 1919
// gives dx 0 and X = 1920 gives 1.
int64_t Distance(const TRect& r, const TPoint& p) {
  const int64_t dx =
      p.X < r.Left ? int64_t{r.Left} - p.X : (p.X >= r.Right ? int64_t{p.X} - r.Right + 1 : 0);
  const int64_t dy =
      p.Y < r.Top ? int64_t{r.Top} - p.Y : (p.Y >= r.Bottom ? int64_t{p.Y} - r.Bottom + 1 : 0);
  return dx * dx + dy * dy;
}

}  // namespace

int KQMonitorCount() {
  return static_cast<int>(Monitors().size());
}

TRect KQMonitorRect(int Index) {
  const std::vector<TRect> m = Monitors();
  return Index >= 0 && Index < static_cast<int>(m.size()) ? m[static_cast<size_t>(Index)] : m[0];
}

int KQMonitorFromPoint(const TPoint& Point) {
  const std::vector<TRect> m = Monitors();
  int best = 0;
  int64_t bestD = Distance(m[0], Point);
  for (int i = 1; i < static_cast<int>(m.size()); ++i) {
    const int64_t d = Distance(m[static_cast<size_t>(i)], Point);
    // Strictly less, so the lower index wins a tie.
    if (d < bestD) best = i, bestD = d;
  }
  return best;
}

namespace {

std::atomic<int> g_rotationOverride{-1};
std::atomic<int> g_rotationRead{0};

}  // namespace

int KQDisplayRotation() {
  const int forced = g_rotationOverride.load();
  if (forced >= 0) return forced;
  if (TKQQtModule* host = platform_detail::GuiHost()) {
    const int read = host->PrimaryRotation();
    // A negative answer leaves the last value read in place.
    if (read >= 0) g_rotationRead = read;
  }
  return g_rotationRead.load();
}

void KQSetDisplayRotation(int Degrees) {
  // 450 is stored as 90; a negative value lifts the override.
  g_rotationOverride = Degrees < 0 ? -1 : ((Degrees % 360) + 360) % 360;
}
