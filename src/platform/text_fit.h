#pragma once

// Dialog layouts were drawn for one face at one size. In another face, or
// with a longer translation, a caption can outgrow its control and run into
// its neighbour or out of its parent. KQFitToText makes a window's layout
// hold its texts, as a dialog laid out for large fonts would:
//  - every visible TStdControl grows to its TextNeed (a control anchored
//    right and not left grows to the left);
//  - visible siblings that overlap are moved apart: the later one (by left,
//    then top) moves right, or down when it lies mostly below the other;
//    what touches its far side moves along with it (an edit and its
//    up-down stay together), and controls that stood in one column line up
//    again; a caption (a label) keeps 4 pixels (at 8 points) between its
//    text and the control after it in its row;
//  - a control that ends up beyond its parent's client area (or on a group
//    box's frame) makes the parent grow (a tab sheet grows its page control; a top-level window
//    grows itself), or moves back in when it is anchored to that side.
// Aligned controls and pictures (backdrops) are left where they are. The
// sheets of a page control that have a tab (or are active) are fitted
// whether shown or not. Growing a form
// runs its resize handling; the fit then runs again until nothing moves
// (a few rounds at most).
//
// TForm::Show fits the form once OnActivate has run, before anything is
// painted. A caption changed, a control shown, or a form resized while its
// window shows asks for one more fit of the top-level window, run from the
// event loop (KQRequestFitToText).

#include <cstdint>

#include "platform/controls.h"

// The posted request of KQRequestFitToText; top-level windows answer it
// with KQFitToTextRequested.
constexpr uint32_t CM_FITTOTEXT = CM_BASE + 100;

void KQFitToText(TWinControl* Root);

// Posts a fit of Control's top-level window (once, however often asked
// before it runs). Nothing happens while that window is not showing.
void KQRequestFitToText(TControl* Control);
void KQFitToTextRequested(TWinControl* Root);
