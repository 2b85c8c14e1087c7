/*
 * Binds a library at run time and keeps its module and root object in a slot of two atomics. Loads
 * and unloads change a slot under one mutex, while SightraGetLibrary reads the primary slot
 * without it and takes the lock, through SightraLoad, only when a pointer is missing. Loading
 * tries names until one module exports the entry point; unloading empties the slot again.
 */
#include "core/sightra.h"

#include <atomic>
#include <mutex>

#include "platform/module.h"

namespace {

struct TSightraSlot {
  std::atomic<HMODULE> Module{nullptr};
  std::atomic<TKQSightraBase*> Root{nullptr};
};

TSightraSlot gPrimary;
TSightraSlot gSecondary;

std::mutex& SightraLock() {
  static std::mutex lock;
  return lock;
}

void UnloadSlot(TSightraSlot& slot) {
  HMODULE m = slot.Module.exchange(nullptr);
  if (!m) return;
  // The root's code lives in the module, so its reference is dropped before FreeLibrary. The
  // exchanges leave nulls behind, which makes a second unload do nothing.
  if (TKQSightraBase* root = slot.Root.exchange(nullptr)) root->Release();
  FreeLibrary(m);
}

// The caller holds SightraLock. A held module ends the call at once, so SightraLoad's loop can
// pass every name and the first that loads wins.
void TryLoad(const std::string& DLLName) {
  if (gPrimary.Module.load()) return;
  HMODULE m = LoadLibrary(DLLName);
  if (!m) {
    // Built into a shared library of its own, we also look beside it.
    const std::string self = KQModuleFileNameOf(reinterpret_cast<const void*>(&TryLoad));
    // With self "/opt/a/libkq.so" and "sightra.dll" this tries "/opt/a/sightra.dll". A name with a
    // slash already says where to look.
    if (!self.empty() && self != KQProgramFileName() && DLLName.find('/') == std::string::npos)
      m = LoadLibrary(self.substr(0, self.rfind('/') + 1) + DLLName);
  }
  if (!m) return;
  auto create = reinterpret_cast<TKQSightraCreate>(GetProcAddress(m, kSightraEntryPoint));
  // A module without the entry point is let go and the slot stays empty, so the next name still
  // gets its turn.
  if (!create) {
    FreeLibrary(m);
    return;
  }
  TKQSightraBase* root = nullptr;
  create(&root);
  // Root goes in before Module: a reader without the lock that sees the new module also finds its
  // root.
  gPrimary.Root.store(root);
  gPrimary.Module.store(m);
}

}  // namespace

TKQSightraBase* SightraGetLibrary() {
  // Read without the lock: once loaded, the slot changes only at unload.
  if (!gPrimary.Module.load() || !gPrimary.Root.load()) SightraLoad("", false);
  // No AddRef is made for the caller, so the pointer must not be used after an unload or a forced
  // load.
  return gPrimary.Root.load();
}

void SightraLoad(const std::string& DLLName, bool ForceUnload) {
  std::lock_guard<std::mutex> g(SightraLock());
  if (ForceUnload) UnloadSlot(gPrimary);
  if (!DLLName.empty()) {
    TryLoad(DLLName);
    return;
  }
  for (const char* name : {"sightra.dll", "sightra32.dll", "sightra64.dll", "kqlib.dll",
                           "kqlib32.dll", "kqlib64.dll"})
    TryLoad(name);
}

void SightraUnload() {
  std::lock_guard<std::mutex> g(SightraLock());
  UnloadSlot(gPrimary);
}

void SightraUnloadSecondary() {
  std::lock_guard<std::mutex> g(SightraLock());
  UnloadSlot(gSecondary);
}

// In no sorted order, so a search by code has to walk the table.
const TSightraLanguages SightraLanguages[kSightraLanguageCount] = {
    {"grc", "Ancient Greek"},
    {"epo_alt", "Esperanto Alternative"},
    {"eng", "English"},
    {"ukr", "Ukrainian"},
    {"tur", "Turkish"},
    {"tha", "Thai"},
    {"tgl", "Tagalog"},
    {"tel", "Telugu"},
    {"tam", "Tamil"},
    {"swe", "Swedish"},
    {"swa", "Swahili"},
    {"srp", "Serbian (Latin)"},
    {"sqi", "Albanian"},
    {"spa_old", "Spanish Old"},
    {"spa", "Spanish"},
    {"slv", "Slovenian"},
    {"slk", "Slovak"},
    {"ron", "Romanian"},
    {"por", "Portuguese"},
    {"pol", "Polish"},
    {"nor", "Norwegian"},
    {"nld", "Dutch"},
    {"msa", "Malay"},
    {"mlt", "Maltese"},
    {"mkd", "Macedonian"},
    {"mal", "Malayalam"},
    {"lit", "Lithuanian"},
    {"lav", "Latvian"},
    {"kor", "Korean"},
    {"kan", "Kannada"},
    {"ita_old", "Italian Old"},
    {"ita", "Italian"},
    {"isl", "Icelandic"},
    {"ind", "Indonesian"},
    {"chr", "Cherokee"},
    {"hun", "Hungarian"},
    {"hrv", "Croatian"},
    {"hin", "Hindi"},
    {"heb", "Hebrew"},
    {"glg", "Galician"},
    {"frm", "Middle French (ca. 1400-1600)"},
    {"frk", "Frankish"},
    {"fra", "French"},
    {"fin", "Finnish"},
    {"eus", "Basque"},
    {"est", "Estonian"},
    {"epo", "Esperanto"},
    {"enm", "Middle English (1100-1500)"},
    {"ell", "Greek"},
    {"deu", "German"},
    {"dan", "Danish"},
    {"ces", "Czech"},
    {"cat", "Catalan"},
    {"bul", "Bulgarian"},
    {"ben", "Bengali"},
    {"bel", "Belarusian"},
    {"aze", "Azerbaijani"},
    {"ara", "Arabic"},
    {"afr", "Afrikaans"},
    {"jpn", "Japanese"},
    {"chi_sim", "Chinese (Simplified)"},
    {"chi_tra", "Chinese (Traditional)"},
    {"rus", "Russian"},
    {"vie", "Vietnamese"},
    {"mcr", "MICR"},
};
