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

bool KQStrToDate(const std::string& Text, double& DateTime) {
  const QLocale l;
  const QString format = l.dateFormat(QLocale::ShortFormat);
  QDate date = l.toDate(QString::fromStdString(Text).trimmed(), format);
  if (!date.isValid()) return false;
  if (!format.contains(QLatin1String("yyyy"))) {
    // The parser reads "yy" as 19yy; put the year in the window around today.
    const int today = QDate::currentDate().year();
    while (date.year() < today - 80) date = date.addYears(100);
    while (date.year() >= today + 20) date = date.addYears(-100);
  }
  DateTime = static_cast<double>(QDate(1899, 12, 30).daysTo(date));
  return true;
}

std::string KQFormatGroupSeparator() {
  const QLocale locale;
  if (locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)) return {};
  return locale.groupSeparator().toStdString();
}

std::string KQFormatDecimalSeparator() {
  return QLocale().decimalPoint().toStdString();
}

void KQSetFormatLocale(const std::string& Name) {
  QLocale::setDefault(Name.empty() ? QLocale::system() : QLocale(QString::fromStdString(Name)));
}
