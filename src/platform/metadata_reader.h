#pragma once

// The imaging component's metadata query reader: EXIF, GPS, XMP and IPTC
// values of a container's metadata blocks (found by the codecs' own
// container walkers), named by the component's query paths, decoded through
// libexiv2. The library is bound on first use (libkq_metadata.so, a module
// of our own); without it no reader opens, every query answers VT_EMPTY and
// KQServiceError names the missing module.
//
// Paths: "/app1/ifd/{ushort=271}" (JPEG) and "/ifd/{ushort=271}" (TIFF, HD
// Photo and PNG) name a tag of the first directory, ".../ifd/exif/{ushort=N}"
// and ".../ifd/gps/{ushort=N}" the EXIF and GPS directories ({uint=N} and
// hexadecimal numbers are accepted too); "/xmp/dc:title" (also under
// "/ifd/xmp") an XMP property, followed by "/x-default" or another
// language for an alternative text and "/{ulong=N}" for an array item;
// "/app13/irb/8bimiptc/iptc/Keywords" (also "/ifd/iptc/Keywords") an IPTC
// data set of the application record by name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"

// Value types of a query's answer.
constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_I2 = 2;
constexpr uint16_t VT_I4 = 3;
constexpr uint16_t VT_R4 = 4;
constexpr uint16_t VT_R8 = 5;
constexpr uint16_t VT_I1 = 16;
constexpr uint16_t VT_UI1 = 17;
constexpr uint16_t VT_UI2 = 18;
constexpr uint16_t VT_UI4 = 19;
constexpr uint16_t VT_I8 = 20;
constexpr uint16_t VT_UI8 = 21;
constexpr uint16_t VT_LPSTR = 30;
constexpr uint16_t VT_LPWSTR = 31;
constexpr uint16_t VT_BLOB = 65;
constexpr uint16_t VT_VECTOR = 0x1000;

// One answer. Scalars sit in the member of their type; a tag with several
// values is VT_VECTOR with its base type, the values in the matching list.
// Rationals are 64-bit numbers: numerator in the low 32 bits, denominator
// in the high ones (VT_UI8 unsigned, VT_I8 signed). Texts are UTF-8.
struct KQ_API tagPROPVARIANT {
  uint16_t vt = VT_EMPTY;
  int64_t hVal = 0;                  // VT_I1, VT_I2, VT_I4, VT_I8
  uint64_t uhVal = 0;                // VT_UI1, VT_UI2, VT_UI4, VT_UI8
  double dblVal = 0;                 // VT_R4, VT_R8
  std::string pszVal;                // VT_LPSTR, VT_LPWSTR
  std::vector<uint8_t> blob;         // VT_BLOB
  std::vector<int64_t> cah;          // VT_VECTOR | a signed type
  std::vector<uint64_t> cauh;        // VT_VECTOR | an unsigned type
  std::vector<double> cadbl;         // VT_VECTOR | VT_R4, VT_R8
  std::vector<std::string> calpstr;  // VT_VECTOR | VT_LPSTR (repeated IPTC sets)
};
using PROPVARIANT = tagPROPVARIANT;

// The metadata blocks of one frame, as the container holds them; any may be
// empty.
struct KQ_API TKQMetadataBlocks {
  // The EXIF structure: a TIFF header and its directories (the first holds
  // the description tags and points to the EXIF and GPS directories).
  std::vector<uint8_t> Exif;
  std::string Xmp;  // the XMP packet
  // IPTC-IIM data sets (0x1C, record, data set, size, data).
  std::vector<uint8_t> Iptc;
};

class TKQBoundLibrary;
// The module, for tests that take it away.
KQ_INTERNAL TKQBoundLibrary& KQMetadataModule();

class KQ_API TKQMetadataReader {
 public:
  TKQMetadataReader();
  ~TKQMetadataReader();
  TKQMetadataReader(const TKQMetadataReader&) = delete;
  TKQMetadataReader& operator=(const TKQMetadataReader&) = delete;

  // Decodes the blocks; false only when the module is missing (a damaged
  // block answers nothing).
  bool Open(const TKQMetadataBlocks& Blocks);
  // The value at Path; VT_EMPTY when the path is not understood or names
  // nothing the container holds.
  tagPROPVARIANT Query(const std::string& Path) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};
