#pragma once

// Inside libkq_qt.so only: what its parts share (they may pass Qt's types
// among themselves; the library sees none of them).

class QWidget;
class TKQQtWindows;
class TKQQtDialogs;
class TKQQtPrinting;
class TKQQtPainting;
class TKQQtDesktop;
class TKQQtImaging;
class TKQQtWindow;

namespace kqqt {

// Each part's one object (qt_<part>.cpp).
TKQQtWindows& Windows();
TKQQtDialogs& Dialogs();
TKQQtPrinting& Printing();
TKQQtPainting& Painting();
TKQQtDesktop& Desktop();
TKQQtImaging& Imaging();

// qt_windows.cpp: the widget that shows a window the module made (null for null).
QWidget* WidgetOf(TKQQtWindow* Window);
// qt_module.cpp: while one lives, QLocale's default is the language the module's translations
// speak, for what Qt writes in the default locale's language (the file lists' type names); the
// default before comes back when the last one ends.
class TLanguageDefault {
 public:
  TLanguageDefault();
  ~TLanguageDefault();
  TLanguageDefault(const TLanguageDefault&) = delete;
  TLanguageDefault& operator=(const TLanguageDefault&) = delete;
};

}  // namespace kqqt
