#pragma once

// The system clipboard as the library uses it: open it, empty it, place
// blocks of bytes under numbered formats, read them back, close it. Formats
// are numbers: the standard ones below, and registered names (from 0xC000),
// which travel as private MIME types. The device-independent bitmap
// travels as a BMP file (image/bmp) and the registered name "PNG" as
// image/png, so that other programs understand both.
//
// User-interface thread only. Without a windowing application the
// clipboard cannot be opened.

#include <cstdint>
#include <string>
#include <vector>

// Plain text, in UTF-8 here; it travels as text/plain.
constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_DIB = 8;
// UTF-16 text (little-endian units ended by a zero unit); it travels as
// text/plain too, in UTF-8, so CF_TEXT and CF_UNICODETEXT read each other.
constexpr uint32_t CF_UNICODETEXT = 13;
constexpr uint32_t CF_ENHMETAFILE = 14;

// The number of a format name; the same name always gives the same number
// (names compare case-insensitively). 0 for an empty name.
uint32_t RegisterClipboardFormat(const std::string& Name);
// The name of a registered format; empty for the standard ones and unknowns.
std::string ClipboardFormatName(uint32_t Format);
// The MIME type a format travels as (the enhanced metafile as image/emf, its
// file bytes); empty for a format that has none here.
std::string ClipboardFormatMimeType(uint32_t Format);

// Opens the clipboard for this caller: false when there is no windowing
// application or it is already open.
bool OpenClipboard();
// OpenClipboard tried 10 times, 20 ms apart.
bool KQOpenClipboard();
// Hands what was placed since EmptyClipboard to the system and closes.
void CloseClipboard();
bool ClipboardIsOpen();
// Drops the clipboard's content; what is placed afterwards replaces it.
bool EmptyClipboard();
// Places Data under Format; false when the clipboard is not open or the
// format cannot travel. A CF_DIB block must hold at least its 40-byte
// header (it gets a file header in front).
bool SetClipboardData(uint32_t Format, const std::vector<uint8_t>& Data);
bool IsClipboardFormatAvailable(uint32_t Format);
// The bytes of Format (CF_DIB without its file header); false when absent.
bool GetClipboardData(uint32_t Format, std::vector<uint8_t>& Data);
// The number of a registered format whose name is on the clipboard, 0 when none.
uint32_t KQClipboardFormatByName(const std::string& Name);
