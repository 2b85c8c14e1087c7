#pragma once

// Buttons with pictures: the bitmap button (a push button with a glyph)
// and the speed button (a small tool button that can stay down, alone or
// as one of a group).
//
// Glyphs. A glyph bitmap holds NumGlyphs pictures side by side, for the
// states up, disabled, clicked and down; a missing disabled picture is
// drawn embossed in grey from the up one, a missing clicked or down one is
// the up one. The colour of the bottom-left pixel is transparent. The glyph
// and the caption are centred together, the glyph on the Layout side,
// Spacing pixels apart.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/std_controls.h"

enum TButtonLayout : int { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// The glyph of a button and how it is laid out; shared by both buttons.
class TKQButtonGlyph {
 public:
  TKQButtonGlyph();
  // The pictures, kept as a 32-bit copy; empty when the button has none.
  const TBitmap* Glyph() const { return glyph_.get(); }
  // Copies Source (any pixel format); null or an empty bitmap removes the glyph.
  void SetGlyph(const TBitmap* Source);
  int NumGlyphs() const { return numGlyphs_; }
  // 1 to 4; other values are ignored.
  void SetNumGlyphs(int Value);
  TButtonLayout Layout = blGlyphLeft;
  int32_t Spacing = 4;

  // Which picture: 0 up, 1 disabled, 2 clicked, 3 down.
  enum State : int { Up, Disabled, Clicked, Down };
  // The size of glyph and caption together, as Draw lays them out.
  TSize ContentSize(const std::string& Caption, const TFont& Font) const;
  // Draws glyph and caption centred in Inner on the control's surface.
  void Draw(TControl& Control, TCanvas& Canvas, const TRect& Inner, const std::string& Caption,
            State S, int32_t Offset, const TFont& Font) const;

 private:
  std::unique_ptr<TBitmap> glyph_;
  int numGlyphs_ = 1;
};

// ---------------------------------------------------------------- TBitBtn
// A push button (TButton: Default, Cancel, ModalResult) with a glyph.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* AOwner);
  TSize TextNeed() override;
  const TBitmap* Glyph() const { return glyph_.Glyph(); }
  void SetGlyph(const TBitmap* Source);
  int NumGlyphs() const { return glyph_.NumGlyphs(); }
  void SetNumGlyphs(int Value);
  TButtonLayout Layout() const { return glyph_.Layout; }
  void SetLayout(TButtonLayout Value);
  int32_t Spacing() const { return glyph_.Spacing; }
  void SetSpacing(int32_t Value);

 protected:
  void PaintFace(TCanvas& Canvas, const TRect& Inner, int32_t Offset) override;

 private:
  TKQButtonGlyph glyph_;
};

// ---------------------------------------------------------------- TSpeedButton
// A tool button that never takes the focus. With GroupIndex 0 it only
// clicks. With a GroupIndex it stays down after a click, and putting it down
// (by a click or SetDown) releases the others of its parent with the same
// GroupIndex; a click on a down button lifts it only when AllowAllUp holds.
// Every click fires OnClick; SetDown by the program does not. Flat buttons
// show their edge only while the mouse is over them or they are down.
class TSpeedButton : public TStdControl {
 public:
  explicit TSpeedButton(TComponent* AOwner);
  TSize TextNeed() override;

  bool Flat() const { return flat_; }
  void SetFlat(bool Value);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int Value);
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool Value);
  bool Down() const { return down_; }
  // Ignored without a GroupIndex, and when lifting the only down button of a group that does
  // not allow all up.
  void SetDown(bool Value);
  // Fires OnClick as a user's click does (a group button goes down first).
  void Click() override;

  const TBitmap* Glyph() const { return glyph_.Glyph(); }
  void SetGlyph(const TBitmap* Source);
  int NumGlyphs() const { return glyph_.NumGlyphs(); }
  void SetNumGlyphs(int Value);
  bool MouseInControl() const { return hot_; }

 protected:
  void Paint() override;
  void Dispatch(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  void UpdateExclusive();
  TKQButtonGlyph glyph_;
  bool flat_ = false;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool down_ = false;
  bool pressed_ = false;   // held by the mouse, pointer inside
  bool tracking_ = false;  // held by the mouse
  bool hot_ = false;
};
