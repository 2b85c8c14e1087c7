#pragma once

// Lookup of the user-interface texts: one row of 482 texts per language
// (KQWordTableStorage), filled after library start-up when a row is first
// used, and read by the dialogs.
// A lookup uses the settings' MsgLanguage (for msSystem, the language of the
// user's locale) and falls back to English for an empty entry.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/defs.h"

// Defers the filling of a language's row until it is first needed: Fill runs
// once, before the row is next read or written through these routines (or
// before KQWordTableStorage answers the whole table). Filling a translated
// row loads the converter of its code page, which a program that shows no
// text in that language should not pay for at start-up. Deferring a row
// again runs the new Fill on next use. Languages out of range are ignored.
void KQWordTableDeferRow(int Language, void (*Fill)());

// Stores an 8-bit text given in the code page of the language (taken modulo
// 128), converted to UTF-8. Languages and indices out of range are ignored.
void KQWordTableSetAnsi(uint8_t Lang, uint16_t Index, std::string_view Text);
// Stores a UTF-8 text unchanged (out-of-range arguments are ignored).
void KQWordTableSet(uint8_t Lang, uint16_t Index, const std::string& Text);
// The text of Index in the current language, else in English; empty for an
// index out of range.
std::string KQWordTableGet(uint16_t Index);

// The unit words of the size texts (core/text_routines.h): "KB", and the
// plural forms written after a count of bytes, megabytes and gigabytes.
constexpr uint16_t kKQWordKB = 144;
constexpr uint16_t kKQWordBytes = 462;
constexpr uint16_t kKQWordMB = 463;
constexpr uint16_t kKQWordGB = 464;

// The words of the program's error boxes: what failed ("%s" the file's
// name), why, and what the user can do.
constexpr uint16_t kKQWordOpenFailed = 465;        // The picture "%s" could not be opened.
constexpr uint16_t kKQWordSaveFailed = 466;        // The picture could not be saved as "%s".
constexpr uint16_t kKQWordPreviewFailed = 467;     // The preview could not be made.
constexpr uint16_t kKQWordUnknownExtension = 468;  // %s: the extension, with its dot
constexpr uint16_t kKQWordNoExtension = 469;
constexpr uint16_t kKQWordDamagedFile = 470;
constexpr uint16_t kKQWordReadOnlyDisk = 471;  // EROFS
constexpr uint16_t kKQWordAccessDenied = 472;  // EACCES, EPERM
constexpr uint16_t kKQWordDiskFull = 473;      // ENOSPC, EDQUOT
constexpr uint16_t kKQWordNoSuchFile = 474;    // ENOENT, ENOTDIR
constexpr uint16_t kKQWordNoMemory = 475;
constexpr uint16_t kKQWordMissingPart = 476;  // %s: the library's reason, as it gives it
constexpr uint16_t kKQWordDoRename = 477;
constexpr uint16_t kKQWordDoOtherFile = 478;
constexpr uint16_t kKQWordDoOtherFolder = 479;
constexpr uint16_t kKQWordDoFreeMemory = 480;
constexpr uint16_t kKQWordDoInstall = 481;

// A locale as the primary and sub-language identifiers the language choice
// is written in (7 German, 4/1 Chinese Taiwan, 4/2 Chinese PRC, ...).
struct TKQLocaleId {
  uint16_t Primary = 0;
  uint16_t Sub = 0;
  bool operator==(const TKQLocaleId&) const = default;
};

// From a POSIX locale name ("da_DK.UTF-8", "zh_TW", "sr_RS@latin"); "C",
// "POSIX" and empty names are English; unknown languages give primary 0.
TKQLocaleId KQLocaleIdFromName(std::string_view Name);
// The user's message locale: the first of the environment's languages (LANGUAGE, then the
// message locale; platform/user_language.h) that the table has, else English.
TKQLocaleId KQUserLocaleId();
// Replaces the user's locale (applications and tests); {} gives the environment's back.
void KQSetUserLocaleId(TKQLocaleId Id);
// The language msSystem stands for on a locale; English when not listed.
TMsgLanguage KQLanguageFromLocaleId(TKQLocaleId Id);
// The language the dialogs show: MsgLanguage of the global settings, or for msSystem the user's.
TMsgLanguage KQShownLanguage();
// The code of a language as locales and translations name it ("de", "zh_TW"); empty for
// msSystem, English for msUser (whose empty row answers in English).
std::string KQLanguageCode(TMsgLanguage Language);
