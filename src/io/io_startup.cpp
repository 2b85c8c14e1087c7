#include "io/io_startup.h"

#include "core/print_log.h"
#include "core/settings.h"
#include "io/codec_table.h"
#include "io/color_management.h"
#include "io/format_registry.h"
#include "platform/internet.h"

void InitializeIOUnit() {
  // The library start-up puts the library's own LZW coders in the settings'
  // slots right after this (the coders live above this layer).
  RegisterInternalFileFormats();
  // The codecs convert scan lines through the settings' slot; it starts with
  // the library's own converter.
  if (!GlobalSettings().ConvertColorFunction())
    GlobalSettings().SetConvertColorFunction(DefaultConvertColorFunction);
  SetPrintLogFile("");
  // Address loads; when the library cannot start they fail, nothing else.
  KQNetStartup();
  // No video-file library, plug-in or cached colour profile exists yet:
  // there is nothing else to set up.
}

void FinalizeIOUnit() {
  FreeFileFormats();
  // The library start-up hands the codec rows over again.
  KQClearCodecs();
  KQNetShutdown();
  // Each log line is written and flushed on its own: no file stays open.
  SetPrintLogFile("");
}
