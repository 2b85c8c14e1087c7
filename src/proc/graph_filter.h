#pragma once

// 3 x 3 integer filters: nine weights and a divisor, applied with 64-bit
// products and sums, the absolute sum divided (toward zero) and limited to
// 0..255. Nine built-in presets, a 43-byte file of its own and a caption
// text. A divisor of 0 counts as 1. Single-threaded.

#include <cstdint>
#include <string>

#include "core/defs.h"
#include "proc/proc_dialog_params.h"  // TGraphFilter

class TKQBitmap;
class TStream;

// The 24-bit worker: filters the rectangle x1..x2 - 1, y1..y2 - 1 (clipped to
// the image) of a kq24RGB bitmap; the neighbourhood is clamped at the image
// border. Nothing for another format. Progress through Progress (may be
// null): Trunc((y - y1 + 1) x 100 / (rows - 0.5)) when it changes.
void KQApplyGraphFilter(TKQBitmap* Bitmap, const TGraphFilter& Filter, int32_t x1, int32_t y1,
                        int32_t x2, int32_t y2, TProgressRec* Progress);
// The same on a kq8g bitmap, without progress.
void KQApplyGraphFilterGray8(TKQBitmap* Bitmap, const TGraphFilter& Filter, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);

// ---- presets: "None", "Blur", "Edges", "Emboss", "High Pass 1" .. "3",
// "Low Pass 1", "Low Pass 2", built by the processing start-up and freed by
// its shut-down.
void KQCreateFilterPresets();
void KQFreeFilterPresets();
// Adds a row; returns its index.
int32_t KQAddFilterPreset(const TGraphFilter& Filter, const std::string& Name);
// The name of a built-in row 0..8; empty otherwise.
std::string KQFilterPresetDefaultName(int32_t Index);
// The stored record and name; an index outside the rows raises
// std::out_of_range "List index out of bounds (<index>)".
TGraphFilter KQGetFilterPreset(int32_t Index);
std::string KQGetFilterPresetName(int32_t Index);
int32_t KQFilterPresetCount();

// ---- the filter file: bytes 1, 3, 3, then the 40 bytes of the record
// (little-endian). Loading leaves Filter unchanged unless the header is
// 1, 3, 3 and all 40 bytes follow. The named forms raise the file stream's
// EFOpenError / EFCreateError when the file cannot be opened or created.
void KQLoadGraphFilter(TStream& Stream, TGraphFilter& Filter);
void KQLoadGraphFilter(const std::string& FileName, TGraphFilter& Filter);
void KQSaveGraphFilter(TStream& Stream, const TGraphFilter& Filter);
void KQSaveGraphFilter(const std::string& FileName, const TGraphFilter& Filter);

// Each weight, row by row, as "<weight>/<divisor>", joined with nothing
// between: "Blur" gives "1/91/91/91/91/91/91/91/91/9".
std::string KQGraphFilterToText(const TGraphFilter& Filter);
