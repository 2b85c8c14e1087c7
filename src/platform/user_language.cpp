#include "platform/user_language.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/locale_names.h"
#include "platform/detail.h"
#include "platform/dialog_texts.h"
#include "platform/messages.h"
#include "platform/modules/qt_module.h"

namespace {

std::string Variable(const char* Name) {
  const char* v = std::getenv(Name);
  return v != nullptr ? std::string(v) : std::string();
}

// "C" and "POSIX" (not "C.UTF-8": gettext honours LANGUAGE there).
bool PlainC(const std::string& Name) {
  return Name == "C" || Name == "POSIX";
}

std::string_view Territory(std::string_view Name) {
  return KQSplitLocaleName(Name).Territory;
}

struct TProgramLanguage {
  std::mutex Lock;
  std::string Code;
};

TProgramLanguage& Program() {
  static TProgramLanguage state;
  return state;
}

}  // namespace

std::string KQEnvironmentLocale(const char* Category) {
  for (const char* var : {"LC_ALL", Category, "LANG"})
    if (std::string v = Variable(var); !v.empty()) return v;
  return "C";
}

std::vector<std::string> KQEnvironmentLanguages() {
  std::vector<std::string> out;
  const std::string messages = KQEnvironmentLocale("LC_MESSAGES");
  if (!PlainC(messages)) {
    const std::string list = Variable("LANGUAGE");
    for (size_t from = 0; from <= list.size();) {
      size_t to = list.find(':', from);
      if (to == std::string::npos) to = list.size();
      if (to > from) out.push_back(list.substr(from, to - from));
      from = to + 1;
    }
  }
  out.push_back(messages);
  return out;
}

void KQSetProgramLanguage(const std::string& Code) {
  {
    TProgramLanguage& p = Program();
    std::lock_guard<std::mutex> lock(p.Lock);
    p.Code = Code;
  }
  // Qt's translators are installed on its application's thread; from another thread the next
  // dialog takes the language.
  if (!IsMainThread()) return;
  if (TKQQtModule* m = platform_detail::ShowingGuiModule()) platform_detail::UseProgramLanguage(*m);
}

std::string KQProgramLanguage() {
  TProgramLanguage& p = Program();
  std::lock_guard<std::mutex> lock(p.Lock);
  return p.Code;
}

std::vector<std::string> KQUserLanguages() {
  std::string program = KQProgramLanguage();
  if (!program.empty()) return {program};
  return KQEnvironmentLanguages();
}

std::string KQFormatLocaleName(const char* Category) {
  const std::string locale = KQEnvironmentLocale(Category);
  std::string language = KQProgramLanguage();
  if (language.empty()) {
    // A locale chosen for formats (LC_ALL or the category's own variable) is kept; LANG only
    // stands for whatever was not chosen.
    if (!Variable("LC_ALL").empty() || !Variable(Category).empty()) return locale;
    language = KQEnvironmentLanguages().front();
  }
  const std::string shown = KQLanguageOfLocale(language);
  const std::string own = KQLanguageOfLocale(locale);
  // The C locale writes English.
  if (shown == own || (shown == "en" && (own == "C" || own == "POSIX"))) return locale;
  if (shown == "C" || shown == "POSIX") return language;
  // The language shown with the user's country where it names none; the format locale falls
  // back to the language's usual country when that pair is no locale.
  if (!Territory(language).empty()) return language;
  const std::string_view territory = Territory(locale);
  return territory.empty() ? shown : shown + "_" + std::string(territory);
}

namespace platform_detail {

void UseProgramLanguage(TKQQtModule& Module) {
  // The library answers with the language its words are shown in; without it, the program's
  // setting or the environment's.
  const std::string shown = KQDialogLanguage();
  Module.UseLanguage((shown.empty() ? KQProgramLanguage() : shown).c_str());
}

}  // namespace platform_detail

int KQSystemPrimaryLanguage() {
  const uint16_t primary = KQPrimaryLanguageOfLocale(KQUserLanguages().front());
  return primary != 0 ? primary : 9;
}
