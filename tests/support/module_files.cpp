#include "support/module_files.h"

#include "support/files.h"

namespace kqtest {

namespace {

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string ModuleBuild(const std::string& Source, const std::string& Out, int Version) {
  std::string line = "cc -shared -fPIC -o " + Quoted(Out) + " " + Quoted(Source);
  if (Version >= 0)
    line += " -DKQ_MODULE_INTERFACE_VERSION=" + std::to_string(Version) + " " +
            Quoted(SourcePath("src/platform/modules/module_interface.c"));
  return line;
}

std::string MarkingSource(const std::string& Marker) {
  return "#include <stdio.h>\n__attribute__((constructor)) static void Mark(void) {\n"
         "  FILE* f = fopen(\"" +
         Marker + "\", \"w\");\n  if (f) fclose(f);\n}\n";
}

}  // namespace kqtest
