#pragma once

// The interface of libkq_jpeg12.so, the module that holds the 12-bit JPEG
// decoder. The decoder's library and the dozen libraries under it are large
// and run their own start-up code, so only a program that meets a 12-bit
// frame maps them, through platform/jpeg12.cpp.

#include <cstdint>

extern "C" {
// Decodes one grey 12-bit frame whose header the caller has checked into
// Width x Height 16-bit samples; 0 for damaged data. Never raises.
int KQModuleDecodeJPEG12Gray(const uint8_t* Data, int64_t Length, int32_t Width, int32_t Height,
                             uint16_t* Output);
}
