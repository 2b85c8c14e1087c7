#pragma once

// The video graph and media reader objects the input/output component
// creates on first use. Both classes sit above this layer; the library
// start-up hands over these operations. Without them the component has no
// video objects (DShowParams and MediaFoundationSourceReader answer nil).

#include <cstdint>

#include "platform/graphics.h"
#include "platform/messages.h"

class TCanvas;
class TKQDirectShow;
class TKQMediaFoundationSourceReader;

struct TKQVideoObjectOps {
  TKQDirectShow* (*CreateDShow)() = nullptr;
  void (*FreeDShow)(TKQDirectShow* Graph) = nullptr;
  HWND (*DShowNotifyWindow)(TKQDirectShow* Graph) = nullptr;
  // Frame and event notifications as messages to the window.
  void (*SetDShowNotifyWindow)(TKQDirectShow* Graph, HWND Window, int32_t NewFrameMessage,
                               int32_t EventMessage) = nullptr;
  // The graph runs and renders its video into a window.
  bool (*DShowRendersVideo)(TKQDirectShow* Graph) = nullptr;
  void (*GetVideoRenderNativeSize)(TKQDirectShow* Graph, int32_t& Width, int32_t& Height) = nullptr;
  void (*SetVideoRenderRect)(TKQDirectShow* Graph, const TRect& Src, const TRect& Dst) = nullptr;
  void (*RepaintVideo)(TKQDirectShow* Graph, HWND Window, TCanvas* DC) = nullptr;

  TKQMediaFoundationSourceReader* (*CreateMediaReader)() = nullptr;
  void (*FreeMediaReader)(TKQMediaFoundationSourceReader* Reader) = nullptr;
  // Adds a receiver that posts Message to Window (wParam the notify kind,
  // lParam the reader).
  void (*PushMediaReaderWindowReceiver)(TKQMediaFoundationSourceReader* Reader, HWND Window,
                                        uint32_t Message) = nullptr;
  void (*ClearMediaReaderReceivers)(TKQMediaFoundationSourceReader* Reader) = nullptr;
};

void KQSetVideoObjectOps(const TKQVideoObjectOps& Ops);
const TKQVideoObjectOps& KQVideoObjectOps();
