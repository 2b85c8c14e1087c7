#pragma once

// Hints: the short help text that appears when the mouse rests on a control.
//
// The control under the mouse, or the nearest of its parents with a hint,
// gives the text (its Hint up to a '|'); it shows when that control's
// ShowHint holds and the mouse has rested on it for the hint pause,
// measured on the tick count (input.h), so tests drive it by freezing the
// tick count. The Qt host shows it as a tooltip; the in-memory host only
// records it. Moving onto another control, leaving, any press and any key
// cancel it. User-interface thread only.

#include <string>

class TControl;

// Milliseconds the mouse must rest before a hint shows; 500 by default.
int KQHintPause();
void KQSetHintPause(int Milliseconds);

// The hint now shown: its text and control; empty and null when none.
bool KQHintShowing();
const std::string& KQHintText();
TControl* KQHintControl();
// Hides the hint and forgets the control waiting for one.
void KQCancelHint();

// The text a hint shows for a Hint property: the part before the first '|'.
std::string KQShortHint(const std::string& Hint);
