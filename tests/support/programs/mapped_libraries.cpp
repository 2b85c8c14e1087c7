// A program that loads a JPEG, halves it and saves it as JPEG, then prints
// each windowing library and each codec library bound on first use
// (JPEG 2000, libdeflate) that its process maps, one file name a line (from
// the kernel's map of its memory). With "form" it then shows a form first; with
// "draw" it first paints on a bitmap without any application and prints
// "wide=<pixels> smooth=<pixels>": the pixels a wide pen's line and a
// smoothed disc lit; then for each way of drawing or measuring text on a
// white picture (among them vector layers holding a box and then an object
// that writes letters) "<way>: refused[ EKQException]: <text> changed
// <pixels>" or "<way>: done changed <pixels>"; and "viewer: <count>" for a thumbnail
// viewer given the picture and a missing file with their names as texts
// (filled without fonts: its layout takes no room for them).
//
//   kq_mapped_libraries process|form|draw <picture.jpg> <saved.jpg>
//
// Exit status 0 when the picture loaded and saved; the list says the rest.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/kq_canvas.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/canvas_smooth.h"
#include "platform/form.h"
#include "proc/pictrel_proc.h"
#include "vector/pictrel_vect.h"

namespace {

bool Listed(const std::string& File) {
  for (const char* prefix :
       {"libQt6", "libX11", "libxcb", "libfontconfig", "libkq_qt.", "libopenjp2.", "libdeflate."})
    if (File.rfind(prefix, 0) == 0) return true;
  return false;
}

void PrintMapped() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> seen;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.find(" /") == std::string::npos) continue;
    const std::string file = line.substr(slash + 1);
    if (Listed(file) && seen.insert(file).second) std::printf("%s\n", file.c_str());
  }
}

int LitPixels(TBitmap& b, int Left, int Right) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = Left; x < Right; ++x) n += b.ScanLine(y)[3 * x] != 0;
  return n;
}

void Draw() {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(60, 30);
  for (int y = 0; y < b.Height(); ++y) std::fill_n(b.ScanLine(y), 3 * b.Width(), uint8_t{0});
  TCanvas c(&b);
  c.Pen()->Color = clWhite;
  c.Pen()->Width = 5;
  c.MoveTo(5, 10);
  c.LineTo(30, 10);
  TSmoothCanvas s(c);
  s.FillEllipse(TSmoothBrush{}, 40, 5, 16, 16);
  std::printf("wide=%d smooth=%d\n", LitPixels(b, 0, 38), LitPixels(b, 38, 60));
}

int Changed(TKQBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
    n += static_cast<int>(std::count_if(row, row + 3 * b.Width(), [](uint8_t v) { return v != 0xFF; }));
  }
  return n;
}

void Text() {
  const TRect box{0, 0, 80, 30};
  struct TWay {
    const char* way;
    std::function<void(TKQBitmap&)> run;
  };
  std::vector<TWay> ways{
      {"TextOut", [](TKQBitmap& b) { b.Canvas()->TextOut(2, 2, "Pictrel"); }},
      {"TextRect",
       [&](TKQBitmap& b) { b.Canvas()->TextRect(box, 2, 2, "Pictrel", ETO_CLIPPED | ETO_OPAQUE); }},
      {"TextWidth", [](TKQBitmap& b) { b.Canvas()->TextWidth("Pictrel"); }},
      {"GetTextMetrics",
       [](TKQBitmap& b) {
         TTextMetric m;
         b.Canvas()->GetTextMetrics(m);
       }},
      {"GlyphBlackBox", [](TKQBitmap& b) { b.Canvas()->GlyphBlackBox(u'P'); }},
      {"KQCanvas TextOut", [](TKQBitmap& b) { b.KQCanvas()->TextOut(2, 2, "Pictrel"); }},
      {"KQCanvas DrawText", [&](TKQBitmap& b) { b.KQCanvas()->DrawText("Pictrel", box); }},
      {"TPictrelProc::TextOut",
       [](TKQBitmap& b) {
         TPictrelProc proc(nullptr);
         proc.SetAttachedKQBitmap(&b);
         TFont font;
         proc.TextOut(2, 2, "Pictrel", &font, 0, true, false);
       }},
  };
  // A vector layer: a black box, then an object that writes letters (hidden
  // for "hidden text", which leaves the box to draw).
  const auto layer = [](TKQVObjectKind Kind, bool Hidden, bool Edited = false) {
    return [=](TKQBitmap& b) {
      TPictrelVect v(nullptr);
      v.AddNewObject(kqkBOX, TRect{2, 2, 20, 20}, clBlack, true);
      const int32_t h = v.AddNewObject(Kind, TRect{30, 5, 70, 25}, clBlack, true);
      if (Kind == kqkTEXT || Kind == kqkMEMO || Kind == kqkLINELABEL) v.SetObjText(h, u"Pictrel");
      if (Kind == kqkANGLE) v.SetObjAnglePoints(h, {{40, 5}, {40, 25}, {70, 25}});
      if (Hidden) v.GetObj(h)->Style.Exclude(kqvsVisible);
      if (Edited) v.SetObjTextEditMode(h);
      v.DrawObjectsToBitmap(&b, false, false);
    };
  };
  for (const auto& [way, kind] : {std::pair{"TPictrelVect text", kqkTEXT},
                                  std::pair{"TPictrelVect memo", kqkMEMO},
                                  std::pair{"TPictrelVect line label", kqkLINELABEL},
                                  std::pair{"TPictrelVect ruler", kqkRULER},
                                  std::pair{"TPictrelVect angle", kqkANGLE}})
    ways.push_back({way, layer(kind, false)});
  ways.push_back({"TPictrelVect hidden text", layer(kqkTEXT, true)});
  ways.push_back({"TPictrelVect text being edited", layer(kqkTEXT, false, true)});
  for (const auto& w : ways) {
    TKQBitmap b(80, 30, kq24RGB);
    for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0xFF, size_t(3) * b.Width());
    std::string said = "done";
    try {
      w.run(b);
    } catch (const EKQException& e) {
      said = std::string("refused EKQException: ") + e.what();
    } catch (const std::exception& e) {
      said = std::string("refused: ") + e.what();
    }
    std::printf("%s: %s changed %d\n", w.way, said.c_str(), Changed(b));
  }
}

void Viewer(const std::string& Picture) {
  TPictrelMView view(nullptr);
  for (const std::string& f : {Picture, Picture + ".missing"})
    view.AppendImage(f, false, kqdtFilename, kqdtFilename, kqdtFilename, true);
  std::printf("viewer: %d\n", view.ImageCount());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  KQLibraryStartup();
  {
    TPictrelIO io(nullptr);
    if (!io.LoadFromFileAuto(argv[2])) return 3;
    TPictrelProc proc(nullptr);
    proc.SetAttachedKQBitmap(io.KQBitmap());
    proc.Resample(io.KQBitmap()->Width() / 2, -1, rfLanczos3, true);
    io.SaveToFileJpeg(argv[3]);
    if (io.Aborting()) return 4;
  }

  if (mode == "draw") {
    Draw();
    Text();
    Viewer(argv[2]);
  }
  if (mode == "form") {
    int appArgc = 1;
    TApplication app(appArgc, argv);
    TForm form(nullptr);
    form.SetBounds(0, 0, 160, 120);
    form.Show();
    app.ProcessMessages();
  }
  PrintMapped();
  KQLibraryShutdown();
  return 0;
}
