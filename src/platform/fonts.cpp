#include "platform/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

#include <vector>

#include "platform/detail.h"

namespace {

// The Windows compatibility fonts of Debian's fonts-wine.
const char* const kDialogFaces[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                    "/usr/share/wine/fonts/tahomabd.ttf"};

std::vector<int>& RegisteredIds() {
  static std::vector<int> ids;
  return ids;
}

bool GuiApplication() {
  return platform_detail::RequireGuiHost();
}

}  // namespace

bool KQScreenHasFont(const std::string& Family) {
  if (Family.empty() || !GuiApplication()) return false;
  const QString name = QString::fromStdString(Family);
  for (const QString& f : QFontDatabase::families())
    if (f.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void KQRegisterDialogFaces(bool Registered) {
  if (!GuiApplication()) return;
  std::vector<int>& ids = RegisteredIds();
  if (!Registered) {
    for (int id : ids) QFontDatabase::removeApplicationFont(id);
    ids.clear();
    return;
  }
  if (!ids.empty()) return;
  for (const char* path : kDialogFaces) {
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
    if (id >= 0) ids.push_back(id);
  }
}

bool KQDialogFacesRegistered() {
  return !RegisteredIds().empty();
}
