#pragma once

// Symmetric Nearest Neighbour filter: the program's edge-preserving smoothing.
//
// Every pixel becomes the mean of the (2r + 1)^2 window around it, where each
// sample comes from one of two mirror-image positions, whichever is nearer in
// colour (red-mean weighted distance) to the centre pixel. A pair with one
// strictly nearer member counts that member twice; a tie counts each member
// once; the centre counts once. Positions beyond the image repeat the edge.
//
// Two layers:
//  - KQSnnFilterRows works on row pointers of 24-bit pixels (blue, green, red)
//    and knows nothing of the bitmap class. It spreads short bands of rows over
//    the calling thread and worker threads; the calling thread also reports
//    progress.
//  - SymmetricNearestNeighbour filters a TKQBitmap in place and reports through
//    the program's global ProgressHook.

#include <cstdint>
#include <functional>
#include <string>

class TKQBitmap;

// Radii beyond this leave the image unchanged: the channel sums of a window
// must stay within 32 bits, and no caller needs windows this large.
inline constexpr int32_t kSnnMaxRadius = 1000;

// Worker threads used when the caller does not say: the library's core count
// (KQProcessorCoreCount: the cores of this process's CPU affinity unless the
// settings say otherwise), at least 1.
int KQSnnDefaultThreads();

// Filters H rows of W pixels of 3 bytes each.
//   srcRows[y]  address of source row y, never null (read only; all rows stay
//               readable for the whole call and are never written)
//   dstRows[y]  address of output row y, never null; may not overlap any
//               source row
//   Radius      window half-width; outside 0..kSnnMaxRadius the output is a
//               plain copy of the source
//   Threads     worker threads; <= 0 means KQSnnDefaultThreads(). With 1 the
//               work runs on the calling thread. Never more threads than rows.
//   progress    optional; called on the calling thread only, after rows are
//               done, with each changed value of MulDiv(100, y, H - 1) (100 for
//               H = 1) in the order a row-by-row run gives them, starting from
//               a last value of 0; the last call is 100. If it throws, it is
//               not called again, the workers finish and the exception is
//               rethrown once the output is complete.
// Nothing happens when W or H is not positive. Throws std::bad_alloc only when
// even one thread's scratch cannot be had; the output is then untouched.
void KQSnnFilterRows(const uint8_t* const* srcRows, uint8_t* const* dstRows, int32_t W, int32_t H,
                     int32_t Radius, int Threads, const std::function<void(int Percent)>& progress);

// KQSnnFilterRows with the output written over the source: rows[y] is both.
// Rows near the cuts between the workers' bands are read from copies, each
// taken before its band writes (the neighbouring band reads them too);
// std::bad_alloc as KQSnnFilterRows, the rows untouched then.
void KQSnnFilterRowsInPlace(uint8_t* const* rows, int32_t W, int32_t H, int32_t Radius,
                            int Threads, const std::function<void(int Percent)>& progress);

// Row access for storage that hands out one row at a time (a bitmap in a
// temporary file: each address is valid only until the next request).
using TKQSnnSourceRow = std::function<const uint8_t*(int32_t Row)>;
using TKQSnnOutputRow = std::function<uint8_t*(int32_t Row)>;

// KQSnnFilterRows on the calling thread through row requests. Source rows are
// asked for in increasing order, each once; output rows in increasing order,
// each once. A source address is used only until the next source request, an
// output address only until the next output request. Source and output may
// be the same storage: every source row is asked for before the output row
// of the same number. A request that answers nullptr (a row the storage
// could not map) ends the run: that output row and the ones after it are not
// written, and the result is false. True when every row was written.
bool KQSnnFilterRowsSequential(const TKQSnnSourceRow& srcRow, const TKQSnnOutputRow& dstRow,
                               int32_t W, int32_t H, int32_t Radius,
                               const std::function<void(int Percent)>& progress);

// The program's progress listener: empty when no one listens. The main window
// sets it around a preview. Abort is handed over but the filter never stops.
using TKQProgressHook = std::function<void(int Percent, const std::string& Text, bool& Abort)>;
extern TKQProgressHook ProgressHook;

// Replaces the blue, green and red bytes of every pixel of a kq24RGB bitmap by
// the filtered image; size, format, palette and alpha channel stay. A bitmap
// of another format or an empty one is left unchanged. With a hook installed it
// receives 0 (empty text) first and 100 ("Median") last. Threads as for
// KQSnnFilterRows (a bitmap in a temporary file is filtered on this thread).
// A bitmap in a temporary file whose store fails is never left half filtered
// as if done: a filtered row that could not be written back raises
// EWriteError "Stream write error" (also when the store had no room for it),
// and a row the store could not give raises EKQException kKQOutOfMemoryText;
// the hook then hears no 100. No room for the filter's own window or row
// table raises EKQException kKQOutOfMemoryText with the bitmap unchanged.
void SymmetricNearestNeighbour(TKQBitmap& Bitmap, int32_t Radius, int Threads = 0);
