#pragma once

// The thumbnail viewer as the picture dialogs' multi-frame preview: installed
// into the dialogs' viewer makers by the library's start-up.

void KQInstallFramePreviewMaker();
void KQRemoveFramePreviewMaker();
