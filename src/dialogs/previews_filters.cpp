// Filter and effect pages of the previews dialog.

#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"

using namespace previews_detail;

void TfPreviews::CreateFilterPages() {}
void TfPreviews::LoadFilterPage(int) {}
void TfPreviews::SaveFilterPage(int) {}
void TfPreviews::FilterOperation(TPictrelView*, bool) {}
