#pragma once

// Colour management of the library: colour transforms from an image's ICC
// profile (TKQICC) to a destination profile, the CMYK/sRGB profile pair of
// the single-pixel conversions, and the default scan-line converter that the
// codecs call through the settings' ConvertColorFunction.
//
// A profile's transform is kept beside it (keyed by the profile object and
// its bytes) and reused while the row layouts stay the same; FreeTransform
// releases it and marks the profile applied.

#include <cstdint>
#include <string>

#include "core/defs.h"
#include "core/icc_profile.h"

class TKQBitmap;

// The texts of a profile's header and its "cprt" and "desc" tags.
struct TKQICCHeaderInfo {
  std::string Copyright;
  std::string Description;
  std::string InputColorSpace;   // data colour space, e.g. "RGB ", "CMYK"
  std::string OutputColorSpace;  // connection space, "XYZ " or "Lab "
};
// Empty texts for 128 bytes or fewer; only texts inside the bytes are taken.
TKQICCHeaderInfo KQICCReadHeaderInfo(const TKQICC& Profile);

// The colour engine accepts the profile (the built-in sRGB profile included).
bool KQICCIsUsable(const TKQICC& Profile);
// True when the header names no colour space or the one InputFormat needs.
bool KQICCCheckTransform(const TKQICC& Profile, TKQColorSpace InputFormat);
// Makes (or keeps, when the layouts are unchanged) the transform from Source
// to Dest; false when none can be had.
bool KQICCInitTransform(const TKQICC& Source, const TKQICC& Dest, TKQColorSpace InputFormat,
                        TKQColorSpace OutputFormat);
bool KQICCIsTransforming(const TKQICC& Profile);
// Releases the transform; when one existed the profile is marked applied.
void KQICCFreeTransform(TKQICC& Profile);
// One row of ImageWidth pixels through the transform (made on demand).
// Outputs kqcmsRGB, kqcmsBGR, kqcmsCMYK, kqcmsGray8, kqcmsRGB48 and
// kqcmsRGB48_SE are written; for others nothing is and the answer is false.
bool KQICCTransform(const TKQICC& Source, const TKQICC& Dest, TKQColorSpace InputFormat,
                    TKQColorSpace OutputFormat, const void* InputBuffer, void* OutputBuffer,
                    int32_t ImageWidth);
// Converts a kq8g, kq24RGB, kqCMYK, kq48RGB or kqCIELab bitmap from Profile
// to DestProfile in DestPixelFormat (kq24RGB or kqCMYK, or the same family);
// the profile is marked applied. False, bitmap untouched, otherwise.
bool KQICCConvertBitmap(TKQICC& Profile, TKQBitmap& Bitmap, TKQPixelFormat DestPixelFormat,
                        const TKQICC& DestProfile);

// The CMYK and sRGB pair of the single-pixel and row conversions
// (EnsureCMYKProfiles, CMYKToRGB, RGBToCMYK, CMYKRowToRGB, RGBRowToCMYK)
// lives in core (cmyk_lab.h, cmyk_profile.h), so that every layer converts
// alike.
// CMYKRowToRGBWithProfile: declared in core/icc_profile.h, defined here.

// The initial value of the settings' ConvertColorFunction: through the
// parameters' input and output profiles when colour management is enabled
// and applies, else by the built-in rules (pairs without a rule leave the
// output untouched).
void DefaultConvertColorFunction(const void* InputScanline, TKQColorSpace InputColorSpace,
                                 void* OutputScanline, TKQColorSpace OutputColorSpace,
                                 int32_t ImageWidth, TIOParamsVals& IOParams);
// The settings' converter when one is set, else the default.
void KQConvertColor(const void* InputScanline, TKQColorSpace InputColorSpace, void* OutputScanline,
                    TKQColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals& IOParams);
