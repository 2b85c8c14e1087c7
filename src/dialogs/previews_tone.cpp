// Colour and tone pages of the previews dialog.

#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"

using namespace previews_detail;

void TfPreviews::CreateTonePages() {}
void TfPreviews::LoadTonePage(int) {}
void TfPreviews::SaveTonePage(int) {}
void TfPreviews::ToneOperation(TPictrelView*, bool) {}
