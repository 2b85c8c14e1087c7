#pragma once

// TKQCachedIconList: the last file-type icons a thumbnail viewer drew, keyed
// by extension, most recently used first. A change of the owner's soft
// shadow empties it (the cached full drawings carry the shadow).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/bitmap.h"
#include "platform/object.h"

class TPictrelMView;

enum TCachedIconType : int { citFullDraw, citIconOnly };

class KQ_API TKQCachedIcon : public TObject {
 public:
  TKQCachedIcon(TKQBitmap* aBmp, const std::string& sExt);
  bool MatchesExt(const std::string& sExt) const;
  TKQBitmap Bmp;
  std::string Ext;  // upper case
};

class KQ_API TKQCachedIconList : public TObject {
 public:
  // iMaxIconCount 0 or less: no limit.
  TKQCachedIconList(TPictrelMView* Owner, int32_t iMaxIconCount);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(fDataList.size()); }

  // "~FOLDER" for a folder, else the extension with its dot; "~I" or "~F"
  // is added to a key that is not empty.
  static std::string CacheKey(TCachedIconType aType, const std::string& sFilename, bool bIsFolder);

  // Folders, ".exe", ".lnk" and ".ico" files are never served. With
  // bWantCopy Dest (an existing bitmap) takes a copy; otherwise Dest points
  // at the cache's own bitmap.
  bool RetrieveFromCache(TCachedIconType aType, const std::string& sFilename, bool bIsFolder,
                         TKQBitmap*& Dest, bool bWantCopy);
  // Nothing for an empty key or an image narrower than 2 pixels; a present
  // key moves to the front and keeps its picture.
  void SaveToCache(TKQBitmap* Image, TCachedIconType aType, const std::string& sFilename,
                   bool bIsFolder);

 private:
  int32_t IndexOfKey(const std::string& Key);

  TPictrelMView* fOwner;
  int32_t fMaxIconCount;
  std::vector<std::unique_ptr<TKQCachedIcon>> fDataList;
  bool fOwnerSoftShadowEnabled = false;
  double fOwnerSoftShadowRadius = 0;
};
