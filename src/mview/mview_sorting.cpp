// TPictrelMView: sorting and moving images. Every structural change is
// published as the last operation, so that the multi-image component keeps
// its parameter list in the same order.

#include <algorithm>

#include "core/byte_routines.h"
#include "core/text_routines.h"
#include "mview/pictrel_mview.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

namespace {
// Keeps the sign of a fraction that a cast to int would drop: two dates 0.25 apart compare as 1,
// not 0.
int32_t Sign(double d) {
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}
// Reduces the result to -1, 0 or 1, so CompareByKey can negate it for a descending sort without
// overflow.
int32_t CompareStrings(const std::string& a, const std::string& b, bool CaseSensitive) {
  const int c = CaseSensitive ? a.compare(b) : KQLowerCaseA(a).compare(KQLowerCaseA(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

// Must run while fSelectedItem still holds the old index, hence before a move changes it. Clearing
// the pointer makes a second call do nothing.
void TPictrelMView::ReleaseSelectedBitmap() {
  if (fSelectedItem >= 0 && fSelectedBitmap) {
    ReleaseBitmap(fSelectedBitmap, true);
    fSelectedBitmap = nullptr;
  }
}

// Map takes an old index and returns the new one. Callers hold fThreadCS across both the record
// change and this call, so a loader taking the lock never sees new positions with old indices; the
// mutex is recursive, so locking again here is fine.
void TPictrelMView::RemapLoads(const std::function<int32_t(int32_t)>& Map) {
  TLoaderLock lock(fThreadCS);
  for (int32_t& i : fThreadRequests) i = Map(i);
  for (int32_t& i : fLookAheadList) i = Map(i);
  for (auto& e : fThreadPoolIO)
    if (e->Tag >= 0) e->Tag = Map(e->Tag);
  for (int32_t& i : fVisibleSnapshot) i = Map(i);
  // Mapping can break the ascending order, so it is restored: swapping 2 and 5 turns 2, 3, 4 into
  // 5, 3, 4, then 3, 4, 5.
  std::sort(fVisibleSnapshot.begin(), fVisibleSnapshot.end());
}

// Both indices must be in range. Each swap is announced on its own, so a listener can repeat the
// same exchange on its list before the next one.
void TPictrelMView::SwapImages(int32_t i, int32_t j) {
  {
    TLoaderLock lock(fThreadCS);
    std::swap(fImageInfo[size_t(i)], fImageInfo[size_t(j)]);
    RemapLoads([i, j](int32_t k) { return k == i ? j : k == j ? i : k; });
  }
  StoreLastOp(kqloSwapped, i, j);
  CallBitmapChangeEvents();
}

// Compare receives current positions, not fixed identities, since the records move while the sort
// runs. An empty list returns before playback or selection is touched.
void TPictrelMView::SortWith(const TKQPictrelMViewSortCompareEx& Compare) {
  if (ImageCount() == 0) return;
  SetPlaying(false);
  const int32_t current = fSelectedItem;
  DeselectAll();
  {
    // A finishing load cannot write into a record while records change places.
    TLoaderLock lock(fThreadCS);
    // The lock is held for the whole sort, so the change events raised by SwapImages run under it,
    // on this thread.
    KQQuickSort(ImageCount(), Compare, [this](int32_t i, int32_t j) { SwapImages(i, j); });
  }
  // The selection returns to the same position, which may now hold a different image.
  SelectInternal(current);
  UpdateEx(false, false);
}

void TPictrelMView::Sort(TKQPictrelMViewSortCompare Compare) {
  if (!Compare) return;
  SortWith([Compare](int32_t a, int32_t b) { return Compare(a, b); });
  // Recorded for ProbeLastSort. The callback alone decides the order, so the direction is simply
  // ascending.
  fSortBy = kqsbCustom;
  fSortAscending = true;
}

void TPictrelMView::Sort(const TKQPictrelMViewSortCompareEx& Compare) {
  if (!Compare) return;
  SortWith(Compare);
  fSortBy = kqsbCustom;
  fSortAscending = true;
}

// Sorts by a built-in key. kqsbNone and kqsbCustom move nothing and only update the values
// ProbeLastSort reports.
void TPictrelMView::Sort(TKQPictrelMViewSortBy OrderBy, bool Ascending, bool CaseSensitive) {
  if (OrderBy == kqsbFileType) {
    fSortTypeNames.clear();
    for (int32_t i = 0; i < ImageCount(); ++i) {
      const std::string name = ImageFileTypeName(i);
      auto it = std::find(fSortTypeNames.begin(), fSortTypeNames.end(), name);
      // Type names are gathered once, so comparisons need no further lookup: types A, B, A get the
      // indices 0, 1, 0 into a two-entry list.
      if (it == fSortTypeNames.end()) it = fSortTypeNames.insert(fSortTypeNames.end(), name);
      fImageInfo[size_t(i)]->FileTypeIndex = static_cast<int32_t>(it - fSortTypeNames.begin());
    }
  }
  // These must be set before SortWith, because CompareByKey reads the key, direction and case rule
  // from them.
  fSortBy = OrderBy;
  fSortAscending = Ascending;
  fSortCaseSensitive = CaseSensitive;
  if (OrderBy != kqsbNone && OrderBy != kqsbCustom)
    SortWith([this](int32_t a, int32_t b) { return CompareByKey(a, b); });
  // FileTypeIndex has a meaning only while this list is filled, that is, during the sort above.
  fSortTypeNames.clear();
}

void TPictrelMView::ProbeLastSort(TKQPictrelMViewSortBy& OrderBy, bool& Ascending,
                                  bool& CaseSensitive) const {
  OrderBy = fSortBy;
  Ascending = fSortAscending;
  CaseSensitive = fSortCaseSensitive;
}

// Folders come before files, and the drives folder before other folders; names decide only within
// the same group.
int32_t TPictrelMView::CompareByFileName(const std::string& NameA, bool FolderA,
                                         const std::string& NameB, bool FolderB,
                                         bool CaseSensitive) {
  if (FolderA != FolderB) return FolderA ? -1 : 1;
  if (FolderA) {
    const bool da = KQLowerCaseA(NameA) == "kqf_drives_folder";
    const bool db = KQLowerCaseA(NameB) == "kqf_drives_folder";
    if (da != db) return da ? -1 : 1;
  }
  return CompareStrings(NameA, NameB, CaseSensitive);
}

// Folder icons are grouped apart from files for each key. Two folders compare by name for the keys
// listed below, while text and date keys compare them like files.
int32_t TPictrelMView::CompareByKey(int32_t Item1, int32_t Item2) {
  const TKQImageInfo &a = *fImageInfo[size_t(Item1)], &b = *fImageInfo[size_t(Item2)];
  const bool cs = fSortCaseSensitive;
  const bool fa = a.SourceType == kqstFolderIcon, fb = b.SourceType == kqstFolderIcon;
  auto names = [&] { return CompareStrings(a.Filename, b.Filename, cs); };
  int32_t r = 0;
  const TKQPictrelMViewSortBy key = fSortBy;
  if (key == kqsbFilename) {
    r = CompareByFileName(a.Filename, fa, b.Filename, fb, cs);
  } else if (fa != fb) {
    r = fa ? -1 : 1;
  } else if (fa && (key == kqsbFilename || key == kqsbImageSize || key == kqsbFilenameWithoutPath ||
                    key == kqsbFileExtension || key == kqsbFileSize || key == kqsbFileType)) {
    const bool da = KQLowerCaseA(a.Filename) == "kqf_drives_folder";
    const bool db = KQLowerCaseA(b.Filename) == "kqf_drives_folder";
    r = da ? -1 : db ? 1 : names();
  } else {
    switch (key) {
      case kqsbFilename:
        r = names();
        break;
      case kqsbTopText:
        r = CompareStrings(ExpandTextMacro(a.TopText, Item1), ExpandTextMacro(b.TopText, Item2),
                           cs);
        break;
      case kqsbBottomText:
        r = CompareStrings(ExpandTextMacro(a.BottomText, Item1),
                           ExpandTextMacro(b.BottomText, Item2), cs);
        break;
      case kqsbInfoText:
        r = CompareStrings(ExpandTextMacro(a.InfoText, Item1), ExpandTextMacro(b.InfoText, Item2),
                           cs);
        break;
      case kqsbImageSize:
        // The product is formed in 64 bits: 50000 x 50000 is 2500000000, beyond a 32-bit int.
        r = Sign(double(int64_t(ImageOriginalWidth(Item1)) * ImageOriginalHeight(Item1)) -
                 double(int64_t(ImageOriginalWidth(Item2)) * ImageOriginalHeight(Item2)));
        break;
      case kqsbFilenameWithoutPath:
        r = CompareStrings(KQExtractFileNameW(a.Filename), KQExtractFileNameW(b.Filename), cs);
        break;
      case kqsbFileExtension:
        r = CompareStrings(KQExtractFileExt(a.Filename, true), KQExtractFileExt(b.Filename, true),
                           false);
        break;
      case kqsbFileSize: {
        const int64_t x = ImageFileSize(Item1), y = ImageFileSize(Item2);
        r = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case kqsbCreateDate:
        r = Sign(ImageCreateDate(Item1) - ImageCreateDate(Item2));
        break;
      case kqsbEditDate:
        r = Sign(ImageEditDate(Item1) - ImageEditDate(Item2));
        break;
      case kqsbFileType:
        r = CompareStrings(fSortTypeNames.at(size_t(a.FileTypeIndex)),
                           fSortTypeNames.at(size_t(b.FileTypeIndex)), false);
        break;
      default:
        break;
    }
    // These keys often tie, so the name decides. Other keys leave a tie at 0, and the order of
    // such images is up to KQQuickSort.
    if (r == 0 && (key == kqsbImageSize || key == kqsbFileExtension || key == kqsbFileSize ||
                   key == kqsbCreateDate || key == kqsbEditDate || key == kqsbFileType))
      r = names();
  }
  // The whole result is negated, folder grouping included, so a descending sort puts folders last.
  return fSortAscending ? r : -r;
}

// Moves one image so that it ends at destination; a value past the end means the last place.
void TPictrelMView::MoveImage(int32_t idx, int32_t destination) {
  const int32_t count = ImageCount();
  if (idx < 0 || idx >= count || destination < 0 || destination == idx) return;
  SetPlaying(false);
  const int32_t current = fSelectedItem;
  const int32_t to = std::min(destination, count - 1);
  // Gives the new index of an old one, as if idx were taken out and put back. Moving 1 to 3 turns
  // 1, 2, 3, 4 into 3, 1, 2, 4.
  auto map = [idx, destination, to](int32_t a) {
    if (a == idx) return to;
    if (a > idx) --a;
    if (a >= destination) ++a;
    return a;
  };
  std::vector<int32_t> selection;
  for (int32_t a : fMultiSelectedImages) selection.push_back(map(a));
  ReleaseSelectedBitmap();
  {
    TLoaderLock lock(fThreadCS);
    std::unique_ptr<TKQImageInfo> rec = std::move(fImageInfo[size_t(idx)]);
    fImageInfo.erase(fImageInfo.begin() + idx);
    // The list is one shorter after the erase, so to, at most count - 1, is still a valid insert
    // position.
    fImageInfo.insert(fImageInfo.begin() + to, std::move(rec));
    // Loads follow their images: every index between the two places shifts by one.
    RemapLoads([idx, to](int32_t k) {
      if (k == idx) return to;
      if (idx < to && k > idx && k <= to) return k - 1;
      if (to < idx && k >= to && k < idx) return k + 1;
      return k;
    });
  }
  StoreLastOp(kqloMoved, idx, destination);
  CallBitmapChangeEvents();
  if (!selection.empty()) {
    fMultiSelectedImages = selection;
    fSelectedItem = selection.front();
  } else {
    DeselectAll();
    SelectInternal(current);
  }
  UpdateEx(false, false);
}

// Moves the selected images as a block in front of beforeImage, in the order of
// fMultiSelectedImages; beforeImage equal to the count appends them.
void TPictrelMView::MoveSelectedImagesTo(int32_t beforeImage, bool bUseDisplayOrder) {
  const int32_t count = ImageCount();
  if (beforeImage < 0 || beforeImage > count) return;
  SetPlaying(false);
  if (bUseDisplayOrder) MultiSelectSortList();
  // A lone selected image is treated as a group of one, and the list is emptied again at the end.
  const bool added = fMultiSelectedImages.empty() && fSelectedItem >= 0;
  if (added) fMultiSelectedImages.push_back(fSelectedItem);
  if (fMultiSelectedImages.empty()) return;
  StoreLastOp(kqloGroupMoved, fSelectedItem, beforeImage);
  // Listeners get the group in its old positions, so it is copied before the indices are remapped
  // below.
  fLastImGroup = fMultiSelectedImages;
  ReleaseSelectedBitmap();
  std::vector<int32_t> newIndex(static_cast<size_t>(count));
  {
    TLoaderLock lock(fThreadCS);
    // Placeholders keep the old positions until every member is in place.
    std::vector<TKQImageInfo*> before;
    for (auto& r : fImageInfo) before.push_back(r.get());
    std::vector<std::unique_ptr<TKQImageInfo>> list = std::move(fImageInfo);
    int32_t at = beforeImage;
    for (int32_t g : fMultiSelectedImages) {
      if (g < 0 || g >= count) continue;
      // Inserts shift positions, so a member is found by its pointer. With A B C D E, moving 1 and
      // 3 before 4 gives A _ C _ B D E, and removing the gaps leaves A C B D E.
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const auto& r) { return r.get() == before[size_t(g)]; });
      if (it == list.end()) continue;
      std::unique_ptr<TKQImageInfo> rec = std::move(*it);
      list.insert(list.begin() + std::clamp(at, 0, static_cast<int32_t>(list.size())),
                  std::move(rec));
      ++at;
    }
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    fImageInfo = std::move(list);
    // Inverts the new order into a table from old index to new, comparing each pair of positions,
    // so the cost grows with the square of the count.
    for (int32_t k = 0; k < count; ++k)
      for (int32_t o = 0; o < count; ++o)
        if (fImageInfo[size_t(k)].get() == before[size_t(o)]) newIndex[size_t(o)] = k;
    RemapLoads([&](int32_t k) { return k >= 0 && k < count ? newIndex[size_t(k)] : k; });
  }
  for (int32_t& g : fMultiSelectedImages)
    if (g >= 0 && g < count) g = newIndex[size_t(g)];
  CallBitmapChangeEvents();
  fSelectedItem = fMultiSelectedImages.front();
  if (added) fMultiSelectedImages.clear();
  UpdateEx(false, false);
}
