#pragma once

// The DICOM data dictionary (a constant table, strictly ascending by group
// and element) and the transfer syntaxes the codec knows.

#include <cstdint>
#include <span>

#include "io/dicom_tags.h"

// One stored row. The table holds no pointers, so the loader has nothing to
// relocate in it and every program starts without touching it; the names are
// one block of zero-ended texts.
struct TKQDicomDictionaryRow {
  uint16_t Group;
  uint16_t Element;
  uint32_t NameOffset;  // into kKQDicomDictionaryNames
  uint8_t VR;           // a TKQDicomTagType
  uint8_t Source;       // a TKQDicomTagSource
};

extern const char kKQDicomDictionaryNames[];
extern const TKQDicomDictionaryRow kKQDicomDictionaryRows[];
extern const int32_t kKQDicomDictionaryCount;

// The entry of (Group, Element), nullptr when the dictionary has none. An
// entry is made from its row on first use (safe from any thread) and stays at
// its address for the life of the process.
const TKQDicomDictionaryEntry* KQFindDICOMDictionaryEntry(uint16_t Group, uint16_t Element);
// Every entry, in the table's order (makes those not yet made).
std::span<const TKQDicomDictionaryEntry> KQDicomDictionaryEntries();

inline constexpr const char* kKQDicomImplicitLE = "1.2.840.10008.1.2";
inline constexpr const char* kKQDicomExplicitLE = "1.2.840.10008.1.2.1";
inline constexpr const char* kKQDicomExplicitBE = "1.2.840.10008.1.2.2";
inline constexpr const char* kKQDicomDeflatedLE = "1.2.840.10008.1.2.1.99";
inline constexpr const char* kKQDicomRLE = "1.2.840.10008.1.2.5";
inline constexpr const char* kKQDicomJPEGLossless14 = "1.2.840.10008.1.2.4.57";
inline constexpr const char* kKQDicomJPEGLossless = "1.2.840.10008.1.2.4.70";
inline constexpr const char* kKQDicomJPEGBaseline = "1.2.840.10008.1.2.4.50";
inline constexpr const char* kKQDicomJPEGExtended = "1.2.840.10008.1.2.4.51";
inline constexpr const char* kKQDicomJPEG2000Lossless = "1.2.840.10008.1.2.4.90";
inline constexpr const char* kKQDicomJPEG2000 = "1.2.840.10008.1.2.4.91";

// Bytes of one value unit (reversed between the byte orders): 2 for AT, OW,
// SS, US; 4 for FL, OF, SL, UL; 8 for FD; 1 for the rest.
int32_t KQDicomUnitSize(TKQDicomTagType VR);
// Whether a representation is written with two reserved bytes and a 32-bit length.
bool KQDicomLongLengthVR(TKQDicomTagType VR);

// The marker after the 128-byte preamble.
inline constexpr char kKQDicomMagic[4] = {'D', 'I', 'C', 'M'};
// Window centre and width of a file that gives none.
inline constexpr double kKQDicomNoWindow = 10000000.0;
