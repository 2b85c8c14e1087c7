#pragma once

// The analog side of a V4L2 capture device: its inputs (what a crossbar
// routes to the decoder), its analog video standards, and its tuner with one
// channel plan. Calls go through the table of v4l2_device.h on an open
// descriptor; every answer of the driver is checked before use.

#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Input names in index order (at most 256).
std::vector<std::string> V4L2Inputs(int Fd);
// The current input; false when the device has no input selection.
bool V4L2GetInput(int Fd, int32_t& Index);
bool V4L2SetInput(int Fd, int32_t Index);

// Routes the audio input that belongs to the (last) tuner input; false when
// there is none or the driver refuses.
bool V4L2RouteTunerAudio(int Fd);

// The standards (V4L2_STD_* bits) the current input offers: the union of
// ENUMSTD's entries; 0 for a device without standards.
uint64_t V4L2SupportedStandards(int Fd);
bool V4L2GetStandard(int Fd, uint64_t& Standard);
bool V4L2SetStandard(int Fd, uint64_t Standard);

// The analog standard rows the library names, in their order (None,
// NTSC_M, NTSC_M_J, NTSC_433, PAL_B, PAL_D, PAL_H, PAL_I, PAL_M, PAL_N,
// PAL_60, SECAM_B, SECAM_D, SECAM_G, SECAM_H, SECAM_K, SECAM_K1, SECAM_L,
// SECAM_L1, PAL_N_COMBO) and the V4L2_STD_* bit of each (0 for None).
constexpr int kV4L2StandardRows = 20;
uint64_t V4L2StandardOfRow(int Row);

struct TV4L2Tuner {
  uint32_t Index = 0;
  bool FineUnits = false;  // frequencies in 62.5 Hz units, else 62.5 kHz
  uint64_t LowHz = 0, HighHz = 0;
  uint32_t Signal = 0;  // 0 none ... 65535 strongest
};
// The first analog (TV) tuner; false without one.
bool V4L2GetTuner(int Fd, TV4L2Tuner& Tuner);
// Frequencies in Hz, rounded to the tuner's units; false outside its range.
bool V4L2SetFrequency(int Fd, const TV4L2Tuner& Tuner, uint64_t Hz);
bool V4L2GetFrequency(int Fd, const TV4L2Tuner& Tuner, uint64_t& Hz);

// The channel plan: the vision carrier of a Western European (CCIR) channel
// in Hz: E2-E4 48.25 MHz + 7 MHz steps, E5-E12 175.25 MHz + 7 MHz steps,
// 21-69 471.25 MHz + 8 MHz steps; 0 for any other channel.
uint64_t V4L2ChannelFrequency(int32_t Channel);
// The channel of a frequency of the plan (within 1 MHz); 0 when none.
int32_t V4L2ChannelOfFrequency(uint64_t Hz);

}  // namespace media
