#pragma once

// Value types of the measuring and colour operations that the processing
// component's declarations need; the operations themselves live in src/proc.

#include <cstdint>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"

// The five counters of one histogram level.
struct KQ_API THistogramItem {
  uint32_t R, G, B, Gray, Hue;
};
static_assert(sizeof(THistogramItem) == 20);
using TKQHistogram = std::vector<THistogramItem>;

enum TKQHistogramContentItem : int { kqhcRed, kqhcGreen, kqhcBlue, kqhcGray, kqhcHue };
using TKQHistogramContent = TKQSet<TKQHistogramContentItem, 5>;

// The colour channels an operation touches.
enum TKQChannel : int { kqcRed, kqcGreen, kqcBlue };
using TKQChannels = TKQSet<TKQChannel, 3>;

// How two histograms are compared.
enum TKQCmpMode : int { kqcmpRMSE, kqcmpHamming, kqcmpCovariance };
