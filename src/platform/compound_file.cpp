#include "platform/compound_file.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <mutex>

#include "platform/bound_library.h"
#include "platform/replace_file.h"
#include "platform/stream.h"

// libgsf (and the XML and compression libraries under it), bound when a
// compound file is first written.
namespace kqgsf {

KQ_BOUND_LIBRARY(Gsf, "libgsf-1.so.114")
KQ_BOUND_LIBRARY(GObject, "libgobject-2.0.so.0")

KQ_BOUND_FUNCTION(Gsf, gsf_init);
KQ_BOUND_FUNCTION(Gsf, gsf_outfile_msole_new);
KQ_BOUND_FUNCTION(Gsf, gsf_outfile_new_child);
KQ_BOUND_FUNCTION(Gsf, gsf_output_close);
KQ_BOUND_FUNCTION(Gsf, gsf_output_get_type);
KQ_BOUND_FUNCTION(Gsf, gsf_output_is_closed);
KQ_BOUND_FUNCTION(Gsf, gsf_output_memory_get_bytes);
KQ_BOUND_FUNCTION(Gsf, gsf_output_memory_get_type);
KQ_BOUND_FUNCTION(Gsf, gsf_output_memory_new);
KQ_BOUND_FUNCTION(Gsf, gsf_output_size);
KQ_BOUND_FUNCTION(Gsf, gsf_output_write);
KQ_BOUND_FUNCTION(GObject, g_type_check_instance_cast);
KQ_BOUND_RELEASE(GObject, g_object_unref);

// The compound file made in memory; false when libgsf failed. libgsf never
// sees the file's name: its own file output would put a new file in place
// by a rename of its own, past the gate.
bool Build(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams,
           std::vector<uint8_t>& Bytes) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  GsfOutput* memory = gsf_output_memory_new();
  if (!memory) return false;
  bool ok = true;
  GsfOutfile* storage = gsf_outfile_msole_new(memory);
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
    // Closing the storage writes its directory and closes the memory under it.
    if (!gsf_output_close(GSF_OUTPUT(storage))) ok = false;
    g_object_unref(storage);
  } else {
    ok = false;
  }
  if (!gsf_output_is_closed(memory) && !gsf_output_close(memory)) ok = false;
  if (ok) {
    const gsf_off_t size = gsf_output_size(memory);
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
    if (size <= 0 || !data)
      ok = false;
    else
      Bytes.assign(data, data + size);
  }
  g_object_unref(memory);
  return ok;
}

}  // namespace kqgsf

TKQBoundLibrary& KQGsfLibrary() {
  return kqgsf::Gsf();
}

void KQWriteCompoundFile(const std::string& FileName,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams) {
  for (TKQBoundLibrary* library : {&kqgsf::Gsf(), &kqgsf::GObject()})
    if (!library->Available()) throw EKQServiceUnavailable(library->Reason());
  std::vector<uint8_t> bytes;
  if (!kqgsf::Build(Streams, bytes))
    throw EFCreateError("Cannot create file \"" + FileName +
                        "\". the compound file could not be made");
  KQSaveFileBytes(FileName, bytes.data(), static_cast<int64_t>(bytes.size()));
}
