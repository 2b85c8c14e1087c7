#include "platform/compound_file.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <mutex>

#include "platform/bound_library.h"

// libgsf (and the XML and compression libraries under it), bound when a
// compound file is first written.
namespace kqgsf {

KQ_BOUND_LIBRARY(Gsf, "libgsf-1.so.114")
KQ_BOUND_LIBRARY(GObject, "libgobject-2.0.so.0")
KQ_BOUND_LIBRARY(GLib, "libglib-2.0.so.0")

KQ_BOUND_FUNCTION(Gsf, gsf_init);
KQ_BOUND_FUNCTION(Gsf, gsf_outfile_msole_new);
KQ_BOUND_FUNCTION(Gsf, gsf_outfile_new_child);
KQ_BOUND_FUNCTION(Gsf, gsf_output_close);
KQ_BOUND_FUNCTION(Gsf, gsf_output_get_type);
KQ_BOUND_FUNCTION(Gsf, gsf_output_is_closed);
KQ_BOUND_FUNCTION(Gsf, gsf_output_set_error);
KQ_BOUND_FUNCTION(Gsf, gsf_output_stdio_new);
KQ_BOUND_FUNCTION(Gsf, gsf_output_write);
KQ_BOUND_FUNCTION(GObject, g_type_check_instance_cast);
KQ_BOUND_RELEASE(GObject, g_object_unref);
KQ_BOUND_RELEASE(GLib, g_error_free);

bool Write(const std::string& FileName,
           const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams) {
  if (!Gsf().Available() || !GObject().Available() || !GLib().Available()) return false;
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
  if (storage) {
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
  } else {
    ok = false;
  }
  // A failed write must not replace a file of that name: the output with an
  // error drops its temporary file on closing.
  if (!ok) gsf_output_set_error(file, 0, "incomplete");
  if (storage) {
    // Closing the storage closes the file under it.
    if (!gsf_output_close(GSF_OUTPUT(storage))) ok = false;
    g_object_unref(storage);
  }
  if (!gsf_output_is_closed(file) && !gsf_output_close(file)) ok = false;
  g_object_unref(file);
  return ok;
}

}  // namespace kqgsf

bool KQWriteCompoundFile(const std::string& FileName,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams) {
  return kqgsf::Write(FileName, Streams);
}
