#pragma once

// Readers that can hand a picture on a row at a time (core/row_source.h),
// by file type. The codecs' rows install them at start-up, beside the
// codec table; ConvertFile of the input/output component looks them up.

#include <memory>

#include "io/file_types.h"

class TIOParamsVals;
class TKQRowSource;
class TStream;

// Opens the picture at the stream's position with the parameters a load
// gives; nullptr when this picture needs a whole load.
using TKQRowSourceOpen = std::unique_ptr<TKQRowSource> (*)(TStream& Stream,
                                                           TIOParamsVals& IOParams);

// Installs (nullptr: removes) the opener of a file type.
void KQSetRowSourceOpen(TIOFileType FileType, TKQRowSourceOpen Open);
// The opener of a file type, nullptr when it has none.
TKQRowSourceOpen KQRowSourceOpen(TIOFileType FileType);
// Whether the writer of a file type takes the rows once, top to bottom,
// from a kq24RGB picture, so that a row source can feed it.
bool KQWritesRowsInOrder(TIOFileType FileType);
