// Floating-point text: the general, exponent, fixed and number forms, and
// fractions. Digits come from std::to_chars, never from the C locale.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "core/text_routines.h"
#include "platform/locale_format.h"

namespace {

std::atomic<char> gDecimalSeparator{'.'};

// x = 0.digits x 10^exp, digits without trailing zeros (empty for zero).
struct TDecimal {
  bool neg = false;
  std::string digits;
  int exp = 0;
};

// The decimal digits of |x|: 40 significant digits are exact for every
// rounding the formats below ask for.
TDecimal Exact(double x) {
  TDecimal d;
  if (x == 0) return d;
  d.neg = x < 0;
  char buf[80];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 39);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.') d.digits.push_back(text[i]);
  int e10 = 0;
  const char* first = text.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, text.data() + text.size(), e10);
  d.exp = e10 + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// How a half is rounded: away from zero as the run-time library's conversions round the decimal
// digits, or to even as printf rounds the binary value.
enum class THalf { Away, Even };

void RoundDigits(TDecimal& d, int keep, THalf half = THalf::Away);

// Rounded half away from zero to `precision` significant digits.
TDecimal Decompose(double x, int precision) {
  TDecimal d = Exact(x);
  RoundDigits(d, precision);
  return d;
}

// Keeps the first `keep` digits. The digits are the value's own (Exact), so a 5 that ends them is
// a true half.
void RoundDigits(TDecimal& d, int keep, THalf half) {
  if (keep < 0) {
    d.digits.clear();
    d.exp = 0;
    return;
  }
  const auto k = static_cast<size_t>(keep);
  if (k >= d.digits.size()) return;
  bool up = d.digits[k] >= '5';
  if (half == THalf::Even && d.digits[k] == '5' && d.digits.size() == k + 1)
    up = k > 0 && (d.digits[k - 1] - '0') % 2 == 1;
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    while (!d.digits.empty() && d.digits.back() == '9') d.digits.pop_back();
    if (d.digits.empty()) {
      // One character, not a one-letter literal: GCC 12 takes that assigned
      // to a string for an overflowing copy.
      d.digits.assign(1, '1');
      ++d.exp;
    } else {
      ++d.digits.back();
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exp = 0;
}

char DigitAt(const TDecimal& d, int i) {
  return (i >= 0 && static_cast<size_t>(i) < d.digits.size()) ? d.digits[static_cast<size_t>(i)]
                                                              : '0';
}

std::string FixedText(const TDecimal& d, int decimals, std::string_view sep, bool group) {
  std::string intPart;
  if (d.exp <= 0) {
    intPart = "0";
  } else {
    for (int i = 0; i < d.exp; ++i) intPart.push_back(DigitAt(d, i));
  }
  if (group) intPart = KQFormatGroupDigits(intPart);
  std::string out;
  // The grouped forms are written as printf writes them: a negative value keeps its sign when
  // it rounds to zero (-0.04 at one decimal is -0.0).
  if (d.neg && (!d.digits.empty() || group)) out.push_back('-');
  out += intPart;
  if (decimals > 0) {
    out += sep;
    for (int i = 0; i < decimals; ++i) out.push_back(DigitAt(d, d.exp + i));
  }
  return out;
}

std::string ExponentDigits(int e, int minDigits) {
  std::string s = std::to_string(e < 0 ? -e : e);
  while (static_cast<int>(s.size()) < minDigits) s.insert(s.begin(), '0');
  return s;
}

// "d.dddE-n": the general form's exponent notation, trailing zeros removed.
std::string GeneralExponentText(const TDecimal& d, std::string_view sep, int expDigits) {
  std::string out;
  if (d.neg) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out += sep;
    out.append(d.digits, 1, std::string::npos);
  }
  const int e = d.exp - 1;
  out.push_back('E');
  if (e < 0) out.push_back('-');
  out += ExponentDigits(e, expDigits);
  return out;
}

std::string SpecialText(double x) {
  if (std::isnan(x)) return "NAN";
  return x < 0 ? "-INF" : "INF";
}

std::string GeneralText(double x, int precision, int expDigits, std::string_view sep) {
  if (!std::isfinite(x)) return SpecialText(x);
  const TDecimal d = Decompose(x, precision);
  if (d.digits.empty()) return "0";
  if (d.exp > precision || d.exp < -3) return GeneralExponentText(d, sep, expDigits);
  const int decimals = std::max(0, static_cast<int>(d.digits.size()) - d.exp);
  return FixedText(d, decimals, sep, false);
}

}  // namespace

char KQGetDecimalSeparator() {
  return gDecimalSeparator.load(std::memory_order_relaxed);
}
void KQSetDecimalSeparator(char c) {
  gDecimalSeparator.store(c, std::memory_order_relaxed);
}

std::string KQFloatToStr(double x) {
  return GeneralText(x, 15, 0, ".");
}

std::string KQFloatToStrFW(double x, TFloatFormat Format, int32_t Precision, int32_t Digits) {
  const char libSep = KQGetDecimalSeparator();
  const std::string_view sep(&libSep, 1);
  const int precision = std::clamp(Precision, 1, 18);
  if (!std::isfinite(x)) return SpecialText(x);
  switch (Format) {
    case ffGeneral:
      return GeneralText(x, precision, std::clamp(Digits, 0, 4), sep);
    case ffExponent: {
      TDecimal d = Decompose(x, precision);
      std::string out;
      if (d.neg) out.push_back('-');
      const int e = d.digits.empty() ? 0 : d.exp - 1;
      out.push_back(DigitAt(d, 0));
      if (precision > 1) {
        out += sep;
        for (int i = 1; i < precision; ++i) out.push_back(DigitAt(d, i));
      }
      out.push_back('E');
      out.push_back(e < 0 ? '-' : '+');
      out += ExponentDigits(e, std::clamp(Digits, 0, 4));
      return out;
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      // One rounding: to Precision digits or Digits decimals, whichever is less. The grouped
      // forms are shown as the C library writes numbers in the user's locale, halves to even;
      // the fixed form keeps the run-time library's halves away from zero, as stored values
      // (DICOM tag texts read back as numbers) were written with it.
      TDecimal d = Exact(x);
      // printf's sign is the sign bit's, negative zero's too.
      if (Format != ffFixed) d.neg = std::signbit(x);
      const int decimals = std::clamp(Digits, 0, 18);
      RoundDigits(d, std::min(precision, d.exp + decimals),
                  Format == ffFixed ? THalf::Away : THalf::Even);
      // The grouped forms are for the user's eyes: their decimal mark is the
      // format locale's, never one that could read as its grouping mark.
      const std::string shown = Format == ffFixed ? std::string(sep) : KQFormatDecimalSeparator();
      if (d.exp > precision) return GeneralExponentText(d, shown, 0);
      return FixedText(d, decimals, shown, Format != ffFixed);
    }
  }
  return GeneralText(x, precision, 0, sep);
}

std::string KQFloatToStrDigits(int32_t Digits, bool Trim, double x) {
  if (!std::isfinite(x)) return SpecialText(x);
  const char libSep = KQGetDecimalSeparator();
  const std::string_view sep(&libSep, 1);
  const int decimals = std::clamp(Digits, 0, 18);
  TDecimal d = Exact(x);
  RoundDigits(d, d.exp + decimals);
  std::string s = FixedText(d, decimals, sep, false);
  if (Trim && s.find(sep) != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == libSep) s.pop_back();
  }
  return s;
}

void KQFloatToFraction(int32_t& Num, int32_t& Den, double x, double Tolerance) {
  if (std::isnan(x)) {
    Num = 0;
    Den = 1;
    return;
  }
  const int32_t s = x < 0 ? -1 : 1;
  const double v = std::fabs(x);
  if (v > 1e19) {
    Num = s * 999999999;
    Den = 1;
    return;
  }
  if (v == std::floor(v)) {
    // Whole numbers beyond 32 bits saturate rather than wrap.
    Num = s * static_cast<int32_t>(std::min(v, 2147483647.0));
    Den = 1;
    return;
  }
  if (v < 1e-19) {
    Num = s;
    Den = 999999999;
    return;
  }
  int64_t numerator = static_cast<int64_t>(std::trunc(v));
  int64_t den = 1;
  int64_t prevDen = 0;
  double d = v;
  // A double's continued fraction ends long before this many terms.
  for (int guard = 0; guard < 100; ++guard) {
    d = 1.0 / (d - std::trunc(d));
    const double nextDen = static_cast<double>(den) * std::trunc(d) + static_cast<double>(prevDen);
    const double nextNum = std::trunc(v * nextDen + 0.5);
    if (!(nextDen <= 2147483647.0) || !(nextNum <= 2147483647.0)) break;
    prevDen = den;
    den = static_cast<int64_t>(nextDen);
    numerator = static_cast<int64_t>(nextNum);
    if (std::fabs(v - static_cast<double>(numerator) / static_cast<double>(den)) < Tolerance ||
        d == std::trunc(d))
      break;
  }
  Num = s * static_cast<int32_t>(numerator);
  Den = static_cast<int32_t>(den);
}
