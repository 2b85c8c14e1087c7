#pragma once

// The scanner library reads its configuration once per process, so every
// test of this program that writes a dll.conf writes this one: the PNM-file
// backend and the test backend (whose devices then come first).
inline constexpr const char* kKQTestSaneBackends = "pnm\ntest\n";
