#pragma once

// The vector viewer as the picture dialogs' single-image preview: installed
// into the dialogs' viewer makers by the library's start-up.

void KQInstallVectPreviewMaker();
void KQRemoveVectPreviewMaker();
