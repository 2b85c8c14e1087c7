/*
 * Filters a picture with a 3 x 3 integer kernel and keeps the list of named kernels to choose
 * from. The filter reads the source through a window of three rows, looks its products up in a
 * table and collects the output apart, handing it back after the last row. Presets live in two
 * parallel lists that are filled and emptied together, so a lookup by index works once they have
 * been created. Loading and saving share one 43-byte record, and an incomplete one leaves the
 * caller's filter alone.
 */
#include "proc/graph_filter.h"
#include "core/save_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/progress.h"
#include "core/streams.h"
#include "proc/filter_rect.h"

namespace {

// ---------------------------------------------------------------- workers

// Values[k] x v for the nine weights and every byte value, in 64 bits so
// that no weight can overflow a sum.
struct TProductTable {
  int64_t t[9][256];
  explicit TProductTable(const TGraphFilter& f) {
    // k numbers the weights row by row, so the centre is k = 4; the sum in the filter loop relies
    // on the same numbering.
    for (int k = 0; k < 9; ++k)
      for (int v = 0; v < 256; ++v) t[k][v] = int64_t{f.Values[k / 3][k % 3]} * v;
  }
};

template <int C>
void ApplyGraphFilter(TKQBitmap* bitmap, const TGraphFilter& filter, int32_t x1, int32_t y1,
                      int32_t x2, int32_t y2, TProgressRec* progressRec) {
  // The divisor 0 of "None" becomes 1 here, so its single centre weight returns the pixel itself.
  // The sum is made absolute before the division, so a negative divisor turns the output to 0.
  const int64_t divisor = filter.Divisor == 0 ? 1 : filter.Divisor;
  const int32_t width = bitmap->Width(), height = bitmap->Height();
  // From here x2 and y2 are the last column and row to filter, not one past them, which is why the
  // loops run with <=.
  if (!KQClipFilterRect(width, height, x1, y1, x2, y2)) return;
  // A file-held picture lends the three rows as they slide down.
  TKQRowTable rows(bitmap, TKQRowUse::kSweep);
  const auto table = std::make_unique<TProductTable>(filter);
  // The output needs its own store: row y + 1 still reads the unfiltered row y, and pixel x + 1
  // the unfiltered pixel x.
  TKQFilterResult result(x1, y1, x2, y2, C, TKQRowUse::kSweep);
  TKQProgressSteps progress(progressRec);
  // For 100 rows a step is 100 / 99.5, so the last one gives about 100.5 and truncation still
  // reaches 100.
  progress.SetPer1(100.0 / ((y2 - y1) + 0.5));
  for (int32_t y = y1; y <= y2; ++y) {
    // Row y - 1 is the oldest one the window still needs.
    rows.ReleaseBefore(y - 1);
    const uint8_t* r[3] = {rows[std::max(y - 1, 0)], rows[y], rows[std::min(y + 1, height - 1)]};
    uint8_t* out = result.Row(y);
    for (int32_t x = x1; x <= x2; ++x) {
      // Byte offsets, clamped like the rows: with C = 3 and x = 0 they are 0, 0 and 3. Adding c
      // keeps the neighbours in the same channel.
      const size_t cols[3] = {C * static_cast<size_t>(std::max(x - 1, 0)),
                              C * static_cast<size_t>(x),
                              C * static_cast<size_t>(std::min(x + 1, width - 1))};
      for (int c = 0; c < C; ++c) {
        int64_t s = 0;
        for (int k = 0; k < 9; ++k) s += table->t[k][r[k / 3][cols[k % 3] + c]];
        // On a flat area of 200 "Blur" sums 1800 and gives 200, "Low Pass 1" gives 180 and "Edges"
        // 0. A sum of -300 counts as 300 and is cut to 255.
        const int64_t v = (s < 0 ? -s : s) / divisor;
        *out++ = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
      }
    }
    result.Done(y);
    progress.Step(y - y1 + 1);
  }
  result.WriteBack(rows);
}

// ---------------------------------------------------------------- presets

struct TPresetRow {
  char name[28];
  TGraphFilter filter;
};

// The position of a row is its preset index, both in the default names and in the list built from
// this table.
const TPresetRow kBuiltinPresets[] = {
    {"None", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0}},
    {"Blur", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9}},
    {"Edges", {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1}},
    {"Emboss", {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1}},
    {"High Pass 1", {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}},
    {"High Pass 2", {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1}},
    {"High Pass 3", {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1}},
    {"Low Pass 1", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10}},
    {"Low Pass 2", {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}},
};

// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::vector<TGraphFilter>& Presets() {
  static auto* const value = new std::vector<TGraphFilter>();
  return *value;
}
// Entry k names Presets()[k]. Index checks look at Presets() alone, so the two lists must keep the
// same length.
std::vector<std::string>& PresetNames() {
  static auto* const value = new std::vector<std::string>();
  return *value;
}

void CheckPresetIndex(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(Presets().size()))
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

// Shared by loading and saving: with other values here, files already saved would be silently
// ignored.
constexpr uint8_t kFileHeader[3] = {1, 3, 3};

}  // namespace

void KQApplyGraphFilter(TKQBitmap* Bitmap, const TGraphFilter& Filter, int32_t x1, int32_t y1,
                        int32_t x2, int32_t y2, TProgressRec* Progress) {
  if (Bitmap && Bitmap->PixelFormat() == kq24RGB)
    ApplyGraphFilter<3>(Bitmap, Filter, x1, y1, x2, y2, Progress);
}

void KQApplyGraphFilterGray8(TKQBitmap* Bitmap, const TGraphFilter& Filter, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
  if (Bitmap && Bitmap->PixelFormat() == kq8g)
    ApplyGraphFilter<1>(Bitmap, Filter, x1, y1, x2, y2, nullptr);
}

void KQCreateFilterPresets() {
  // Emptying first keeps a second call from doubling the rows; presets added by callers are
  // dropped too.
  KQFreeFilterPresets();
  // One block each, not a block per doubling.
  Presets().reserve(std::size(kBuiltinPresets));
  PresetNames().reserve(std::size(kBuiltinPresets));
  for (const TPresetRow& row : kBuiltinPresets) KQAddFilterPreset(row.filter, row.name);
}

void KQFreeFilterPresets() {
  // clear() alone would keep the memory. The lists themselves stay usable, so presets can be
  // created again.
  Presets().clear();
  Presets().shrink_to_fit();
  PresetNames().clear();
  PresetNames().shrink_to_fit();
}

int32_t KQAddFilterPreset(const TGraphFilter& Filter, const std::string& Name) {
  Presets().push_back(Filter);
  PresetNames().push_back(Name);
  return static_cast<int32_t>(Presets().size()) - 1;
}

std::string KQFilterPresetDefaultName(int32_t Index) {
  // Checked against the constant table, so default names are available even while the preset list
  // is empty.
  if (Index < 0 || Index >= static_cast<int32_t>(std::size(kBuiltinPresets))) return {};
  return kBuiltinPresets[Index].name;
}

TGraphFilter KQGetFilterPreset(int32_t Index) {
  CheckPresetIndex(Index);
  return Presets()[static_cast<size_t>(Index)];
}

std::string KQGetFilterPresetName(int32_t Index) {
  CheckPresetIndex(Index);
  return PresetNames()[static_cast<size_t>(Index)];
}

int32_t KQFilterPresetCount() {
  return static_cast<int32_t>(Presets().size());
}

void KQLoadGraphFilter(TStream& Stream, TGraphFilter& Filter) {
  for (uint8_t expected : kFileHeader) {
    uint8_t b = 0;
    // A wrong byte ends the load at once, with the stream left just after it.
    if (Stream.Read(&b, 1) != 1 || b != expected) return;
  }
  uint8_t data[40];
  if (Stream.Read(data, 40) != 40) return;  // a short record leaves the filter as it was
  TGraphFilter f{};
  for (int k = 0; k < 9; ++k)
    f.Values[k / 3][k % 3] = static_cast<int32_t>(KQGetLE32(data + 4 * k));
  f.Divisor = static_cast<int32_t>(KQGetLE32(data + 36));
  Filter = f;
}

void KQLoadGraphFilter(const std::string& FileName, TGraphFilter& Filter) {
  TKQWideFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  KQLoadGraphFilter(stream, Filter);
}

void KQSaveGraphFilter(TStream& Stream, const TGraphFilter& Filter) {
  // 3 header bytes, nine weights at 3 + 4k (the centre at 19) and the divisor at 39. Negative
  // weights are stored as two's complement and cast back on loading.
  uint8_t data[43];
  std::memcpy(data, kFileHeader, 3);
  for (int k = 0; k < 9; ++k)
    KQPutLE32(data + 3 + 4 * k, static_cast<uint32_t>(Filter.Values[k / 3][k % 3]));
  KQPutLE32(data + 39, static_cast<uint32_t>(Filter.Divisor));
  Stream.WriteBuffer(data, sizeof data);
}

void KQSaveGraphFilter(const std::string& FileName, const TGraphFilter& Filter) {
  TKQSaveFileStream stream(FileName);
  KQSaveGraphFilter(stream, Filter);
  // Reached only when the whole record was written; an exception before it skips the commit.
  stream.Commit();
}

std::string KQGraphFilterToText(const TGraphFilter& Filter) {
  std::string text;
  // Appended to the slash: GCC 12 takes a one-letter literal put before a
  // string for an overflowing copy.
  std::string divisor = "/";
  // The divisor is shown as stored, so "None" reads "/0" although it is applied as 1.
  divisor += std::to_string(Filter.Divisor);
  for (int k = 0; k < 9; ++k) text += std::to_string(Filter.Values[k / 3][k % 3]) + divisor;
  return text;
}
