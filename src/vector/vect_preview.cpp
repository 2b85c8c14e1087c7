/*
 * Fills two callbacks in the dialogs' viewer makers, one creating a vector viewer and one emptying
 * it, and sets both back to null on removal.
 */
#include "vector/vect_preview.h"

#include "vector/pictrel_vect.h"
#include "view/preview_viewers.h"

void KQInstallVectPreviewMaker() {
  TKQPreviewViewerMakers& makers = KQPreviewViewerMakers();
  makers.MakeSingle = [](TComponent* Owner) -> TPictrelView* { return new TPictrelVect(Owner); };
  makers.RemoveAllObjects = [](TPictrelView* View) {
    // Views of another class are left untouched.
    if (auto* vect = dynamic_cast<TPictrelVect*>(View)) vect->RemoveAllObjects();
  };
}

void KQRemoveVectPreviewMaker() {
  TKQPreviewViewerMakers& makers = KQPreviewViewerMakers();
  makers.MakeSingle = nullptr;
  makers.RemoveAllObjects = nullptr;
}
