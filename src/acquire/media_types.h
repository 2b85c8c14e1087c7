#pragma once

// The media reader's binding to the platform media layer and its media-type
// dictionaries: media types described as string-keyed dictionaries (and,
// through them, as JSON text) and back, with the name tables of major
// types, subtypes, lighting and interlace modes, and the default-stride rule.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media_type.h"

class TKQDictionary;

// Starts the media layer for one reader; true when it can be used.
bool KQMFStartup();
void KQMFShutdown();

// Name tables. Unknown values name themselves "Unknown" (lighting,
// interlace, major type) or "" (a subtype outside the four-character-code
// family); unknown names give 0 or the null major type.
std::string KQMFMajorTypeToName(const media::TGuid& Guid);
media::TGuid KQMFNameToMajorType(const std::string& Name);
std::string KQMFSubTypeToName(const media::TGuid& Guid);
// Table names first; any other name is read as a four-character code, a
// shorter one padded with zero bytes.
media::TGuid KQMFNameToSubType(const std::string& Name);
std::string KQMFLightingToName(uint32_t Value);
uint32_t KQMFNameToLighting(const std::string& Name);
std::string KQMFInterlaceToName(uint32_t Value);
uint32_t KQMFNameToInterlace(const std::string& Name);

// The major-type name of a type; "" when it has none.
std::string KQMFMajorTypeOf(const media::TMediaType& Type);
// Width and height of the frame size; both 0 and false when missing.
bool KQMFGetFrameSize(const media::TMediaType& Type, uint32_t& Width, uint32_t& Height);
// The type's default stride, else the stride of a Width-wide frame of the
// subtype's format, else 0. Negative means bottom-up rows.
int32_t KQMFGetDefaultStride(const media::TMediaType& Type, const media::TGuid& SubType,
                             uint32_t Width);

std::unique_ptr<TKQDictionary> KQMFMediaTypeToDictionary(const media::TMediaType& Type);
media::TMediaType KQMFDictionaryToMediaType(TKQDictionary& Dictionary);
