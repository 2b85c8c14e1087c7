#include "platform/user_language.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/language_codes.h"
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
  const size_t under = Name.find('_');
  if (under == std::string_view::npos) return {};
  const std::string_view rest = Name.substr(under + 1);
  return rest.substr(0, rest.find_first_of(".@"));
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

std::string KQLanguageOfLocale(const std::string& Name) {
  return Name.substr(0, Name.find_first_of("_.@-"));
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
  const std::string first = KQUserLanguages().front();
  if (first.size() < 2) return 9;
  const char code[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(first[0]))),
                        static_cast<char>(std::tolower(static_cast<unsigned char>(first[1])))};
  const uint16_t primary = KQPrimaryLanguageOfCode(std::string_view(code, 2));
  return primary != 0 ? primary : 9;
}
