#pragma once

// The interface of libkq_metadata.so, the module that reads metadata
// through libexiv2. That library builds large tables when it is mapped, so
// only a program that queries metadata maps it, through
// platform/metadata_reader.cpp.

#include <cstddef>
#include <cstdint>

extern "C" {

// One answer of a query (the value types and members of tagPROPVARIANT,
// platform/metadata_reader.h). The lists point into memory of the module,
// kept until KQModuleMetadataRelease.
struct KQMetadataAnswer {
  uint16_t Type;
  int64_t Signed;
  uint64_t Unsigned;
  double Real;
  const char* Text;  // VT_LPSTR, VT_LPWSTR
  size_t TextLength;
  const uint8_t* Blob;
  size_t BlobLength;
  const int64_t* SignedList;
  size_t SignedCount;
  const uint64_t* UnsignedList;
  size_t UnsignedCount;
  const double* RealList;
  size_t RealCount;
  const char* const* Texts;  // VT_VECTOR | a text type
  const size_t* TextLengths;
  size_t TextCount;
  void* Owner;
};

// The metadata blocks of one frame (platform/metadata_reader.h's
// TKQMetadataBlocks); a null pointer or size 0 for a block not there.
struct KQMetadataBlockList {
  const uint8_t* Exif;
  size_t ExifSize;
  const char* Xmp;
  size_t XmpSize;
  const uint8_t* Iptc;
  size_t IptcSize;
};

// The decoded blocks (a damaged one is left empty), or nullptr when the
// reader cannot be made.
void* KQModuleMetadataOpenBlocks(const KQMetadataBlockList* Blocks);
// Frees what Open made (nullptr is ignored).
void KQModuleMetadataClose(void* Reader);
// The value at Path (a query path, UTF-8, zero-terminated) into Answer;
// Answer->Type is 0 (VT_EMPTY) when the path is not understood or names
// nothing the container holds. Release the answer after use.
void KQModuleMetadataQuery(const void* Reader, const char* Path, KQMetadataAnswer* Answer);
void KQModuleMetadataRelease(KQMetadataAnswer* Answer);
}
