#pragma once

// DICOM tests' shared pieces: files made by dump2dcm from text dumps, the
// element list dcmdump prints, and our tag list flattened the same way.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "io/dicom_tags.h"

class TKQBitmap;
class TIOParamsVals;
class TMemoryStream;

namespace kqtest {

// A data set as dump2dcm reads it: sequences nested two deep, a new code
// (UC), US-or-SS, window and rescale, a palette table, a private element.
extern const char* const kDicomSampleDump;

// Dir/a.dcm made by dump2dcm with Options from the sample dump; false when
// dump2dcm fails.
bool SampleDicomFile(const std::string& Dir, const std::string& Options);

// One element as dcmdump prints it: nesting depth, tag, representation and,
// for texts and numbers, the value as printed.
struct TDumpedElement {
  int Depth = 0;
  uint16_t Group = 0, Element = 0;
  std::string VR;
  std::string Value;
};

// The elements of "dcmdump +L -Un" output (items and delimiters left out).
std::vector<TDumpedElement> ParseDcmdump(const std::string& Text);
// Our tag list walked depth first in the same shape (values as GetTagString).
std::vector<TDumpedElement> FlattenTags(const TKQDicomTags& Tags, int Depth = 0);

// The Pixel Data bytes dcmdump +W exports from a file; empty when it fails.
std::vector<uint8_t> ExportPixelData(const std::string& File, const std::string& Dir);

// The bitmap's samples in DICOM's native order (bits, grey bytes or words,
// RGB bytes or words interleaved).
std::vector<uint16_t> DicomSamples(TKQBitmap& b);

// The photometric interpretation and planar configuration our tag reader
// finds in a file's bytes.
struct TDicomDescription {
  std::string Photometric;
  int32_t Planar = 0;
};
TDicomDescription DescribeDicom(const std::vector<uint8_t>& Bytes);

// A smooth picture with some noise (a flat band at the left), so that JPEG
// stays within a small tolerance and RLE sees both runs and literals.
void Paint(TKQBitmap& b, int w, int h, TKQPixelFormat pf, uint32_t seed);
// Count painted frames (seeds Seed, Seed + 1, ...) and their pointers.
struct TPaintedFrames {
  TPaintedFrames(int Count, int w, int h, TKQPixelFormat pf, uint32_t Seed);
  ~TPaintedFrames();
  std::vector<std::unique_ptr<TKQBitmap>> owned;
  std::vector<TKQBitmap*> frames;
};
// The frames written by our writer into s with params (abort flag checked).
void WriteFrames(TMemoryStream& s, TIOParamsVals& params, std::vector<TKQBitmap*> frames);
// BitsPerSample, SamplesPerPixel, Width and Height of the bitmap.
void SetShape(TIOParamsVals& p, TKQBitmap& b);
std::vector<uint8_t> Bytes(TMemoryStream& s);

}  // namespace kqtest
