#pragma once

// Undo captions of the processing operations: a caption text with %d, %s
// and %f placeholders filled in order. %f writes two decimals with the
// library's decimal separator ("Contrast 1.50", or "Contrast 1,50" where the
// separator is a comma); %% writes a percent sign. A placeholder without an
// argument is kept as written, a surplus argument is ignored.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class TKQCaptionArg {
 public:
  TKQCaptionArg(int32_t v) : fKind(kInt), fInt(v) {}
  TKQCaptionArg(int64_t v) : fKind(kInt), fInt(v) {}
  TKQCaptionArg(double v) : fKind(kFloat), fFloat(v) {}
  TKQCaptionArg(std::string_view v) : fKind(kText), fText(v) {}
  TKQCaptionArg(const char* v) : fKind(kText), fText(v) {}
  TKQCaptionArg(const std::string& v) : fKind(kText), fText(v) {}

  // The argument as the placeholder letter asks (d, s or f).
  std::string Format(char Placeholder) const;

 private:
  enum TKind { kInt, kFloat, kText } fKind;
  int64_t fInt = 0;
  double fFloat = 0;
  std::string_view fText;
};

std::string KQFormatCaption(std::string_view Format,
                            std::initializer_list<TKQCaptionArg> Args = {});
