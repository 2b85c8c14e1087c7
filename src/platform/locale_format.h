#pragma once

// Dates in the user's locale: the short date format and the default date
// and time format (short date, long time). Dates are the framework's
// TDateTime: days since 30 December 1899, the fraction the time of day.

#include <string>
#include <string_view>

std::string KQDateToStr(double DateTime);
std::string KQDateTimeToStr(double DateTime);
// A date in the short date format; false (DateTime untouched) when Text is
// none. Two-digit years fall within 80 years before and 20 after today.
bool KQStrToDate(const std::string& Text, double& DateTime);

// The mark that groups thousands in the format locale (UTF-8: a point, a
// comma, a blank, an apostrophe...); empty when the locale groups none.
std::string KQFormatGroupSeparator();
// The format locale's decimal mark (UTF-8), for numbers shown to the user.
std::string KQFormatDecimalSeparator();
// A run of decimal digits grouped as the format locale groups them (its mark and group sizes:
// "1,04,85,760" in India); the digits alone when the locale groups none.
std::string KQFormatGroupDigits(std::string_view Digits);

// The locale of these formats ("en_US"...); empty gives the system's back.
// Any thread; texts formatted later take it.
void KQSetFormatLocale(const std::string& Name);
