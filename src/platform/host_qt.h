#pragma once

// The Qt host: each window is a widget; the surface is copied to it when
// Qt paints, the scroll bars are Qt scroll bars, and Qt's input becomes the
// control's messages. For tests that drive the widgets with Qt's own tools.

class QWidget;
class TWinControl;

// The widget that shows the control's window; null when the window has no Qt widget.
QWidget* KQQtWidget(TWinControl* Control);
// The widget of one of its scroll bars (SB_HORZ, SB_VERT), or null.
QWidget* KQQtScrollBar(TWinControl* Control, int Bar);
