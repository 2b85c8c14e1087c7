#include "platform/locale_format.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>

namespace {
QDateTime ToQDateTime(double DateTime) {
  const double days = std::floor(DateTime);
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  // Whole seconds: file times carry no more, and a fraction a hair below a
  // second would show the second before.
  const int ms = static_cast<int>(std::llround((DateTime - days) * 86400.0)) * 1000;
  return QDateTime(date, QTime(0, 0).addMSecs(std::min(ms, 86399999)));
}
}  // namespace

std::string KQDateToStr(double DateTime) {
  return QLocale().toString(ToQDateTime(DateTime).date(), QLocale::ShortFormat).toStdString();
}

std::string KQDateTimeToStr(double DateTime) {
  const QDateTime dt = ToQDateTime(DateTime);
  const QLocale l;
  return (l.toString(dt.date(), QLocale::ShortFormat) + " " +
          l.toString(dt.time(), QLocale::LongFormat))
      .toStdString();
}

void KQSetFormatLocale(const std::string& Name) {
  QLocale::setDefault(Name.empty() ? QLocale::system() : QLocale(QString::fromStdString(Name)));
}
