#pragma once

// Text encodings of binary data (Base64 for images saved as text, ASCII85
// and run-length encoding for PostScript output) and the XMP block of JPEG files.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

// RFC 4648 Base64 of source from its position to its end, lines of
// ceil(lineLength / 4) groups, each line ended by CR LF (nothing for an
// empty source). EWriteError when dest takes fewer bytes.
void KQBase64EncodeStream(TStream& source, TStream& dest, int32_t lineLength);
// Decodes source from its position to its end into dest. Blanks (8, 10, 13,
// 32) are skipped, bytes outside the alphabet count as 0, "=" and "==" at a
// group's end shorten it; an unpadded last group of 2 or 3 characters gives
// 1 or 2 bytes.
void KQBase64DecodeStream(TStream& source, TStream& dest);

// PostScript ASCII85Encode of count bytes into dest, ended by "~>" CR LF,
// CR LF after a group that takes a line past 74 characters. written grows by
// the characters of the groups. Returns all characters written. dest must
// hold KQASCII85EncodeBound(count) bytes.
int32_t KQASCII85Encode(const uint8_t* src, int32_t count, uint8_t* dest, int32_t& written);
int64_t KQASCII85EncodeBound(int32_t count);
std::string KQASCII85Encode(const uint8_t* src, int32_t count);

// PostScript RunLengthEncode of count bytes into dest, ended by 128.
// Returns the bytes written. dest must hold KQRunLengthEncodeBound(count) bytes.
int32_t KQRunLengthEncode(const uint8_t* src, int32_t count, uint8_t* dest);
int64_t KQRunLengthEncodeBound(int32_t count);
std::vector<uint8_t> KQRunLengthEncode(const uint8_t* src, int32_t count);

// The namespace identifier that opens an XMP block (28 characters).
inline constexpr char kKQXMPIdentifier[] = "http://ns.adobe.com/xap/1.0/";

// The packet after the identifier and its zero byte, when the block is at
// least 30 bytes and starts with the first 24 characters of the identifier;
// else nullptr.
const uint8_t* KQFindXMPPacket(const uint8_t* block, int64_t length);
// The packet (to the block's end) as 8-bit text; false when the block holds no XMP.
bool KQReadXMPMarker(const uint8_t* block, int64_t length, std::string& xmp);
// Identifier, zero byte, packet: xmp.size() + 29 bytes.
std::vector<uint8_t> KQBuildXMPMarker(const std::string& xmp);
