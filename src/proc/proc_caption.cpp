// Undo captions: the placeholders of the operations' caption texts.

#include "proc/proc_caption.h"

#include "base/numeric.h"
#include "core/resource_limits.h"
#include "core/text_routines.h"

// The argument's kind counts before the letter: text comes back unchanged for any of them, and
// numbers convert between kinds. A float 2.75 gives "2" for d and, with a point as separator,
// "2.75" for f; an integer 3 gives "3.00" for f.
std::string TKQCaptionArg::Format(char Placeholder) const {
  switch (Placeholder) {
    case 'd':
      if (fKind == kInt) return std::to_string(fInt);
      if (fKind == kFloat) return std::to_string(Trunc(fFloat));
      return std::string(fText);
    case 'f':
      if (fKind == kText) return std::string(fText);
      return KQFloatToStrFW(fKind == kInt ? static_cast<double>(fInt) : fFloat, ffFixed, 15, 2);
    default:
      if (fKind == kText) return std::string(fText);
      if (fKind == kInt) return std::to_string(fInt);
      return KQFloatToStr(fFloat);
  }
}

namespace {

std::string FormatCaption(std::string_view Format, std::initializer_list<TKQCaptionArg> Args) {
  std::string out;
  out.reserve(Format.size() + 16);
  auto next = Args.begin();
  for (size_t i = 0; i < Format.size(); ++i) {
    const char c = Format[i];
    // A percent sign that ends the text has no letter after it and is copied like any other
    // character.
    if (c != '%' || i + 1 >= Format.size()) {
      out += c;
      continue;
    }
    const char p = Format[i + 1];
    if (p == '%') {
      out += '%';
      ++i;
    } else if ((p == 'd' || p == 's' || p == 'f') && next != Args.end()) {
      out += (next++)->Format(p);
      ++i;
    } else {
      // Only the percent sign is written here; the next turn copies the letter, so "%x" survives
      // whole and uses up no argument.
      out += c;
    }
  }
  return out;
}

}  // namespace

// Captions are made before an operation's protocol starts: out of memory
// here raises the operations' own exception too.
std::string KQFormatCaption(std::string_view Format, std::initializer_list<TKQCaptionArg> Args) {
  return KQRaiseOnOutOfMemory([&] { return FormatCaption(Format, Args); });
}
