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

}  // namespace kqqt
