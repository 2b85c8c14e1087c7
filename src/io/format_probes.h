#pragma once

// Content tests the formats' probes and readers share with the component's
// own code (layers, vector objects, metafiles). Each answers
// whether the stream holds that format at its current position, restores
// the position on every path and never raises: a short or unreadable stream
// is simply not that format.

#include <cstdint>
#include <string>

#include "platform/stream.h"

bool KQIsTIFFStream(TStream& Stream);
// A TIFF whose first directory describes camera raw data (DNG, colour
// filter array or linear raw, or TIFF/EP with a small preview first).
bool KQIsTIFFCameraRawStream(TStream& Stream);
// What detection takes for a TIFF image: a TIFF that is no camera raw
// container (those are left to the camera raw probe).
bool KQIsTIFFImageStream(TStream& Stream);
// "GIF" in a stream of more than 13 bytes (the whole stream's size).
bool KQIsGIFSignatureStream(TStream& Stream);
// A PCX file without the component's stream header: byte 0 is 0x0A and the
// version byte at most 5, in a stream of more than 128 bytes.
bool KQIsHeaderlessPCXStream(TStream& Stream);
bool KQIsHDPhotoStream(TStream& Stream);
bool KQIsDICOMStream(TStream& Stream);
bool KQIsICOStream(TStream& Stream);
bool KQIsCURStream(TStream& Stream);
bool KQIsTGAStream(TStream& Stream);
bool KQIsPNMStream(TStream& Stream);
// The next header or plain-data token of a portable anymap at the stream's
// position: "#" and the comment line's text (trimmed), or a run of letters
// and digits; empty at the end. Exactly one delimiter after it is consumed.
std::string KQReadPNMToken(TStream& Stream);
// A token as a decimal number of at most 10 digits, -1 when it is not one.
int64_t KQPNMTokenNumber(const std::string& Token);
bool KQIsJP2Stream(TStream& Stream);
bool KQIsJ2KStream(TStream& Stream);
bool KQIsDCXStream(TStream& Stream);
bool KQIsWMFStream(TStream& Stream);
bool KQIsEMFStream(TStream& Stream);
bool KQIsPSDStream(TStream& Stream);
// Vector objects ("KQV" and a version character "1".."U").
bool KQIsKQVStream(TStream& Stream);
// Layers ("PICTRELLAYERS" and a positive version).
bool IsLayersStream(TStream& Stream);
// Layers and objects: an offset, a layers stream, a vector stream at the offset.
bool KQIsALLStream(TStream& Stream);

// Absolute position of the start-of-image bytes FF D8 FF: strict, only at
// the position (answering 0 there); tolerant, at the position or one of the
// next 149. -1 when absent.
int64_t KQFindJPEGStart(TStream& Stream, bool Tolerant);

// Whether the system imaging component (HD Photo) can be created.
bool KQWICAvailable();
