#pragma once

// Fixtures of the BMP and PNG tests under the names they use: a scratch
// folder, the RGBA test picture written as PAM for the peer tools
// (ImageMagick, netpbm), PNM/PAM parsing of what the peers decode, and the
// bitmap <-> RGBA comparison, all from tests/support.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/streams.h"
#include "io/params.h"
#include "support/pictures.h"
#include "support/pnm.h"

namespace bmppngtest {

using codectest::HaveTool;
using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

inline bool Shell(const std::string& cmd) {
  return std::system((cmd + " 2>/dev/null").c_str()) == 0;
}

using kqtest::CaptureText;
inline std::string Capture(const std::string& cmd) {
  return CaptureText(cmd);
}

using kqtest::Diff;
using kqtest::FromBitmap;
using kqtest::MakePicture;
using kqtest::ParsePNM;
using kqtest::PeerDecode;
using kqtest::ToBitmap;
using kqtest::TRGBAImage;
using kqtest::WritePAM;

// Deterministic 32-bit generator for the mutation tests.
struct TLcg {
  uint32_t s;
  uint32_t Next() { return s = s * 1664525u + 1013904223u; }
};

}  // namespace bmppngtest
