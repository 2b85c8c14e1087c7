// TPictrelMView: filling the viewer from the file system, exchanging single
// images with files and streams, and emptying it.

#include "mview/pictrel_mview.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

void TPictrelMView::Clear() {
  DeSelect();
  AbortImageLoading();
  RemoveAllImages();
  {
    TLoaderLock lock(fThreadCS);
    fImageList = std::make_unique<TKQVirtualImageList>("ILIST", fImageCacheUseDisk);
    fImageList->SetMaxImagesInMemory(fImageCacheSize);
    fCacheList = std::make_unique<TKQVirtualImageList>("ICACHE", fImageCacheUseDisk);
  }
  fIconList->Clear();
  Update();
}
