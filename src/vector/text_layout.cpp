// Layout and painting of TKQTextControl: every line is measured once to find
// where it ends and how tall it is, then drawn with its alignment. While the
// zoom is not 1 the characters are laid out at their own size and drawn
// afterwards, scaled, from a list of what would have been drawn.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "base/text_encoding.h"
#include "core/kq_canvas.h"
#include "platform/caret.h"
#include "vector/text_control.h"

namespace {

constexpr char16_t kLF = 10;

// A half of a pair on its own becomes U+FFFD.
std::string Utf8Of(char16_t c) {
  return KQUTF16ToUTF8(std::u16string_view(&c, 1));
}

// Control characters take the room of a space.
char16_t Shown(char16_t c) {
  return c < 31 || c == 127 ? u' ' : c;
}

TColor Inverted(TColor c) {
  return static_cast<TColor>(~static_cast<uint32_t>(c) & 0xFFFFFF);
}

// A character the zoomed drawing draws later; y is its baseline.
struct TDeferred {
  int32_t x, y;
  char16_t ch;
  int32_t index;
};

}  // namespace

struct TKQTextLayout {
  TKQTextControl& t;
  TKQCanvas& c;

  // Puts the format of character i (the inserting format for i outside the text) on the canvas,
  // changing only what differs.
  void ApplyFormat(int32_t i) {
    TFont* f = c.Font();
    std::string name;
    int32_t height;
    TFontStyles style;
    TColor color, back;
    TBrushStyle backStyle;
    if (t.fFontLocked) {
      name = t.fDefaultFont.Name;
      height = t.fDefaultFont.Height();
      style = t.fDefaultFont.Style;
      color = t.fDefaultFont.Color;
      back = t.fDefaultFontBrush.Color;
      backStyle = t.fDefaultFontBrush.Style;
    } else {
      const TKQCharInfo& r =
          i >= 0 && i < t.TextLength() ? t.fCharInfo[t.fCharRef[i]] : t.fInsertingCharInfo;
      name = KQCharInfoName(r);
      height = r.height;
      style = KQCharInfoStyle(r);
      color = r.color;
      back = r.brushColor;
      backStyle = static_cast<TBrushStyle>(r.brushStyle);
    }
    if (f->Name != name) f->Name = name;
    if (f->Height() != height) f->SetHeight(height);
    if (!(f->Style == style)) f->Style = style;
    if (!t.fForceDefaultColors) {
      if (f->Color != color) f->Color = color;
      if (c.Brush()->Color() != back) c.Brush()->SetColor(back);
    }
    if (c.Brush()->Style() != backStyle) c.Brush()->SetStyle(backStyle);
  }

  void Invert() {
    c.Brush()->SetColor(Inverted(c.Brush()->Color()));
    c.Font()->Color = Inverted(c.Font()->Color);
    c.Brush()->SetStyle(bsSolid);
  }

  bool Selected(int32_t i) const { return i >= t.fSelStart && i < t.fSelStop; }

  // Width, height, internal leading and descent of character i, from the caches when measured.
  void Measure(int32_t i, int32_t& w, int32_t& h, int32_t& il, int32_t& desc) {
    ApplyFormat(i);
    if (t.fcache_w[i] == 0)
      t.fcache_w[i] =
          static_cast<uint16_t>(std::clamp(c.TextWidth(Utf8Of(Shown(t.fText[i]))), 0, 0xFFFF));
    if (t.fcache_h[i] == 0) {
      if (t.fFixedHeight != 0) {
        t.fcache_h[i] = static_cast<uint16_t>(std::clamp(t.fFixedHeight, 0, 0xFFFF));
        t.fcache_InternalLeading[i] = t.fcache_Descent[i] = 0;
      } else {
        TTextMetric m;
        c.Handle()->GetTextMetrics(m);
        t.fcache_h[i] = static_cast<uint16_t>(std::clamp(m.tmHeight, 0, 0xFFFF));
        t.fcache_InternalLeading[i] =
            static_cast<uint8_t>(std::clamp(std::abs(m.tmInternalLeading), 0, 255));
        t.fcache_Descent[i] = static_cast<uint8_t>(std::clamp(std::abs(m.tmDescent), 0, 255));
      }
    }
    w = t.fcache_w[i];
    h = t.fcache_h[i];
    il = t.fcache_InternalLeading[i];
    desc = t.fcache_Descent[i];
  }
};

void TKQTextControl::PaintTo(TKQCanvas& DestCanvas, int32_t DestX, int32_t DestY,
                             int32_t NonZoomDestWidth, int32_t NonZoomDestHeight) {
  const int32_t W = NonZoomDestWidth, H = NonZoomDestHeight;
  if (W <= 1 || H <= 1 || !(fZoom > 0) || !std::isfinite(fZoom)) return;
  fFormattedString.clear();
  const double z = fZoom;
  const int32_t len = TextLength();
  FitArrays();

  TKQCanvas& C = DestCanvas;
  TKQTextLayout L{*this, C};
  C.Pen()->SetWidth(1);
  C.Font()->Color = fDefaultFont.Color;
  C.Pen()->SetColor(fForceDefaultColors ? fDefaultFont.Color : fBorderPen.Color);
  C.Pen()->SetStyle(fBorderPen.Style);
  C.Pen()->SetMode(pmCopy);
  C.Brush()->SetColor(fBrush.Color);
  C.Brush()->SetStyle(fBrush.Style);
  if (!(fBrush.Style == bsClear && fBorderPen.Style == psClear))
    C.Rectangle(DestX, DestY, DestX + RoundInt(W * z), DestY + RoundInt(H * z));
  C.Pen()->SetStyle(psSolid);

  const int32_t AW = TruncInt(W - W * fMarginRight / 100 - W * fMarginLeft / 100) - 2;
  const int32_t AH = TruncInt(H - H * fMarginBottom / 100 - H * fMarginTop / 100) - 2;
  const int32_t left0 = TruncInt(W * fMarginLeft / 100) + 1;
  const int32_t top0 = TruncInt(H * fMarginTop / 100) + 1;
  const TRect clip{TruncInt(left0 * z + DestX), TruncInt(top0 * z + DestY),
                   TruncInt(left0 * z + DestX + AW * z), TruncInt(top0 * z + DestY + AH * z)};
  const uint32_t oldAlign = C.Handle()->SetTextAlign(TA_BASELINE);

  const bool zoomed = z != 1;
  std::vector<TDeferred> deferred;
  if (zoomed) deferred.reserve(static_cast<size_t>(len) * 10);
  auto draw = [&](int32_t x, int32_t y, char16_t ch, int32_t index) {
    if (zoomed)
      deferred.push_back({x, y, ch, index});
    else
      C.TextRectEx(clip, x, y, Utf8Of(ch));
  };

  const bool canResize = Visible() && Parent() != nullptr;
  int32_t lineY = 0;
  int32_t lastDescent = 0;
  bool stop = false;
  int32_t s = 0;
  while (!stop && s < len) {
    // Measuring pass: where the line ends and how tall it is.
    int32_t x = 0, lineH = 0, maxIL = 0, maxDesc = 0;
    int32_t end = -1;
    for (int32_t j = s; j < len; ++j) {
      int32_t w, h, il, desc;
      L.Measure(j, w, h, il, desc);
      lineH = j == s ? h : std::max(lineH, h);
      maxIL = j == s ? il : std::max(maxIL, il);
      maxDesc = j == s ? desc : std::max(maxDesc, desc);
      fposxarray[j] = x + left0;
      fposyarray[j] = lineY + top0;
      if (fText[j] == kLF) {
        end = j + 1;
        break;
      }
      if (x + w + 2 >= AW) {
        int32_t k = j;
        while (k > s && fText[k] != u' ') --k;
        end = k > s ? k + 1 : j;
        break;
      }
      x += w;
    }
    if (end < 0) end = len;
    if (end <= s) break;  // not even one character fits

    // Alignment and stretch, from the last character that shows.
    int32_t k = end - 1;
    if (k >= s && fText[k] == kLF) --k;
    if (k >= s && fText[k] == u' ') --k;
    TKQAlignment align;
    if (fFontLocked)
      align = fDefaultAlign;
    else
      align = static_cast<TKQAlignment>(fCharInfo[fCharRef[end - 1]].align);
    const int32_t right = k >= s ? fposxarray[k] + fcache_w[k] : left0;
    int32_t offset = 0;
    double stretch = 1;
    switch (align) {
      case kqjRight:
        offset = AW - right - 1;
        break;
      case kqjCenter:
        offset = (AW - right - 1) / 2;
        break;
      case kqjJustify:
        if (k >= s && k + 1 < len && fText[k + 1] != kLF) stretch = double(AW) / (right + 1);
        break;
      default:
        break;
    }

    // Drawing pass.
    const int32_t baseline = DestY + top0 + lineY + lineH - maxIL;
    lastDescent = maxDesc;
    int32_t n = offset;
    int32_t prevEnd = -1;
    for (int32_t j = s; j < end && !stop; ++j) {
      const int32_t w = fcache_w[j];
      const int32_t dx = j == s ? offset : TruncInt(n * stretch);
      n += w;
      L.ApplyFormat(j);
      if (L.Selected(j)) L.Invert();
      fposxarray[j] = dx + left0;
      fposyarray[j] = lineY + top0;
      if (fText[j] == kLF) {
        if (fInsertPos == j + 1) {
          fCaretX = left0;
          fCaretY = top0 + lineY + lineH;
          fCaretH = lineH;
        }
        if (fInsertPos == 0 && j == 0) {
          fCaretX = left0;
          fCaretY = top0;
          fCaretH = lineH;
        } else if (fInsertPos == j) {
          fCaretX = dx + left0;
          fCaretY = top0 + lineY;
          fCaretH = lineH;
        }
        continue;
      }
      // Justified gaps keep the background continuous.
      if (prevEnd >= 0)
        for (int32_t gx = prevEnd; gx < dx; ++gx) draw(DestX + left0 + gx, baseline, u' ', j);
      draw(DestX + left0 + dx, baseline, Shown(fText[j]), j);
      prevEnd = dx + w;
      if (fWriteFormattedString) {
        if (baseline > DestY + top0 + AH) {
          stop = true;
          break;
        }
        fFormattedString += fText[j];
      }
      if (fAutoSize && baseline + maxDesc > DestY + top0 + AH && canResize) {
        SetHeight(TruncInt((baseline + maxDesc + lineH) * z));
        stop = true;
        break;
      }
      if (fInsertPos == j) {
        fCaretX = dx + left0;
        fCaretY = top0 + lineY;
        fCaretH = lineH;
      } else if (fInsertPos == j + 1) {
        fCaretX = dx + left0 + w;
        fCaretY = top0 + lineY;
        fCaretH = lineH;
      }
    }
    if (stop) break;
    if (fWriteFormattedString) fFormattedString += kLF;
    lineY += lineH + fLineSpace;
    s = end;
  }

  if (len == 0) {
    TTextMetric m;
    L.ApplyFormat(-1);
    C.Handle()->GetTextMetrics(m);
    fCaretX = left0;
    fCaretY = top0;
    fCaretH = fFixedHeight != 0 ? fFixedHeight : m.tmHeight;
  }

  if (zoomed) {
    for (size_t e = 0; e < deferred.size(); ++e) {
      const TDeferred& d = deferred[e];
      L.ApplyFormat(d.index);
      TFont* f = C.Font();
      const int32_t scaledHeight = TruncInt(f->Height() * z);
      f->SetHeight(scaledHeight);
      if (L.Selected(d.index)) L.Invert();
      const int32_t sx = DestX + TruncInt((d.x - DestX) * z);
      const int32_t sy = DestY + TruncInt((d.y - DestY) * z);
      if (e + 1 < deferred.size() && deferred[e + 1].y == d.y) {
        const int32_t nextX = DestX + TruncInt((deferred[e + 1].x - DestX) * z);
        const int32_t spaceW = std::max(C.TextWidth(" "), 1);
        for (int32_t gx = sx; gx < nextX; gx += spaceW) C.TextRectEx(clip, gx, sy, " ");
      }
      C.TextRectEx(clip, sx, sy, Utf8Of(d.ch));
    }
    for (size_t i = 0; i < fposxarray.size(); ++i) {
      if (fposxarray[i] >= 0) fposxarray[i] = TruncInt(fposxarray[i] * z);
      if (fposyarray[i] >= 0) fposyarray[i] = TruncInt(fposyarray[i] * z);
    }
    fCaretX = TruncInt(fCaretX * z);
    fCaretY = TruncInt(fCaretY * z);
    fCaretH = TruncInt(fCaretH * z);
  }

  if (fAutoSize && fCaretY + fCaretH > TruncInt(AH * z) && canResize)
    SetHeight(fCaretY + fCaretH + lastDescent);

  const int32_t ci = std::clamp(fInsertPos, 0, len);
  fposxarray[ci] = fCaretX;
  fposyarray[ci] = fCaretY;
  C.Handle()->SetTextAlign(oldAlign);
}

void TKQTextControl::Paint() {
  if (!Visible() || Parent() == nullptr) return;
  DestroyCaret();
  const double zoom = fZoom > 0 && std::isfinite(fZoom) ? fZoom : 1;
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  if (fBackbuf.Width() != cw || fBackbuf.Height() != ch) fBackbuf.SetSize(cw, ch);
  {
    TCanvas back(&fBackbuf);
    if (fBrush.Style != bsSolid && fUnderBuffer != nullptr) {
      TCanvas under(fUnderBuffer);
      back.CopyRect({0, 0, cw, ch}, under, {Left(), Top(), Left() + cw, Top() + ch});
    }
    if (fBrush.Style != bsClear) {
      back.Brush()->Assign(fBrush);
      back.FillRect({0, 0, cw, ch});
    }
    TKQCanvas kq(&back, false, true, &fBackbuf);
    PaintTo(kq, 0, 0, TruncInt(cw / zoom), TruncInt(ch / zoom));
  }
  Canvas()->Draw(0, 0, &fBackbuf);
  if (HandleAllocated()) {
    CreateCaret(Handle(), KQDefaultCaretWidth(), fCaretH);
    SetCaretPos(fCaretX, fCaretY);
    ShowCaret(Handle());
  }
}
