#include "platform/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

bool KQScreenHasFont(const std::string& Family) {
  if (Family.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString name = QString::fromStdString(Family);
  for (const QString& f : QFontDatabase::families())
    if (f.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}
