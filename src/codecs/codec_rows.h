#pragma once

// The built-in codecs' rows of the codec table (io/codec_table.h).

// Hands every built-in codec's row to the table. The library start-up calls
// it; calling it again replaces the rows in place, so a test may call it
// before the start-up has run.
void KQRegisterBuiltinCodecs();
