// The component's address loads and the text forms of its image.

#include <cstdio>

#include "core/byte_routines.h"
#include "core/encodings.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/download.h"
#include "io/pictrel_io.h"

// Fetches an image from a URL into memory and decodes it, and converts the component's image to
// and from text. Both kinds of load end in LoadFromStream on a rewound memory stream. Saving runs
// the other way: SaveToStream encodes the image into memory and the bytes are written as Pascal
// source, hexadecimal lines or Base64, while ASCII art is drawn straight from the bitmap's rows.
// The text overloads that take a file name open the file and pass it to the stream overloads.
bool TPictrelIO::LoadFromURL(const std::string& URL) {
  TLoadNotice notice(*this);
  if (MustRunAsync()) {
    // The lambda holds its own copy of URL, since the thread can outlive the caller's string. The
    // true returned below means that the load was started, not that an image arrived.
    StartThread(kqLoadFromURLRetBool, [this, URL] { LoadFromURL(URL); });
    return true;
  }
  fAborting = false;
  TMemoryStream data;
  std::string contentType;
  // The format comes from the content: the content type is not needed.
  const bool received = DownloadURL(
      URL, data, fProxyAddress, contentType, &fAborting, this,
      [this](TObject* Sender, int Percent) { DoIntProgress(Sender, Percent); }, fProxyPassword,
      fProxyUser);
  if (!received) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  data.Seek(0, soBeginning);
  // A download is work done: content nothing reads still ends with the
  // notification.
  DoFinishWork();
  return LoadFromStream(data);
}

// ---------------------------------------------------------------- text forms

namespace {

std::string HexByte(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// The byte lines of the Pascal and hexadecimal forms: Prefix before each
// byte, a line written once it is longer than 70 characters, the last byte
// with Last after it.
void WriteByteLines(TStream& Stream, const TMemoryStream& Data, const std::string& Indent,
                    const std::string& Prefix, const std::string& Last) {
  const int64_t size = const_cast<TMemoryStream&>(Data).Size();
  if (size == 0) return;  // no bytes: the header lines alone
  const uint8_t* bytes = Data.Memory();
  std::string buffer;
  for (int64_t i = 0; i + 1 < size; ++i) {
    buffer += Prefix + HexByte(bytes[i]) + ",";
    // A Pascal byte takes four characters with its comma, so a line goes out after 18 bytes (72
    // characters); a hexadecimal one takes five, so after 15 (75 characters). Indent is not
    // counted.
    if (buffer.size() > 70) {
      KQWriteLine(Stream, Indent + buffer);
      buffer.clear();
    }
  }
  KQWriteLine(Stream, Indent + buffer + Prefix + HexByte(bytes[size - 1]) + Last);
}

}  // namespace

void TPictrelIO::SaveToText(const std::string& FileName, int32_t ImageFormat,
                            TKQTextFormat TextFormat) {
  TKQSaveFileStream file(FileName);
  // Set before the stream overload runs, because that one builds the Pascal identifiers from this
  // name.
  fParams->SetFileName(FileName);
  SaveToText(file, ImageFormat, TextFormat);
  file.Commit();
}

void TPictrelIO::SaveToText(TStream& Stream, int32_t ImageFormat, TKQTextFormat TextFormat) {
  if (TextFormat == kqtfASCIIArt) {
    if (!PrepareBitmap({kq24RGB})) return;
    static constexpr char kRamp[] = "W@#*+:.,  ";
    const TKQPictrelGlobalSettings& s = GlobalSettings();
    const int32_t rc = s.RedToGrayCoef(), gc = s.GreenToGrayCoef(), bc = s.BlueToGrayCoef();
    std::string line;
    for (int32_t y = 0; y < fKQBitmap->Height(); ++y) {
      const auto* px = static_cast<const TRGB*>(fKQBitmap->GetScanline(y));
      line.clear();
      for (int32_t x = 0; x < fKQBitmap->Width(); ++x) {
        const int32_t g = (px[x].r * rc + px[x].g * gc + px[x].b * bc) / 100;
        // The grey level is scaled to 0..9 and picks one of ten characters, dark to light: 128
        // gives 4.51, cut to 4, which is the plus sign. The clamp keeps the index inside the ramp
        // if the coefficients add up to more than 100.
        line += kRamp[std::clamp(static_cast<int32_t>(g / 255.0 * 9), 0, 9)];
      }
      KQWriteLine(Stream, line);
    }
    return;
  }
  if (TextFormat != kqtfPascal && TextFormat != kqtfHex && TextFormat != kqtfBase64) return;

  std::string name = fParams->FileName();
  if (const size_t dot = name.find('.'); dot != std::string::npos) name[dot] = '_';
  const std::string sizeName = name + "_Size";
  TMemoryStream data;
  // Encoded in full first, because the Pascal and hexadecimal headers state the byte count ahead
  // of the bytes.
  SaveToStream(data, ImageFormat);
  data.Seek(0, soBeginning);
  const std::string size = std::to_string(data.Size());
  switch (TextFormat) {
    case kqtfPascal:
      KQWriteLine(Stream, "const");
      KQWriteLine(Stream, "  " + sizeName + " = " + size + ";");
      KQWriteLine(Stream, "  " + name + " : array [0.." + sizeName + " - 1] of byte = (");
      WriteByteLines(Stream, data, "    ", "$", ");");
      break;
    case kqtfHex:
      KQWriteLine(Stream, "\\\\ Size=" + size);
      WriteByteLines(Stream, data, "", "0x", "");
      break;
    default:
      KQBase64EncodeStream(data, Stream, 76);
      break;
  }
}

bool TPictrelIO::LoadFromText(const std::string& FileName, TKQTextFormat TextFormat) {
  TLoadNotice notice(*this);
  TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromText(file, TextFormat);
}

bool TPictrelIO::LoadFromText(TStream& Stream, TKQTextFormat TextFormat) {
  TLoadNotice notice(*this);
  if (TextFormat != kqtfBase64) {
    RefuseLoad();
    throw EKQException("Unsupported text format");
  }
  TMemoryStream data;
  KQBase64DecodeStream(Stream, data);
  data.Seek(0, soBeginning);
  return LoadFromStream(data);
}
