#include "platform/compound_file.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <mutex>

bool KQWriteCompoundFile(const std::string& FileName,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  GError* error = nullptr;
  // The stdio output writes a temporary file and renames it on a good close.
  GsfOutput* file = gsf_output_stdio_new(FileName.c_str(), &error);
  if (!file) {
    if (error) g_error_free(error);
    return false;
  }
  bool ok = true;
  GsfOutfile* storage = gsf_outfile_msole_new(file);
  if (!storage) {
    ok = false;
  } else {
    for (const auto& [name, bytes] : Streams) {
      GsfOutput* stream = gsf_outfile_new_child(storage, name.c_str(), FALSE);
      if (!stream) {
        ok = false;
        break;
      }
      if (!bytes.empty() && !gsf_output_write(stream, bytes.size(), bytes.data())) ok = false;
      if (!gsf_output_close(stream)) ok = false;
      g_object_unref(stream);
      if (!ok) break;
    }
    if (!gsf_output_close(GSF_OUTPUT(storage))) ok = false;
    g_object_unref(storage);
  }
  // A failed write must not replace a file of that name.
  if (!ok) gsf_output_set_error(file, 0, "incomplete");
  if (!gsf_output_close(file)) ok = false;
  g_object_unref(file);
  return ok;
}
