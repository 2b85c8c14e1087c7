/*
 * Puts together the build command and the C source for test modules as text, and runs nothing
 * itself.
 */
#include "support/module_files.h"

#include "support/files.h"
#include "support/peers.h"

namespace kqtest {

std::string ModuleBuild(const std::string& Source, const std::string& Out, int Version) {
  std::string line = "cc -shared -fPIC -o " + ShellQuoted(Out) + " " + ShellQuoted(Source);
  // Zero is a version too. The note is a second C file compiled into the same module.
  if (Version >= 0)
    line += " -DKQ_MODULE_INTERFACE_VERSION=" + std::to_string(Version) + " " +
            ShellQuoted(SourcePath("src/platform/modules/module_interface.c"));
  return line;
}

// A constructor runs while the module is being loaded, before any symbol is looked up.
std::string MarkingSource(const std::string& Marker) {
  return "#include <stdio.h>\n__attribute__((constructor)) static void Mark(void) {\n"
         "  FILE* f = fopen(\"" +
         Marker + "\", \"w\");\n  if (f) fclose(f);\n}\n";
}

}  // namespace kqtest
