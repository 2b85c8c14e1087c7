#pragma once

// Targa layout constants shared by the reader and the writer.

#include <cstdint>

namespace kq_tga {

inline constexpr int kHeaderSize = 18;
inline constexpr int kFooterSize = 26;
inline constexpr int kExtensionSize = 495;
// "TRUEVISION-XFILE." and its zero byte.
inline constexpr char kSignature[18] = "TRUEVISION-XFILE.";

}  // namespace kq_tga
