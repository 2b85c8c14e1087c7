#pragma once

// Cursors by number. The negative numbers are the system's shapes; positive
// numbers name images that the program installs in the screen's cursor list
// (Screen->SetCursors). A number that names nothing shows the default arrow.
// The screen cursor, when not crDefault, overrides every control's cursor.
//
// The library's own cursors are small images of our own, looked up by their
// resource names (KQLoadCursorResource).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/export.h"

using TCursor = int32_t;

constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crSize = -22;

// A cursor picture: Width x Height pixels, 0xAARRGGBB, row 0 at the top, with the hot spot.
struct KQ_API TKQCursorImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t HotX = 0;
  int32_t HotY = 0;
  std::vector<uint32_t> Pixels;
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The picture of one of the library's cursor resources by its name ("ZOOMPIU", "CROCE3",
// "MANO", "1797" ...). False (Out emptied) for a name that is not one of them.
KQ_API bool KQLoadCursorResource(const std::string& Name, TKQCursorImage& Out);
// The system's arrow pointer: a black arrow with a white rim, its tip (the
// hot spot) one pixel in from the top-left corner.
KQ_API TKQCursorImage KQArrowCursorImage();
// Every resource name KQLoadCursorResource knows.
KQ_API const std::vector<std::string>& KQCursorResourceNames();

// The screen: its cursor list and the screen cursor. User-interface thread only.
class KQ_API TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  // Shows Value everywhere until set back to crDefault.
  void SetCursor(TCursor Value);

  // Installs (or replaces) the picture under a positive number; an empty image or a number of
  // 0 or below is ignored.
  void SetCursors(TCursor Index, const TKQCursorImage& Image);
  // The installed picture, or null (system shapes and unknown numbers).
  const TKQCursorImage* CursorImage(TCursor Index) const;
  // A system shape or an installed picture.
  bool HasCursor(TCursor Index) const;
  void RemoveCursor(TCursor Index);

 private:
  TCursor cursor_ = crDefault;
  std::map<TCursor, TKQCursorImage> images_;
};

extern KQ_API TScreen* const Screen;

// Shows Cursor on the screen for one scope (long work on the user-interface
// thread) and puts back the one before on every way out.
class KQ_API TKQScreenCursorScope {
 public:
  explicit TKQScreenCursorScope(TCursor Cursor) : saved_(Screen->Cursor()) {
    Screen->SetCursor(Cursor);
  }
  ~TKQScreenCursorScope() { Screen->SetCursor(saved_); }
  TKQScreenCursorScope(const TKQScreenCursorScope&) = delete;
  TKQScreenCursorScope& operator=(const TKQScreenCursorScope&) = delete;

 private:
  TCursor saved_;
};
