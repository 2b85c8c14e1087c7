#pragma once

// The fonts the screen offers (fontconfig's families, through Qt), and the
// dialog face.

#include <string>

// Whether a family of that name (case ignored) is installed; false without
// a user-interface application.
bool KQScreenHasFont(const std::string& Family);

// Whether text can be drawn and measured now: fonts come from the windowing
// system, which needs an application (TApplication) and the windowing
// module. Without them canvases raise KQRaiseNoText's error.
bool KQTextAvailable();
// Whether text is not available because the application's windowing system
// cannot be had: no display to show on, no windowing module, or an
// application of the windowing system's own that has no windows.
bool KQTextHasNoDisplay();
// Whether text is not available only because this is another thread than the
// main one and the windowing system, which only the main thread starts, has
// not started yet (an application exists, its windows are not refused).
bool KQTextWaitsForMainThread();
// Raises the fixed error of text that cannot be drawn now (what showing a form raises when
// KQTextHasNoDisplay, std::runtime_error kKQTextNeedsMainThread when
// KQTextWaitsForMainThread, else kKQTextNeedsApplication; the last two of
// platform/canvas.h): what every text path of a canvas raises without fonts.
[[noreturn]] void KQRaiseNoText();
// KQRaiseNoText unless KQTextAvailable: for callers that refuse before any work.
void KQRequireText();

// Dialog layouts were drawn for 8-point Tahoma. Debian ships a face of that
// name with its metrics among the Windows compatibility fonts, which
// fontconfig does not list; the application registers it with Qt at start-up
// (when installed). Without it fontconfig substitutes another face and the
// controls size themselves to their text in that face. Registered answers
// whether the face is in use now; tests switch it off and on to see both.
void KQRegisterDialogFaces(bool Registered);
bool KQDialogFacesRegistered();
