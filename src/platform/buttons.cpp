/*
 * Lays out and paints a picture with a caption, and turns mouse input into clicks for two kinds of
 * button. Both controls own a TKQButtonGlyph and hand it a state and an offset at paint time; it
 * centres the content, writes the text through the canvas, then puts the picture's pixels straight
 * into the control's surface rows. In the speed button the mouse handlers and SetDown change flags
 * and invalidate, and Paint reads those flags. Buttons of one group find each other through the
 * parent's control list.
 */
#include "platform/buttons.h"

#include <algorithm>

#include "platform/raster.h"

namespace {

// 0x00BBGGRR of a surface pixel (blue, green, red bytes).
uint32_t PixelColor(const uint8_t* p) {
  return p[2] | (p[1] << 8) | (uint32_t{p[0]} << 16);
}

void PutColor(uint8_t* p, uint32_t rgb) {
  p[0] = static_cast<uint8_t>(rgb >> 16);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb);
  p[3] = 0;
}

}  // namespace

// ---------------------------------------------------------------- TKQButtonGlyph

TKQButtonGlyph::TKQButtonGlyph() : glyph_(std::make_unique<TBitmap>()) {
  glyph_->SetPixelFormat(pf32bit);
}

// Builds the copy aside and swaps it in last, so Source may even be the bitmap that Glyph returns.
// A null or empty Source still installs an empty bitmap, which keeps glyph_ non-null for the
// methods that test it with Empty.
void TKQButtonGlyph::SetGlyph(const TBitmap* Source) {
  auto g = std::make_unique<TBitmap>();
  g->SetPixelFormat(pf32bit);
  if (Source != nullptr && !Source->Empty()) {
    auto* src = const_cast<TBitmap*>(Source);
    const int32_t w = src->Width(), h = src->Height();
    g->SetSize(w, h);
    if (src->PixelFormat() == pf32bit || src->PixelFormat() == pf24bit) {
      const int bpp = src->PixelFormat() == pf32bit ? 4 : 3;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src->ScanLine(y);
        uint8_t* d = g->ScanLine(y);
        for (int32_t x = 0; x < w; ++x, s += bpp, d += 4) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 0;
        }
      }
    } else {
      // Palette and 16-bit pictures go through the framework's own conversion.
      TCanvas dst(g.get());
      dst.Draw(0, 0, src);
    }
  }
  glyph_ = std::move(g);
}

void TKQButtonGlyph::SetNumGlyphs(int Value) {
  if (Value >= 1 && Value <= 4) numGlyphs_ = Value;
}

// Repeats the arithmetic of Draw, so a change to one needs the same change in the other. A strip
// 32 wide and 16 high with two pictures, a 40 by 13 caption and spacing 4 give 16 + 4 + 40 = 60 by
// 16 side by side, or 40 by 16 + 4 + 13 = 33 stacked. Spacing counts only when both picture and
// caption are present.
TSize TKQButtonGlyph::ContentSize(const std::string& Caption, const TFont& Font) const {
  const int32_t gw = glyph_->Empty() ? 0 : glyph_->Width() / numGlyphs_;
  const int32_t gh = glyph_->Empty() ? 0 : glyph_->Height();
  TCanvas measure;
  measure.Font()->Assign(Font);
  const TSize ts = Caption.empty() ? TSize{} : measure.TextExtent(Caption);
  const bool horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
  const int32_t gap = gw > 0 && !Caption.empty() ? Spacing : 0;
  if (horizontal) return {gw + gap + ts.cx, std::max(gh, ts.cy)};
  return {std::max(gw, ts.cx), gh + gap + ts.cy};
}

void TKQButtonGlyph::Draw(TControl& Control, TCanvas& Canvas, const TRect& Inner,
                          const std::string& Caption, State S, int32_t Offset,
                          const TFont& Font) const {
  const int32_t gw = glyph_->Empty() ? 0 : glyph_->Width() / numGlyphs_;
  const int32_t gh = glyph_->Empty() ? 0 : glyph_->Height();
  Canvas.Font()->Assign(Font);
  Canvas.Brush()->Style = bsClear;
  const TSize ts = Caption.empty() ? TSize{} : Canvas.TextExtent(Caption);
  const bool horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
  const int32_t gap = gw > 0 && !Caption.empty() ? Spacing : 0;
  const int32_t cw = horizontal ? gw + gap + ts.cx : std::max(gw, ts.cx);
  const int32_t ch = horizontal ? std::max(gh, ts.cy) : gh + gap + ts.cy;
  const int32_t x0 = Inner.Left + (Inner.Right - Inner.Left - cw) / 2 + Offset;
  const int32_t y0 = Inner.Top + (Inner.Bottom - Inner.Top - ch) / 2 + Offset;
  TPoint g{}, t{};
  switch (Layout) {
    case blGlyphLeft:
      g = {x0, y0 + (ch - gh) / 2};
      t = {x0 + gw + gap, y0 + (ch - ts.cy) / 2};
      break;
    case blGlyphRight:
      t = {x0, y0 + (ch - ts.cy) / 2};
      g = {x0 + ts.cx + gap, y0 + (ch - gh) / 2};
      break;
    case blGlyphTop:
      g = {x0 + (cw - gw) / 2, y0};
      t = {x0 + (cw - ts.cx) / 2, y0 + gh + gap};
      break;
    case blGlyphBottom:
      t = {x0 + (cw - ts.cx) / 2, y0};
      g = {x0 + (cw - gw) / 2, y0 + ts.cy + gap};
      break;
  }
  if (!Caption.empty()) {
    if (S == Disabled) {
      // The light copy goes one pixel right and down first; the grey text then covers most of it
      // and leaves a light rim. In the other order the light copy would cover the grey.
      Canvas.Font()->Color = clBtnHighlight;
      Canvas.TextOut(t.X + 1, t.Y + 1, Caption);
      Canvas.Font()->Color = KQSystemColor(COLOR_GRAYTEXT);
    }
    Canvas.TextOut(t.X, t.Y, Caption);
  }
  if (gw <= 0 || gh <= 0) return;

  // The picture of the state, or the up picture; disabled without its own is embossed.
  const int slice = static_cast<int>(S) < numGlyphs_ ? static_cast<int>(S) : 0;
  const bool emboss = S == Disabled && slice == 0;
  auto* glyph = glyph_.get();
  TBitmap* surface = Control.Surface();
  // Read once from the first picture and used for whichever slice is drawn, so the pictures of a
  // strip have to share that background colour.
  const uint32_t transparent = PixelColor(glyph->ScanLine(gh - 1));
  const uint32_t shadow = static_cast<uint32_t>(ColorToRGB(clBtnShadow));
  const uint32_t light = static_cast<uint32_t>(ColorToRGB(clBtnHighlight));
  const TRect clip = Canvas.ClipRect();
  // Writes to the surface bypass the canvas, so each pixel is tested here against both the clip
  // box and the surface edges; without that a partly hidden button would paint outside its area.
  auto blit = [&](int32_t dx, int32_t dy, bool highlightPass) {
    for (int32_t y = 0; y < gh; ++y) {
      const int32_t sy = g.Y + y + dy;
      if (sy < std::max(clip.Top, 0) || sy >= std::min(clip.Bottom, surface->Height())) continue;
      const uint8_t* src = glyph->ScanLine(y) + int64_t{slice} * gw * 4;
      uint8_t* dst = surface->ScanLine(sy);
      for (int32_t x = 0; x < gw; ++x) {
        const int32_t sx = g.X + x + dx;
        if (sx < std::max(clip.Left, 0) || sx >= std::min(clip.Right, surface->Width())) continue;
        const uint32_t c = PixelColor(src + x * 4);
        if (c == transparent) continue;
        if (!emboss) {
          PutColor(dst + sx * 4, c);
          continue;
        }
        // Embossing keeps the dark parts of the picture: light ones vanish into the face.
        const uint32_t lum =
            ((c & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + ((c >> 16) & 0xFF) * 29) >> 8;
        // The weights add up to 256, so the shift brings the brightness back to 0 to 255. Grey 128
        // is below 192 and is drawn; grey 192 is dropped.
        if (lum < 192) PutColor(dst + sx * 4, highlightPass ? light : shadow);
      }
    }
  };
  // Straight onto the rows, inside the part being painted (already dirty from the face).
  if (emboss) blit(1, 1, true);
  blit(0, 0, false);
}

// ---------------------------------------------------------------- TBitBtn

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

// Without a caption no need is reported, even if there is a picture. Otherwise a margin is added:
// 60 by 16 of content asks for 70 by 22.
TSize TBitBtn::TextNeed() {
  if (Caption().empty()) return {0, 0};
  const TSize c = glyph_.ContentSize(ShownCaption(), Font());
  return c.cx > 0 ? TSize{c.cx + 10, c.cy + 6} : TSize{0, 0};
}

void TBitBtn::SetGlyph(const TBitmap* Source) {
  glyph_.SetGlyph(Source);
  Invalidate();
}

void TBitBtn::SetNumGlyphs(int Value) {
  glyph_.SetNumGlyphs(Value);
  Invalidate();
}

void TBitBtn::SetLayout(TButtonLayout Value) {
  glyph_.Layout = Value;
  Invalidate();
}

void TBitBtn::SetSpacing(int32_t Value) {
  glyph_.Spacing = Value;
  Invalidate();
}

void TBitBtn::PaintFace(TCanvas& Canvas, const TRect& Inner, int32_t Offset) {
  const auto state = !Enabled()    ? TKQButtonGlyph::Disabled
                     : Offset != 0 ? TKQButtonGlyph::Clicked
                                   : TKQButtonGlyph::Up;
  glyph_.Draw(*this, Canvas, Inner, ShownCaption(), state, Offset, Font());
}

// ---------------------------------------------------------------- TSpeedButton

TSpeedButton::TSpeedButton(TComponent* AOwner) : TStdControl(AOwner) {
  SetBounds(0, 0, 23, 22);
  // Clicks come from MouseUp, which knows about groups.
  SetControlStyle(ControlStyle() - TControlStyle{csClickEvents});
  TakePressesSingly();
}

TSize TSpeedButton::TextNeed() {
  if (Caption().empty()) return {0, 0};
  const TSize c = glyph_.ContentSize(ShownCaption(), Font());
  return c.cx > 0 ? TSize{c.cx + 6, c.cy + 4} : TSize{0, 0};
}

void TSpeedButton::SetFlat(bool Value) {
  flat_ = Value;
  Invalidate();
}

// Leaving the groups also releases the button, since one without a group cannot stay down. A
// button that is down when it joins a group releases the others there.
void TSpeedButton::SetGroupIndex(int Value) {
  groupIndex_ = Value;
  if (groupIndex_ == 0) down_ = false;
  UpdateExclusive();
  Invalidate();
}

void TSpeedButton::SetAllowAllUp(bool Value) {
  allowAllUp_ = Value;
  // The group shares the choice.
  if (Parent() == nullptr || groupIndex_ == 0) return;
  for (int i = 0; i < Parent()->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
        b != nullptr && b->groupIndex_ == groupIndex_)
      b->allowAllUp_ = Value;
}

void TSpeedButton::SetDown(bool Value) {
  if (groupIndex_ == 0) Value = false;
  if (Value == down_) return;
  // Value differs from down_ here, so a true down_ means a request to lift, refused unless the
  // group may be all up.
  if (down_ && !allowAllUp_) return;
  down_ = Value;
  Invalidate();
  if (Value) UpdateExclusive();
}

void TSpeedButton::UpdateExclusive() {
  if (!down_ || groupIndex_ == 0 || Parent() == nullptr) return;
  for (int i = 0; i < Parent()->ControlCount(); ++i) {
    auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
    if (b == nullptr || b == this || b->groupIndex_ != groupIndex_ || !b->down_) continue;
    // Written directly, not through SetDown, which would refuse to lift the button when
    // allowAllUp_ is false.
    b->down_ = false;
    b->Invalidate();
  }
}

void TSpeedButton::Click() {
  if (groupIndex_ != 0 && !down_) SetDown(true);
  TStdControl::Click();
}

void TSpeedButton::SetGlyph(const TBitmap* Source) {
  glyph_.SetGlyph(Source);
  Invalidate();
}

void TSpeedButton::SetNumGlyphs(int Value) {
  glyph_.SetNumGlyphs(Value);
  Invalidate();
}

void TSpeedButton::Dispatch(TMessage& Message) {
  TStdControl::Dispatch(Message);
  if (Message.Msg == CM_MOUSEENTER || Message.Msg == CM_MOUSELEAVE) {
    hot_ = Message.Msg == CM_MOUSEENTER;
    if (flat_) Invalidate();
  }
}

void TSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !Enabled()) return;
  tracking_ = true;
  pressed_ = true;
  Invalidate();
}

void TSpeedButton::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  if (!tracking_) return;
  // tracking_ lasts until the release while pressed_ follows the pointer, so dragging out ends the
  // pressed look and dragging back restores it.
  const bool inside = X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight();
  if (inside != pressed_) {
    pressed_ = inside;
    Invalidate();
  }
}

void TSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  const bool click =
      Button == mbLeft && tracking_ && X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight();
  if (Button == mbLeft) {
    tracking_ = false;
    pressed_ = false;
    Invalidate();
  }
  // Handlers run by the base MouseUp may destroy this button. The handle saved before the call is
  // looked up afterwards, and members are touched only if it still leads here.
  const HWND h = HandleAllocated() ? Handle() : 0;
  TStdControl::MouseUp(Button, Shift, X, Y);
  if (!click || FindControl(h) != this) return;
  if (groupIndex_ != 0) SetDown(!down_);
  // Not this class's own Click: after a lift down_ is false, and that method would put the button
  // straight down again.
  TStdControl::Click();
}

void TSpeedButton::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  const bool sunk = pressed_ || down_;
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  // A button that stays down shows a lighter face.
  c.Brush()->Color = down_ && !pressed_ ? clBtnHighlight : clBtnFace;
  c.FillRect(r);
  if (sunk) {
    DrawEdge(c, r, flat_ ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
  } else if (!flat_ || (hot_ && Enabled())) {
    DrawEdge(c, r, flat_ ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
  }
  // Down is tested before pressed_, so a down button that is held again keeps its down picture,
  // though its face returns to the normal colour.
  const auto state = !Enabled() ? TKQButtonGlyph::Disabled
                     : down_    ? TKQButtonGlyph::Down
                     : pressed_ ? TKQButtonGlyph::Clicked
                                : TKQButtonGlyph::Up;
  glyph_.Draw(*this, c, {r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2}, ShownCaption(), state,
              sunk ? 1 : 0, Font());
}
