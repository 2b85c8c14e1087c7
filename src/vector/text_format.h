#pragma once

// The per-character format of formatted texts, and the clipboard block that
// carries a formatted selection ("PICTREL TEXTMEMO").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/view_types.h"
#include "platform/graphics.h"

// One character format. Stored whole, byte for byte, in memo records and on
// the clipboard, so its layout is fixed (little-endian, 280 bytes).
struct KQ_API TKQCharInfo {
  int32_t refcount = 0;    // characters that use this record
  uint8_t name[256] = {};  // length byte, then the face name in the system code page
  int32_t height = 0;      // framework convention: negative character height, positive cell height
  uint8_t style = 0;       // bit 0 bold, 1 italic, 2 underline, 3 strike-out
  uint8_t pad1[3] = {};
  TColor color = 0;
  TColor brushColor = 0;
  uint8_t brushStyle = 0;  // TBrushStyle
  uint8_t align = 0;       // TKQAlignment
  uint8_t pad2[2] = {};
};
static_assert(sizeof(TKQCharInfo) == 280);
static_assert(offsetof(TKQCharInfo, name) == 4);
static_assert(offsetof(TKQCharInfo, height) == 260);
static_assert(offsetof(TKQCharInfo, style) == 264);
static_assert(offsetof(TKQCharInfo, color) == 268);
static_assert(offsetof(TKQCharInfo, brushColor) == 272);
static_assert(offsetof(TKQCharInfo, brushStyle) == 276);
static_assert(offsetof(TKQCharInfo, align) == 277);

constexpr size_t kKQCharInfoSize = sizeof(TKQCharInfo);

// The face name as UTF-8, and set from UTF-8 (cut to 255 bytes of the code page).
KQ_API std::string KQCharInfoName(const TKQCharInfo& Info);
KQ_API void KQSetCharInfoName(TKQCharInfo& Info, const std::string& Name);
KQ_API TFontStyles KQCharInfoStyle(const TKQCharInfo& Info);
KQ_API uint8_t KQFontStylesByte(TFontStyles Style);

// Makes a record from elsewhere (the clipboard, a stream) safe to use: the
// bytes after the name and the padding become 0; an alignment, a background
// style or style bits outside their types take the defaults (left, solid,
// none). Records compare byte for byte after this.
KQ_API void KQNormalizeCharInfo(TKQCharInfo& Info);
// Equal in every byte after the count.
KQ_API bool KQSameCharFormat(const TKQCharInfo& A, const TKQCharInfo& B);

// The registered clipboard format of formatted text.
constexpr const char* kKQTextMemoClipboardFormatName = "PICTREL TEXTMEMO";
KQ_API uint32_t KQTextMemoClipboardFormat();
// Library start-up registers the format; shut-down has nothing to undo.
KQ_INTERNAL void KQTextControlInitialize();
KQ_INTERNAL void KQTextControlFinalize();

// The block for Text (16-bit characters, paragraphs separated by LF) and the
// format of each character: the characters, a zero unit, then one record per
// character, 282 n + 2 bytes.
KQ_API std::vector<uint8_t> KQWriteTextMemoBlock(const std::u16string& Text,
                                                 const std::vector<TKQCharInfo>& Formats);
// Reads a block of Size bytes, never past its end: the text runs to its zero
// unit or the block's end, and only characters whose record lies inside the
// block are answered (records normalised). Text and Formats have equal sizes.
KQ_API void KQReadTextMemoBlock(const uint8_t* Data, size_t Size, std::u16string& Text,
                                std::vector<TKQCharInfo>& Formats);
