#pragma once

// The library's one Gaussian blur kernel and the row routines that apply it.
// Weights are integers in 16.16 fixed point summing to about 65536, so a
// one-coloured line keeps its exact value; line ends repeat outward.
//
// Row layer only: nothing here knows the bitmap class. The bitmap workers
// (KQApplyBlur, KQBlurGray8) live with the processing operations; the soft
// shadow of the drawing routines uses the kernel directly.

#include <cstdint>
#include <functional>

struct TKQBlurKernel {
  // Half width: the taps -h..h are used (1..100).
  int8_t h = 1;
  // Weights of the offsets -100..100 (index offset + 100).
  double f[201] = {};
  int32_t w[201] = {};
  int32_t Weight(int32_t Offset) const { return w[Offset + 100]; }
};

// A Gaussian of standard deviation Radius. A radius that is not above 0 (or
// NaN) gives the identity kernel (h 1, centre weight 65536) rather than
// weights of nothing, so that no caller can black out an image with it.
void KQMakeBlurKernel(TKQBlurKernel& Kernel, double Radius);

// The routines below take a kernel as KQMakeBlurKernel makes it; one that
// is not (asymmetric, a negative weight, or weights summing beyond
// 65536 + 101) is taken as the identity.

// Blurs a line of Length pixels of one byte (KQBlurLine8) or three bytes
// (KQBlurLine24) from Source into Dest; the two must not overlap.
void KQBlurLine8(const TKQBlurKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Length);
void KQBlurLine24(const TKQBlurKernel& Kernel, const uint8_t* Source, uint8_t* Dest,
                  int32_t Length);

// Blurs Height rows of Width pixels of Channels bytes (1 or 3) in place:
// Row(y) + Left x Channels is the first pixel of row y. Rows first, then
// columns over the row-blurred pixels; pixels outside the span are neither
// read nor written. Row(y) is asked for when row y is read or written and
// its address is used only until the next call; with one band (Threads 1)
// the rows are asked for in order, and RowDone(y) says that row y is final
// and will not be asked for again. Threads above 1 cut the rows into that
// many bands on the thread pool (Row must then answer from any thread);
// the result is the same. RowDone(y), on the calling thread, follows the
// rows in order as they are done; ColumnDone(x) each column of the column
// pass, after every row is done. Either may be empty. Holds 2h + 1 rows of
// scratch a band (and 2h rows of its neighbours), never a whole copy.
void KQBlurRows(const std::function<uint8_t*(int32_t)>& Row, int32_t Left, int32_t Width,
                int32_t Height, int32_t Channels, const TKQBlurKernel& Kernel,
                const std::function<void(int32_t)>& RowDone = {},
                const std::function<void(int32_t)>& ColumnDone = {}, int32_t Threads = 1);
