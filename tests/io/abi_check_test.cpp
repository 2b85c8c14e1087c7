// scripts/abi-check, the check that holds the shared library's binary
// interface to its version, on a small library of its own: its baseline is
// written from the first release, then each later release (the header
// changed, compiled into a shared object with its own version and soname) is
// compared with it by libabigail's abidiff. The install test runs the same
// check on the installed library against the release baseline in abi/.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

// What a release of the small library changes against the first one.
struct TShapeRelease {
  bool depth = false;            // a data member added to the class
  bool sidesFunction = false;    // a function added
  bool noCount = false;          // a function removed
  bool virtualsSwapped = false;  // two virtual functions declared the other way round
  bool innerGrown = false;       // a type only the library's source knows grew
  bool circle = false;           // a type added
  bool debugInfo = true;
};

std::string ShapeHeader(const TShapeRelease& R) {
  std::string h =
      "#pragma once\n"
      "#define SHAPE_API __attribute__((visibility(\"default\")))\n"
      "class SHAPE_API TShape {\n public:\n  TShape();\n  virtual ~TShape();\n";
  h += R.virtualsSwapped ? "  virtual int Sides() const;\n  virtual int Area() const;\n"
                         : "  virtual int Area() const;\n  virtual int Sides() const;\n";
  h += "  const char* Name() const;\n  int Width = 1, Height = 2";
  h += R.depth ? ", Depth = 3;\n};\n" : ";\n};\n";
  if (R.circle) h += "struct TCircle {\n  int Radius;\n};\n";
  if (!R.noCount) h += "SHAPE_API int ShapeCount(const TShape& S);\n";
  if (R.sidesFunction) h += "SHAPE_API int ShapeSides(const TShape& S);\n";
  return h;
}

std::string ShapeSource(const TShapeRelease& R) {
  std::string s =
      "#include \"shape/shape.h\"\n"
      "TShape::TShape() {}\nTShape::~TShape() {}\n"
      "int TShape::Area() const { return Width * Height; }\n"
      "int TShape::Sides() const { return 4; }\n"
      "const char* TShape::Name() const { return \"shape\"; }\n";
  s += R.innerGrown ? "struct Inner { int a, b; };\n" : "struct Inner { int a; };\n";
  s += "SHAPE_API Inner* MakeInner() { return new Inner{}; }\n";
  if (!R.noCount) s += "int ShapeCount(const TShape& S) { return S.Area() > 0; }\n";
  if (R.sidesFunction) s += "int ShapeSides(const TShape& S) { return S.Sides(); }\n";
  return s;
}

void WriteText(const std::string& Name, const std::string& Text) {
  WriteFileBytes(Name, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// Builds one release into Dir/<Folder>: include/shape/shape.h and
// lib/libshape.so.<Version> with soname libshape.so.<Soname>. The library's
// path, empty when the compiler failed.
std::string BuildShape(const TScratchDir& Dir, const std::string& Folder, const TShapeRelease& R,
                       const std::string& Version, const std::string& Soname) {
  const std::string root = Dir / Folder;
  if (!RunTool("mkdir -p " + root + "/include/shape " + root + "/lib")) return {};
  WriteText(root + "/include/shape/shape.h", ShapeHeader(R));
  WriteText(root + "/shape.cpp", ShapeSource(R));
  const std::string lib = root + "/lib/libshape.so." + Version;
  const std::string command = std::string("c++") + (R.debugInfo ? " -g" : "") +
                              " -O0 -fPIC -shared -fvisibility=hidden -I" + root + "/include " +
                              root + "/shape.cpp -Wl,-soname,libshape.so." + Soname + " -o " + lib;
  return RunTool(command) ? lib : std::string();
}

struct TCheckRun {
  bool ok;
  std::string output;
};

TCheckRun AbiCheck(const std::string& Arguments) {
  const std::string out =
      CaptureText("/usr/bin/python3 " + ShellQuoted(SourcePath("scripts/abi-check")) + " " +
                  Arguments + " 2>&1; echo \"[exit $?]\"");
  const std::string tail = "[exit 0]\n";
  return {
      out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0,
      out};
}

// Each later release against the baseline of 1.0.0: the version and soname
// it carries decide whether its change is allowed.
TEST(InterfaceCheck, ChangesNeedTheVersionTheirKindAsksFor) {
  KQ_REQUIRE_PEERS("abidw", "abidiff", "objcopy", "c++");
  const struct {
    const char* label;
    TShapeRelease change;
    const char* version;
    const char* soname;
    bool allowed;
    const char* reason;  // what the refusal says
  } rows[] = {
      {"rebuilt unchanged", {}, "1.0.1", "1", true, "unchanged"},
      {"a source-only type grew", {.innerGrown = true}, "1.0.1", "1", true, "unchanged"},
      {"a member added under the same soname",
       {.depth = true},
       "1.0.1",
       "1",
       false,
       "changed incompatibly"},
      {"a member added, minor raised",
       {.depth = true},
       "1.1.0",
       "1",
       false,
       "changed incompatibly"},
      {"a member added, major and soname raised",
       {.depth = true},
       "2.0.0",
       "2",
       true,
       "new major version"},
      {"a member added, major raised, soname kept",
       {.depth = true},
       "2.0.0",
       "1",
       false,
       "soname must change"},
      {"soname raised alone", {}, "1.0.1", "2", false, "soname must change"},
      {"a function added, minor raised",
       {.sidesFunction = true},
       "1.1.0",
       "1",
       true,
       "compatible additions"},
      {"a function added, patch raised",
       {.sidesFunction = true},
       "1.0.1",
       "1",
       false,
       "raise the minor version"},
      {"a function removed, minor raised",
       {.noCount = true},
       "1.1.0",
       "1",
       false,
       "changed incompatibly"},
      {"virtual functions reordered",
       {.virtualsSwapped = true},
       "1.0.1",
       "1",
       false,
       "changed incompatibly"},
      {"a type added, minor raised", {.circle = true}, "1.1.0", "1", true, "compatible additions"},
      {"a type added, patch raised",
       {.circle = true},
       "1.0.1",
       "1",
       false,
       "raise the minor version"},
      // The interface comes from the symbol table and the headers.
      {"built without debug information", {.debugInfo = false}, "1.0.1", "1", true, "unchanged"},
  };
  TScratchDir dir("kqabi");
  const std::string first = BuildShape(dir, "first", {}, "1.0.0", "1");
  ASSERT_FALSE(first.empty());
  const TCheckRun write =
      AbiCheck("write " + first + " " + (dir / "first/include") + " " + (dir / "abi"));
  ASSERT_TRUE(write.ok) << write.output;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.label);
    const std::string folder = "release" + std::to_string(i);
    const std::string lib = BuildShape(dir, folder, r.change, r.version, r.soname);
    ASSERT_FALSE(lib.empty());
    const TCheckRun run =
        AbiCheck("check " + (dir / "abi") + " " + lib + " " + (dir / (folder + "/include")));
    EXPECT_EQ(run.ok, r.allowed) << run.output;
    EXPECT_NE(run.output.find(r.reason), std::string::npos) << run.output;
  }
}

}  // namespace
