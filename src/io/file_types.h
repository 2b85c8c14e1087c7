#pragma once

// File type numbers: a file type is a plain integer, stored in parameter
// streams and passed by callers, so the values never change. Formats added
// at run time choose their own numbers (the conversion plug-in from 8193).

#include <cstdint>

#include "base/export.h"
#include "base/kq_set.h"

using TIOFileType = int32_t;

constexpr TIOFileType ioUnknown = 0;
constexpr TIOFileType ioTIFF = 1;
constexpr TIOFileType ioGIF = 2;
constexpr TIOFileType ioJPEG = 3;
constexpr TIOFileType ioPCX = 4;
constexpr TIOFileType ioBMP = 5;
constexpr TIOFileType ioICO = 6;
constexpr TIOFileType ioCUR = 7;
constexpr TIOFileType ioPNG = 8;
constexpr TIOFileType ioWMF = 9;
constexpr TIOFileType ioEMF = 10;
constexpr TIOFileType ioTGA = 11;
constexpr TIOFileType ioPXM = 12;
constexpr TIOFileType ioJP2 = 13;
constexpr TIOFileType ioJ2K = 14;
constexpr TIOFileType ioAVI = 15;
constexpr TIOFileType ioWBMP = 16;
constexpr TIOFileType ioPS = 17;
constexpr TIOFileType ioPDF = 18;
constexpr TIOFileType ioDCX = 19;
constexpr TIOFileType ioRAW = 20;
constexpr TIOFileType ioBMPRAW = 21;
constexpr TIOFileType ioWMV = 22;
constexpr TIOFileType ioMPEG = 23;
constexpr TIOFileType ioPSD = 24;
constexpr TIOFileType ioKQV = 25;
constexpr TIOFileType ioLYR = 26;
constexpr TIOFileType ioALL = 27;
constexpr TIOFileType ioDICOM = 28;
constexpr TIOFileType ioHDP = 29;

// Pages of the format-parameter dialog, in bit order.
enum TPreviewParam : int {
  ppALL,
  ppAUTO,
  ppJPEG,
  ppTIFF,
  ppGIF,
  ppBMP,
  ppPCX,
  ppPNG,
  ppTGA,
  ppJ2000,
};
using TPreviewParams = TKQSet<TPreviewParam, 10>;
