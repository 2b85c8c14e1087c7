#include "acquire/media_types.h"

#include <cmath>
#include <cstring>

#include "acquire/media_decoders.h"
#include "core/dictionary.h"
#include "core/text_routines.h"
#include "platform/media/source_reader.h"

using media::TAttr;
using media::TGuid;
using media::TMajor;
using media::TMediaType;

namespace {

// Names held in the rows, not pointed at: tables of pointers are relocated,
// their pages written, at each start of the library.
struct TNamed {
  uint32_t value;
  char name[28];
};

constexpr struct {
  TMajor major;
  char name[13];
} kMajors[] = {
    {TMajor::Audio, "Audio"}, {TMajor::Video, "Video"},   {TMajor::Protected, "Protected"},
    {TMajor::SAMI, "SAMI"},   {TMajor::Script, "Script"}, {TMajor::Image, "Image"},
    {TMajor::HTML, "HTML"},   {TMajor::Binary, "Binary"}, {TMajor::FileTransfer, "FileTransfer"},
};

// Named subtype codes, in the order names are looked up.
constexpr TNamed kSubTypes[] = {
    {41, "RGB8"},       {24, "RGB555"},
    {23, "RGB565"},     {20, "RGB24"},
    {22, "RGB32"},      {21, "ARGB32"},
    {1, "PCM"},         {3, "Float"},
    {8, "DTS"},         {146, "Dolby_AC3_SPDIF"},
    {9, "DRM"},         {353, "WMAudioV8"},
    {354, "WMAudioV9"}, {355, "WMAudio_Lossless"},
    {356, "WMASPDIF"},  {10, "MSP1"},
    {85, "MP3"},        {80, "MPEG"},
    {5648, "AAC"},      {5632, "ADTS"},
};

constexpr TNamed kLighting[] = {{1, "Bright"}, {2, "Office"}, {3, "Dim"}, {4, "Dark"}};
constexpr TNamed kInterlace[] = {
    {2, "Progressive"},      {3, "FieldInterleavedUpperFirst"}, {4, "FieldInterleavedLowerFirst"},
    {5, "FieldSingleUpper"}, {6, "FieldSingleLower"},           {7, "MixedInterlaceOrProgressive"}};

template <size_t N>
std::string ValueName(const TNamed (&table)[N], uint32_t v) {
  for (const TNamed& e : table)
    if (e.value == v) return e.name;
  return "Unknown";
}

template <size_t N>
uint32_t NameValue(const TNamed (&table)[N], const std::string& name) {
  for (const TNamed& e : table)
    if (name == e.name) return e.value;
  return 0;
}

double Ratio(uint64_t packed) {
  const auto num = static_cast<uint32_t>(packed >> 32), den = static_cast<uint32_t>(packed);
  return double(num) / double(den);
}

constexpr const char* kMajorTypeKey = "MajorType";

}  // namespace

bool KQMFStartup() {
  if (!media::MediaAvailable()) return false;
  KQMFDecoders();  // registered with the binding
  return true;
}

void KQMFShutdown() {}

std::string KQMFMajorTypeToName(const TGuid& Guid) {
  const TMajor m = media::MajorOf(Guid);
  for (const auto& [major, name] : kMajors)
    if (major == m) return name;
  return "Unknown";
}

TGuid KQMFNameToMajorType(const std::string& Name) {
  for (const auto& [major, name] : kMajors)
    if (Name == name) return media::MajorGuid(major);
  return media::MajorGuid(TMajor::Default);
}

std::string KQMFSubTypeToName(const TGuid& Guid) {
  uint32_t code = 0;
  if (!media::SubtypeCode(Guid, code)) return "";
  for (const TNamed& e : kSubTypes)
    if (e.value == code) return e.name;
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return s;
}

TGuid KQMFNameToSubType(const std::string& Name) {
  for (const TNamed& e : kSubTypes)
    if (Name == e.name) return media::FourCCSubtype(e.value);
  uint32_t code = 0;
  for (size_t i = 0; i < 4 && i < Name.size(); ++i)
    code |= uint32_t(static_cast<uint8_t>(Name[i])) << (8 * i);
  return media::FourCCSubtype(code);
}

std::string KQMFLightingToName(uint32_t Value) {
  return ValueName(kLighting, Value);
}
uint32_t KQMFNameToLighting(const std::string& Name) {
  return NameValue(kLighting, Name);
}
std::string KQMFInterlaceToName(uint32_t Value) {
  return ValueName(kInterlace, Value);
}
uint32_t KQMFNameToInterlace(const std::string& Name) {
  return NameValue(kInterlace, Name);
}

std::string KQMFMajorTypeOf(const TMediaType& Type) {
  TGuid g{};
  return Type.GetGUID(TAttr::MajorType, g) ? KQMFMajorTypeToName(g) : std::string();
}

bool KQMFGetFrameSize(const TMediaType& Type, uint32_t& Width, uint32_t& Height) {
  uint64_t v = 0;
  if (!Type.GetUINT64(TAttr::FrameSize, v)) {
    Width = Height = 0;
    return false;
  }
  Width = static_cast<uint32_t>(v >> 32);
  Height = static_cast<uint32_t>(v);
  return true;
}

int32_t KQMFGetDefaultStride(const TMediaType& Type, const TGuid& SubType, uint32_t Width) {
  uint32_t v = 0;
  if (Type.GetUINT32(TAttr::DefaultStride, v)) return static_cast<int32_t>(v);
  // The format's code is the subtype's first 32-bit field.
  const uint32_t code = uint32_t(SubType[0]) | uint32_t(SubType[1]) << 8 |
                        uint32_t(SubType[2]) << 16 | uint32_t(SubType[3]) << 24;
  int32_t stride = 0;
  if (Width > INT32_MAX || !media::StrideForFormat(code, static_cast<int32_t>(Width), stride))
    return 0;
  return stride;
}

std::unique_ptr<TKQDictionary> KQMFMediaTypeToDictionary(const TMediaType& Type) {
  auto d = std::make_unique<TKQDictionary>(103);
  TGuid major{};
  if (!Type.GetGUID(TAttr::MajorType, major)) return d;
  d->Insert(kMajorTypeKey, KQMFMajorTypeToName(major));
  TGuid sub{};
  if (Type.GetGUID(TAttr::SubType, sub)) d->Insert("SubType", KQMFSubTypeToName(sub));
  uint32_t u = 0;
  uint64_t q = 0;
  double f = 0;
  auto boolean = [&](TAttr a, const char* key) {
    if (Type.GetUINT32(a, u)) d->Insert(key, u != 0);
  };
  auto number = [&](TAttr a, const char* key) {
    if (Type.GetUINT32(a, u)) d->Insert(key, double(u));
  };
  auto rate = [&](TAttr a, const char* key) {
    if (Type.GetUINT64(a, q) && static_cast<uint32_t>(q) != 0) d->Insert(key, Ratio(q));
  };
  boolean(TAttr::Compressed, "Compressed");
  number(TAttr::AvgBitrate, "AvgBitrate");
  uint32_t w = 0, h = 0;
  if (KQMFGetFrameSize(Type, w, h)) {
    d->Insert("FrameWidth", double(w));
    d->Insert("FrameHeight", double(h));
  }
  d->Insert("DefaultStride", KQMFGetDefaultStride(Type, sub, w));
  rate(TAttr::FrameRate, "FrameRate");
  rate(TAttr::FrameRateRangeMax, "FrameRateMax");
  rate(TAttr::FrameRateRangeMin, "FrameRateMin");
  if (Type.GetUINT32(TAttr::InterlaceMode, u)) d->Insert("InterlaceMode", KQMFInterlaceToName(u));
  if (Type.GetUINT32(TAttr::VideoLighting, u)) d->Insert("VideoLighting", KQMFLightingToName(u));
  number(TAttr::AudioBitsPerSample, "AudioBitsPerSample");
  if (Type.GetDouble(TAttr::AudioFloatSamplesPerSecond, f))
    d->Insert("AudioFloatSamplesPerSecond", f);
  number(TAttr::AudioNumChannels, "AudioNumChannels");
  number(TAttr::AudioSamplesPerSecond, "AudioSamplesPerSecond");
  number(TAttr::AudioBlockAlignment, "AudioBlockAlignment");
  boolean(TAttr::AllSamplesIndependent, "AllSamplesIndependent");
  boolean(TAttr::AudioPreferWaveFormatEx, "AudioPreferWaveFormatEx");
  number(TAttr::AudioAvgBytesPerSecond, "AudioAvgBytesPerSecond");
  number(TAttr::VideoRotation, "VideoRotation");
  return d;
}

TMediaType KQMFDictionaryToMediaType(TKQDictionary& Dictionary) {
  TMediaType t;
  TKQDictionary& d = Dictionary;
  auto has = [&](const char* key) { return d.HasKey(key); };
  // Integers from the dictionary's own conversions, kept within 32 bits.
  auto u32 = [&](const char* key) {
    const double v = d.GetDouble(key);
    if (!(v >= 0)) return uint32_t(0);
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
  };
  if (has(kMajorTypeKey))
    t.SetGUID(TAttr::MajorType, KQMFNameToMajorType(d.GetString(kMajorTypeKey)));
  if (has("SubType")) t.SetGUID(TAttr::SubType, KQMFNameToSubType(d.GetString("SubType")));
  if (has("Compressed")) t.SetUINT32(TAttr::Compressed, d.GetBoolean("Compressed") ? 1 : 0);
  if (has("FrameRate")) {
    int32_t num = 0, den = 1;
    KQFloatToFraction(num, den, d.GetDouble("FrameRate"), 5e-9);
    t.SetUINT64(TAttr::FrameRate,
                uint64_t(static_cast<uint32_t>(num)) << 32 | static_cast<uint32_t>(den));
  }
  if (has("FrameWidth") && has("FrameHeight"))
    t.SetUINT64(TAttr::FrameSize, uint64_t(u32("FrameWidth")) << 32 | u32("FrameHeight"));
  if (has("InterlaceMode"))
    t.SetUINT32(TAttr::InterlaceMode, KQMFNameToInterlace(d.GetString("InterlaceMode")));
  if (has("VideoLighting"))
    t.SetUINT32(TAttr::VideoLighting, KQMFNameToLighting(d.GetString("VideoLighting")));
  const std::pair<const char*, TAttr> counts[] = {
      {"AudioSamplesPerSecond", TAttr::AudioSamplesPerSecond},
      {"AudioBitsPerSample", TAttr::AudioBitsPerSample},
      {"AudioNumChannels", TAttr::AudioNumChannels},
      {"AudioBlockAlignment", TAttr::AudioBlockAlignment},
      {"AudioAvgBytesPerSecond", TAttr::AudioAvgBytesPerSecond},
      {"VideoRotation", TAttr::VideoRotation},
  };
  for (const auto& [key, attr] : counts)
    if (has(key)) t.SetUINT32(attr, u32(key));
  for (const auto& [key, attr] :
       {std::pair{"AllSamplesIndependent", TAttr::AllSamplesIndependent},
        std::pair{"AudioPreferWaveFormatEx", TAttr::AudioPreferWaveFormatEx}})
    if (has(key)) t.SetUINT32(attr, d.GetBoolean(key) ? 1 : 0);
  return t;
}
