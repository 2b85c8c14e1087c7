#pragma once

// A scanned page of the scanner access library as whole rows: one frame,
// or the three frames of a three-pass scan interleaved, padding dropped.
// Both device services (the scanner data source and the image-acquisition
// device) read pages through here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sane_binding.h"

// Whether a value of the "source" option names a document feeder.
bool KQSaneIsFeederSource(const std::string& Source);

// What a value of the "mode" option scans, by its name as backends spell it.
enum TKQSaneModeKind : int { kqsmColour, kqsmGrey, kqsmLineart, kqsmOther };
TKQSaneModeKind KQSaneModeKind(const std::string& Mode);

struct TKQSanePage {
  int Width = 0;
  int Height = 0;    // -1 until read when the scanner does not know it
  int Channels = 1;  // 1 grey, 3 RGB
  int Depth = 8;     // bits per sample: 1, 8 or 16 (16-bit samples in host order)
  double Dpi = 72;
  // Rows top-down, RowBytes() each; 1-bit rows as the library gives them (1 = black).
  std::vector<uint8_t> Rows;
  int BitsPerPixel() const { return Depth == 1 ? 1 : Depth * Channels; }
  size_t RowBytes() const { return (static_cast<size_t>(Width) * BitsPerPixel() + 7) / 8; }
};

// Starts a page: reads the resolution (options cannot be read while a scan
// runs), starts the scan and takes its first frame's parameters into Page.
// False (the scan cancelled) when the scanner has no page or an unsupported
// layout (colour at 1 bit, depths other than 1, 8 and 16).
bool KQSaneStartPage(TKQSaneHandle& Handle, TKQSanePage& Page, TKQSaneParameters& Params);
// Reads the started page's frames into Page.Rows and sets its height; false
// when a read fails, the page exceeds 2 GiB or KQStopBackgroundWork cancelled
// the scan meanwhile.
bool KQSaneReadPage(TKQSaneHandle& Handle, TKQSanePage& Page, TKQSaneParameters& Params);

// Turns a read page by quarter turns clockwise (any integer, taken modulo 4),
// for devices that deliver their pages turned by a setting the scanner lacks.
void KQSaneTurnPage(TKQSanePage& Page, int QuarterTurnsCW);

// The page as a packed DIB: bottom-up, 1-bit with a black/white table
// (ZeroIsBlack chooses which entry is black; the bits are kept), 8-bit with
// a grey table, else 24-bit; 16-bit samples keep their high byte.
std::vector<uint8_t> KQSanePageDIB(const TKQSanePage& Page, bool ZeroIsBlack);
// The same behind a 14-byte bitmap file header.
std::vector<uint8_t> KQSanePageBMPFile(const TKQSanePage& Page, bool ZeroIsBlack);
// The page as a baseline JPEG file at Quality (1..100) with its resolution in dots per inch:
// grey pages (1-bit ones with 1 black) in one component, colour in three; 16-bit samples keep
// their high byte. Empty when the encoder fails or the page is empty.
std::vector<uint8_t> KQSanePageJPEGFile(const TKQSanePage& Page, int Quality);
