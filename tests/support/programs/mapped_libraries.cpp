// A program that loads a JPEG, halves it and saves it as JPEG, then prints
// each windowing library and each codec library bound on first use
// (JPEG 2000, libdeflate) that its process maps, one file name a line (from
// the kernel's map of its memory). With "form" it then shows a form first; with
// "draw" it first paints on a bitmap without any application and prints
// "wide=<pixels> smooth=<pixels> text=<width>x<height>": the pixels a wide
// pen's line and a smoothed disc lit, and the extent text measures.
//
//   kq_mapped_libraries process|form|draw <picture.jpg> <saved.jpg>
//
// Exit status 0 when the picture loaded and saved; the list says the rest.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "convert/pictrel_proc.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/canvas_smooth.h"
#include "platform/form.h"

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
  const TSize text = c.TextExtent("Hello");
  std::printf("wide=%d smooth=%d text=%dx%d\n", LitPixels(b, 0, 38), LitPixels(b, 38, 60), text.cx,
              text.cy);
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

  if (mode == "draw") Draw();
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
