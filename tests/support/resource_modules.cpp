/*
 * Runs ImageMagick, icotool and the cross binutils through the shell to turn generated pictures
 * and a resource script into a DLL. The first step that fails ends the build with an empty path.
 */
#include "support/resource_modules.h"

#include <fstream>

#include "support/peers.h"

namespace kqtest {

std::string BuildResourceModule(const TScratchDir& Dir) {
  const std::string d = Dir.Dir();
  const std::string steps[] = {
      "convert -size 8x6 gradient:red-blue " + d + "/logo.png",
      "convert -size 5x4 xc:green bmp3:" + d + "/pic.bmp",
      "convert -size 16x16 xc:red " + d + "/f16.png",
      "convert -size 24x24 gradient:white-black " + d + "/f24.png",
      "convert -size 32x32 xc:blue " + d + "/f32.png",
      "icotool -c -o " + d + "/three.ico " + d + "/f16.png " + d + "/f24.png " + d + "/f32.png",
      "icotool -c --cursor --hotspot-x=1 --hotspot-y=2 -o " + d + "/arrow.cur " + d + "/f16.png",
  };
  for (const std::string& s : steps)
    if (!RunTool(s)) return {};
  {
    // The block closes the stream, so the script is on disk before windres reads it.
    std::ofstream rc(d + "/res.rc");
    rc << "LOGO RCDATA \"logo.png\"\n"
          "7 BITMAP \"pic.bmp\"\n"
          "3 ICON \"three.ico\"\n"
          "ARROW CURSOR \"arrow.cur\"\n";
  }
  // The script names its pictures relatively, hence the cd.
  if (!RunTool("cd " + d +
               " && x86_64-w64-mingw32-windres --preprocessor=cpp -i res.rc -o res.o"
               " && x86_64-w64-mingw32-ld --dll -e 0 -o res.dll res.o"))
    return {};
  return d + "/res.dll";
}

}  // namespace kqtest
