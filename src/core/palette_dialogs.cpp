/*
 * Shows a palette as a grid of swatches and runs the colour dialog with its sixteen custom
 * colours. Execute converts the palette given to SetPalette to TColor and hands it to the platform
 * dialog. A host that shows the form itself feeds MouseMove, Click and Paint instead, which share
 * the marked index and the chosen colour. KQExecuteColorDialog reads the custom colours from the
 * settings text, lets the dialog edit them and writes them back as text.
 */
#include "core/palette_dialogs.h"

#include <charconv>

#include "core/color_helpers.h"
#include "core/settings.h"
#include "platform/canvas.h"
#include "platform/dialogs.h"

TPictrelPaletteDialog::TPictrelPaletteDialog(TComponent* AOwner) : TComponent(AOwner) {
  const int32_t w = 75, h = 25;
  fButtonCancel = TButton{"Cancel", Width() - w - 8, 136, w, h, true, mrCancel};
}

void TPictrelPaletteDialog::SetPalette(const TRGB* Palette, int32_t NumCol) {
  fPalette = Palette;
  // A null palette counts as no colours and a negative count as zero, so Execute never sizes its
  // vector from a negative number.
  fNumCol = Palette ? std::max(NumCol, 0) : 0;
}

bool TPictrelPaletteDialog::Execute() {
  if (!fPalette) throw EKQException("Invalid Palette!");
  fModalResult = mrNone;
  std::vector<TColor> colours(static_cast<size_t>(fNumCol));
  for (int32_t i = 0; i < fNumCol; ++i) colours[i] = KQSwapRedBlue(fPalette[i]);
  TColor chosen = -1;
  if (KQPaletteDialog(colours, chosen)) {
    // Set only on success: after a cancel SelCol still answers the colour of an earlier choice.
    fSelCol = chosen;
    fModalResult = mrOk;
    return true;
  }
  fModalResult = mrCancel;
  return false;
}

int32_t TPictrelPaletteDialog::SwatchAt(int32_t X, int32_t Y) const {
  // Left of and above the first cell, and right of the last column, hold no
  // swatch (a plain division would fold them onto neighbours).
  if (X < 1 || Y < 1) return -1;
  // Cells start at pixel 1, hence the shift. The point (33, 17) gives column 2 and row 1, so index
  // 34.
  const int32_t col = (X - 1) / kCell, row = (Y - 1) / kCell;
  if (col >= kColumns) return -1;
  // 64 bits, because a very large Y gives a row whose product with 32 exceeds int32_t.
  const int64_t index = static_cast<int64_t>(row) * kColumns + col;
  return index < fNumCol ? static_cast<int32_t>(index) : -1;
}

bool TPictrelPaletteDialog::MouseMove(int32_t X, int32_t Y) {
  const int32_t index = SwatchAt(X, Y);
  // Leaving the swatches clears only this flag. The mark stays where it was, so coming back to the
  // same swatch needs no repaint but lets Click work again.
  fOverSwatch = index >= 0;
  if (index < 0 || index == fMouseCol) return false;
  fMouseCol = index;
  return true;
}

void TPictrelPaletteDialog::Click() {
  // The index is checked again because SetPalette may have brought a shorter palette since the
  // last mouse move.
  if (!fOverSwatch || fMouseCol < 0 || fMouseCol >= fNumCol || !fPalette) return;
  fSelCol = KQSwapRedBlue(fPalette[fMouseCol]);
  fModalResult = mrOk;
}

void TPictrelPaletteDialog::Paint(TCanvas& Canvas) {
  for (int32_t i = 0; fPalette && i < fNumCol; ++i) {
    const int32_t col = i % kColumns, row = i / kColumns;
    const TColor c = KQSwapRedBlue(fPalette[i]);
    TColor outline = clWhite;
    // The mark wins over the choice. The choice is matched by colour, so equal palette entries all
    // get the grey outline.
    if (i == fMouseCol)
      outline = clBlack;
    else if (c == fSelCol)
      outline = 0x555555;
    Canvas.Pen()->Style = psSolid;
    Canvas.Pen()->Mode = pmCopy;
    Canvas.Pen()->Width = 1;
    Canvas.Pen()->Color = outline;
    Canvas.Brush()->Style = bsSolid;
    Canvas.Brush()->Color = c;
    Canvas.Rectangle(kCell * col + 1, kCell * row + 1, kCell * col + kCell, kCell * row + kCell);
  }
}

namespace {

constexpr char kDefaultCustomColors[16][14] = {
    "ColorA=D670DA", "ColorB=8B3D48", "ColorC=FF901E", "ColorD=ED9564",
    "ColorE=EBCE87", "ColorF=908070", "ColorG=4F4F2F", "ColorH=2F6B55",
    "ColorI=008080", "ColorJ=7FFF00", "ColorK=00FC7C", "ColorL=32CD9A",
    "ColorM=B9DAFF", "ColorN=00D7FF", "ColorO=20A5DA", "ColorP=1E69D2"};

// "ColorX=RRGGBB" lines (the value as the dialog writes it: TColor in hex)
// into 16 colours; lines that do not parse leave white.
std::vector<TColor> ParseCustomColors(const std::string& text) {
  std::vector<TColor> out(16, clWhite);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    // In a CR LF pair the LF then ends an empty line, which the length test below skips.
    pos = end + 1;
    // Seven characters of "ColorA=" and at least one digit.
    if (line.size() < 8 || line.compare(0, 5, "Color") != 0 || line[6] != '=') continue;
    // Setting bit 0x20 folds upper case to lower, so both "D" and "d" give index 3.
    const int index = (line[5] | 0x20) - 'a';
    if (index < 0 || index >= 16) continue;
    uint32_t v = 0;
    const char* b = line.data() + 7;
    const auto r = std::from_chars(b, line.data() + line.size(), v, 16);
    // Parsing stops at the first character that is not a hex digit, and a value beyond 32 bits is
    // an error that leaves the entry white.
    if (r.ec == std::errc() && r.ptr != b)
      out[static_cast<size_t>(index)] = static_cast<TColor>(v & 0xFFFFFF);
  }
  return out;
}

std::string FormatCustomColors(const std::vector<TColor>& colours) {
  static const char* kHex = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    // Missing entries are written as white, so the text always holds sixteen lines.
    const auto v =
        static_cast<uint32_t>(i < colours.size() ? ColorToRGB(colours[i]) : clWhite) & 0xFFFFFF;
    if (!text.empty()) text += '\n';
    text += "Color";
    text += static_cast<char>('A' + i);
    text += '=';
    for (int s = 20; s >= 0; s -= 4) text += kHex[(v >> s) & 0xF];
  }
  return text;
}

}  // namespace

bool KQExecuteColorDialog(TColor& Color) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  std::string text = s.ColorDialogCustomColors;
  if (text.empty())
    for (const char* line : kDefaultCustomColors) text += std::string(line) + "\n";
  std::vector<TColor> custom = ParseCustomColors(text);
  TColor c = Color;
  const bool ok = KQColorDialog(c, custom);
  if (ok) Color = c;
  // Stored even after a cancel, so edits to the custom colours outlive a dialog that was not
  // confirmed.
  s.ColorDialogCustomColors = FormatCustomColors(custom);
  return ok;
}
