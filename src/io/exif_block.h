#pragma once

// The EXIF block of JPEG APP1 markers: a little-endian TIFF structure
// behind "Exif", 0, 0, whose first directory holds the description tags and
// points to the EXIF, GPS and interoperability directories, and whose second
// page, when there is one, is the thumbnail. Also the search for a TIFF
// header in camera raw files, their EXIF reading, and EXIF date texts.
//
// The structure is written and read by the TIFF codec (through the TIFF
// file operations); without it the builders and readers answer False.

#include <cstdint>
#include <string>
#include <vector>

class TStream;
class TIOParamsVals;

// True when Length is at least 4 and the text at Data, up to its first zero
// byte or Length, is exactly "Exif".
bool IsEXIFBlock(const void* Data, int32_t Length);

// The EXIF structure of the parameters, with the 6-byte "Exif" header when
// asked; a non-empty EXIF_Bitmap becomes page 1, old-style JPEG. False (and
// Buffer empty) when the structure could not be written.
bool BuildEXIFBlock(TIOParamsVals& Params, std::vector<uint8_t>& Buffer, bool WriteHeader);

// Parses a block with its header into the parameters: every EXIF and GPS
// field, EXIF_HasEXIFData, and page 1 as EXIF_Bitmap (turned by the
// orientation; none when it cannot be decoded). False, the parameters
// untouched, when the header is not "Exif" and a zero byte.
bool ReadEXIFBlock(const void* Data, int32_t Length, TIOParamsVals& Params);

// Offset from the stream's position of the first TIFF header in the next
// 128 KiB whose first directory looks real (a count of 1 .. 0x7FFF); -1
// when there is none. The position is kept.
int64_t FindTIFFHeader(TStream& Stream);

// The EXIF fields (and the XMP packet when asked) of the TIFF structure at
// the stream's position, and as thumbnail the narrower of pages 0 and 1
// that is not all black. The position is kept. False without the codec.
bool ReadRawEXIF(TStream& Stream, TIOParamsVals& Params, bool XMP);

// The TIFF structure at the stream's position decoded into EXIF_Bitmap.
bool ReadEXIFThumbnailFromTIFF(TStream& Stream, TIOParamsVals& Params);

// "yyyy:mm:dd hh:mm:ss" and a date-time (days since 30 December 1899);
// the empty text and "0000:00:00 00:00:00" are 0. EConvertError for a text
// that is no valid date.
double EXIFDateToDateTime(const std::string& Text);
std::string DateTimeToEXIFDate(double Value);
