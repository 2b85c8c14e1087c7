#pragma once

// The library's list of file formats and the built-in codecs' rows of the
// codec table (io/codec_table.h).

#include <span>

#include "io/format_descriptor.h"

// Every format the library knows, one descriptor each, in the registry's
// order; static storage.
std::span<const TKQFormatDescriptor> KQBuiltinFormats();
// Hands every built-in codec's row to the table. The library start-up calls
// it; calling it again replaces the rows in place, so a test may call it
// before the start-up has run.
void KQRegisterBuiltinCodecs();
