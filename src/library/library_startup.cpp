#include "library/library_startup.h"

#include <mutex>

#include "acquire/acquire_object_ops.h"
#include "acquire/video_object_ops.h"
#include "codecs/codec_rows.h"
#include "codecs/tiff/ccitt.h"
#include "convert/proc_startup.h"
#include "core/drawing_routines.h"
#include "core/settings.h"
#include "core/sightra.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "dialogs/previews.h"
#include "dialogs/print_forms.h"
#include "dialogs/word_tables.h"
#include "io/io_startup.h"
#include "io/layer_load_ops.h"
#include "library/startup_hooks.h"
#include "mview/preset_frames.h"
#include "platform/dialog_texts.h"
#include "platform/thread.h"
#include "platform/user_language.h"
#include "proc/graph_filter.h"
#include "vector/text_format.h"
#include "view/psd_layers.h"

namespace {

std::mutex& StartupLock() {
  static std::mutex lock;
  return lock;
}
int gStartupCount = 0;

// The code of the language the program shows, as the windowing system's translations name it.
std::string DialogLanguage() {
  return KQLanguageCode(KQShownLanguage());
}

}  // namespace

void KQUtilsStartup() {
  GlobalSettings();
  BuildWordTables();
  // The system's dialogs write sizes and speak as the library's own do.
  KQSizeTextHook = [](int64_t Bytes) { return KQSizeToStr(Bytes); };
  KQDialogLanguageHook = DialogLanguage;
  // Qt, when it already runs, and the formats take the settings' language.
  KQSetProgramLanguage(KQLanguageCode(GlobalSettings().MsgLanguage()));
}

void KQUtilsShutdown() {
  KQSizeTextHook = nullptr;
  KQDialogLanguageHook = nullptr;
  // Without the library the environment's language is the program's again.
  KQSetProgramLanguage(std::string());
  GlobalSettings().SetDefaultDialogFont(nullptr);
}

void KQLibraryStartup() {
  std::lock_guard<std::mutex> lock(StartupLock());
  // Whatever the program starts, its threads end before static objects go.
  KQArmExitHook();
  if (gStartupCount == 0) {
    // A hook that raises leaves the count as it was; the lock is released.
    KQCanvasUnitStartup();
    KQDefsUnitStartup();
    KQUtilsStartup();
    KQVectInitialize();
    // The registry's rows and detection come from the list of formats.
    KQSetBuiltinFormats(KQBuiltinFormats());
    InitializeIOUnit();
    KQInstallLZWCoders();
    KQRegisterBuiltinCodecs();
    KQSetPSDLayerLoad(KQLoadPSDLayers);
    KQSetPSDLayerSave(KQSavePSDLayers);
    KQInstallVideoObjectOps();
    KQInstallAcquireObjectOps();
    KQProcInitialize();
    KQCreateFilterPresets();
    InitializeViewUnit();
    KQCCITTInitialize();
    KQTextControlInitialize();
    KQPresetImInitialize();
    KQPreviewsUnitInitialize();
    KQInstallPrintDialogs();
    KQBindGestures();
  }
  ++gStartupCount;
}

void KQLibraryShutdown() {
  std::lock_guard<std::mutex> lock(StartupLock());
  if (gStartupCount == 0) return;
  if (--gStartupCount > 0) return;
  // No background operation may outlive the units it works with: what runs is stopped (parked
  // loads let go and aborted, queues dropped) and joined.
  KQEndBackgroundThreads();
  KQUnbindGestures();
  KQRemovePrintDialogs();
  KQPreviewsUnitFinalize();
  KQPresetImFinalize();
  KQTextControlFinalize();
  KQCCITTFinalize();
  FinalizeViewUnit();
  KQFreeFilterPresets();
  KQProcFinalize();
  FinalizeIOUnit();
  KQVectFinalize();
  KQJPEG2000Finalize();
  KQUtilsShutdown();
  KQDefsUnitShutdown();
  KQCanvasUnitShutdown();
  SightraUnloadSecondary();
  SightraUnload();
  KQMiscPluginsImageMagickFinalize();
  TKQPictrelGlobalSettings::DestroySingletonInstance();
}

int KQLibraryStartupCount() {
  std::lock_guard<std::mutex> lock(StartupLock());
  return gStartupCount;
}
