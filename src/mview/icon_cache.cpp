/*
 * Keeps drawn file-type icons in a list so that a viewer can reuse a picture instead of drawing it
 * again. Saving and retrieving both turn the file name into a key, look it up through IndexOfKey
 * and put the entry at the front of the vector. The back therefore holds the least recently used
 * icon, and that is the one the limit removes. A lookup first compares the owner's soft shadow
 * with the remembered values, and a difference empties the list and counts as a miss.
 */
#include "mview/icon_cache.h"

#include <algorithm>

#include "core/text_routines.h"
#include "mview/pictrel_mview.h"

// The list passes a whole cache key as sExt, so Ext for a full drawing of "a.jpg" is ".JPG~F".
TKQCachedIcon::TKQCachedIcon(TKQBitmap* aBmp, const std::string& sExt) : Ext(KQUpperCaseA(sExt)) {
  Bmp.Assign(aBmp);
}

bool TKQCachedIcon::MatchesExt(const std::string& sExt) const {
  return KQUpperCaseA(sExt) == Ext;
}

TKQCachedIconList::TKQCachedIconList(TPictrelMView* Owner, int32_t iMaxIconCount)
    : fOwner(Owner), fMaxIconCount(iMaxIconCount) {
  if (fOwner) {
    fOwnerSoftShadowEnabled = fOwner->SoftShadow().Enabled;
    fOwnerSoftShadowRadius = fOwner->SoftShadow().Radius;
  }
}

void TKQCachedIconList::Clear() {
  fDataList.clear();
}

std::string TKQCachedIconList::CacheKey(TCachedIconType aType, const std::string& sFilename,
                                        bool bIsFolder) {
  // The extension with its dot, as the file name gives it (case kept: keys
  // compare in upper case).
  std::string key;
  if (bIsFolder) {
    key = "~FOLDER";
  } else {
    // A dot counts only behind the last slash: "/a.b/readme" gives an empty key, which is neither
    // saved nor looked up.
    const size_t slash = sFilename.find_last_of('/');
    const size_t dot = sFilename.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      key = sFilename.substr(dot);
  }
  if (!key.empty()) key += aType == citIconOnly ? "~I" : "~F";
  return key;
}

int32_t TKQCachedIconList::IndexOfKey(const std::string& Key) {
  if (fOwner && (fOwner->SoftShadow().Enabled != fOwnerSoftShadowEnabled ||
                 fOwner->SoftShadow().Radius != fOwnerSoftShadowRadius)) {
    fOwnerSoftShadowEnabled = fOwner->SoftShadow().Enabled;
    fOwnerSoftShadowRadius = fOwner->SoftShadow().Radius;
    Clear();
    return -1;
  }
  for (size_t i = 0; i < fDataList.size(); ++i)
    if (fDataList[i]->MatchesExt(Key)) return static_cast<int32_t>(i);
  return -1;
}

bool TKQCachedIconList::RetrieveFromCache(TCachedIconType aType, const std::string& sFilename,
                                          bool bIsFolder, TKQBitmap*& Dest, bool bWantCopy) {
  // Their icons differ from file to file.
  if (bIsFolder || KQFileExtInList(sFilename, "*.exe;*.lnk;*.ico;")) return false;
  const std::string key = CacheKey(aType, sFilename, bIsFolder);
  if (key.empty()) return false;
  const int32_t i = IndexOfKey(key);
  if (i < 0) return false;
  // Only the unique_ptr moves, so the icon keeps its address. A pointer handed out through Dest
  // stays good after the reordering, until the entry is dropped by the limit or by Clear.
  auto entry = std::move(fDataList[size_t(i)]);
  fDataList.erase(fDataList.begin() + i);
  if (bWantCopy) {
    if (Dest) Dest->Assign(&entry->Bmp);
  } else {
    Dest = &entry->Bmp;
  }
  fDataList.insert(fDataList.begin(), std::move(entry));
  return true;
}

void TKQCachedIconList::SaveToCache(TKQBitmap* Image, TCachedIconType aType,
                                    const std::string& sFilename, bool bIsFolder) {
  const std::string key = CacheKey(aType, sFilename, bIsFolder);
  if (key.empty() || !Image || Image->Width() < 2) return;
  const int32_t i = IndexOfKey(key);
  if (i < 0) {
    fDataList.insert(fDataList.begin(), std::make_unique<TKQCachedIcon>(Image, key));
  } else {
    auto entry = std::move(fDataList[size_t(i)]);
    fDataList.erase(fDataList.begin() + i);
    fDataList.insert(fDataList.begin(), std::move(entry));
  }
  // A call adds at most one entry, so removing one restores the limit. The new icon is at the
  // front and survives even with a limit of 1.
  if (fMaxIconCount > 0 && Count() > fMaxIconCount) fDataList.pop_back();
}
