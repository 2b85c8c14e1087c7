#pragma once

// The interface of libkq_qt.so, the module that holds the windowing system
// (Qt). The library binds it the first time a window, a dialog or another
// service of the windowing system is needed while an application exists
// (platform/gui_host.cpp), so that a program that never shows one maps
// neither Qt nor the display and font libraries under it. Virtual functions
// with plain arguments only: the module reaches nothing of the library by
// name, and the library reaches it through the one entry below.

#include <cstddef>
#include <cstdint>

#include "platform/event_loop.h"
#include "platform/imaging_component.h"

class TKQQtWindows;
class TKQQtDialogs;
class TKQQtPrinting;
class TKQQtPainting;
class TKQQtDesktop;
class TKQQtImaging;

// Pixels the module made, in a layout the component format names; the
// memory is the module's until ReleaseFrame.
struct TKQQtDecodedFrame {
  uint32_t Frames;
  uint32_t Width, Height;
  double DpiX, DpiY;
  TKQPixelFormatGUID Format;
  const uint32_t* Palette;  // 0xAARRGGBB
  uint32_t PaletteCount;
  const uint8_t* Pixels;
  size_t BytesPerLine;
  void* Owner;
};

class TKQQtModule {
 public:
  // Makes the widgets application with Argc and Argv (which must outlive it) unless one
  // exists; false when one exists that is no widgets application.
  virtual bool StartApplication(int* Argc, char** Argv) = 0;
  // Whether a widgets application exists (the program's own or the one made here).
  virtual bool WidgetsApplication() = 0;
  // A driver of Qt's loop over Services; the caller owns it.
  virtual platform_loop::TLoopDriver* NewLoop(platform_loop::TLoopServices& Services) = 0;
  // Waits for Qt's pooled threads, then ends the application StartApplication made.
  virtual void EndApplication() = 0;

  // The screens, while a windowing application exists: up to Max of them into Out as left,
  // top, right and bottom (four values each), the primary screen first; how many there are.
  virtual int Screens(int32_t* Out, int Max) = 0;
  // The primary screen's depth in bits and its logical dots per inch; false without one.
  virtual bool PrimaryScreen(int* Depth, double* DpiX, double* DpiY) = 0;
  // The primary screen's turn from its natural orientation in degrees (0..359), read on the
  // application's thread only; -1 when it cannot be read.
  virtual int PrimaryRotation() = 0;
  // The desktop's bell.
  virtual void Beep() = 0;
  // Whether the font database lists the family (case ignored).
  virtual bool HasFontFamily(const char* Family) = 0;
  // Registers the font file with the application (an id, or -1); removes one registered.
  virtual int AddFont(const char* Path) = 0;
  virtual void RemoveFont(int Id) = 0;

  // Waits for the threads of Qt's global pool (smooth scaling, painting) and ends them, idle
  // ones too, so that none is left when the program ends.
  virtual void EndPooledThreads() = 0;

  // Qt's own words (dialog buttons and labels, the scroll bars' and edit boxes' menus) in the
  // language of that code ("de", "pt_BR"; empty: the environment's as Qt reads it), from Qt's
  // translations; a language they lack takes its nearest one (Norwegian Bokmål Nynorsk's), else
  // stays English. QLocale's default is left alone. Needs the application; the same code again
  // changes nothing.
  virtual void UseLanguage(const char* Code) = 0;

  // Frees what GrabScreen made.
  virtual void ReleaseFrame(TKQQtDecodedFrame* Frame) = 0;

  // The screen's pixels in the rectangle at X, Y (screen coordinates) as red, green, blue
  // bytes (Format RGB24; release with ReleaseFrame), while a windowing application exists.
  virtual bool GrabScreen(int32_t X, int32_t Y, int32_t Width, int32_t Height,
                          TKQQtDecodedFrame* Out) = 0;

  // The module's parts (qt_<part>.h). Painting, imaging and the desktop's services need no
  // application; the others only work while StartApplication's application exists.
  virtual TKQQtWindows* Windows() = 0;
  virtual TKQQtDialogs* Dialogs() = 0;
  virtual TKQQtPrinting* Printing() = 0;
  virtual TKQQtPainting* Painting() = 0;
  virtual TKQQtDesktop* Desktop() = 0;
  virtual TKQQtImaging* Imaging() = 0;

  // Whether a platform plugin for the windowing platform Name ("xcb", "wayland", "offscreen")
  // is installed where the application will look for it; asked before the application is made,
  // which ends the process when its platform has none.
  virtual bool PlatformInstalled(const char* Name) = 0;

 protected:
  ~TKQQtModule() = default;
};

extern "C" {
// The module's one object.
TKQQtModule* KQModuleQtHost();
}
