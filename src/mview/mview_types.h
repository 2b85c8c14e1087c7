#pragma once

// Types of the thumbnail viewer shared by its parts and by the components
// that follow it (multi-image input/output, print dialogs).

#include <cstdint>
#include <functional>
#include <string>

#include "base/export.h"
#include "base/kq_set.h"
#include "core/defs.h"
#include "core/view_types.h"
#include "platform/graphics.h"
#include "platform/object.h"

class TBitmap;
class TKQBitmap;

// What the image store "ILIST" holds.
enum TKQStoreType : int { kqtNormal, kqtThumb, kqtFastThumb };

// What an image's picture shows.
enum TKQSourceType : int { kqstDefault, kqstFileIcon, kqstFolderIcon, kqstCustomImage };

enum TKQMDisplayMode : int { mdGrid, mdSingle };

// Whether an inserted image becomes the current one.
enum TKQMSelectMode : int { imsNever, imsAuto, imsAlways };

enum TKQMStyle : int { kqmsFlat, kqmsACD, kqmsFlatAndWide };

enum TKQMThumbnailOptionsExItem : int {
  kqtxShowIconForUnknownFormat,
  kqtxShowIconWhileLoading,
  kqtxEnableInternalIcons,
  kqtxStretchSmallImages,
  kqtxCenterThumbnailColumn,
  kqtxShowShadowForIcons,
  kqtxShowShadowForFolders,
};
using TKQMThumbnailOptionsEx = TKQSet<TKQMThumbnailOptionsExItem, 8>;

enum TKQMultiSelectionOption : int {
  kqmoRegion,
  kqmoSelectOnMouseUp,
  kqmoLeaveOneSelected,
  kqmoRegionOnShift,
  kqmoOptimizeForDragging,
  kqmoSelectOnRightClick,
};
using TKQMultiSelectionOptions = TKQSet<TKQMultiSelectionOption, 8>;

enum TKQMMouseInteractItem : int { mmiScroll, mmiSelect };
using TKQMMouseInteract = TKQSet<TKQMMouseInteractItem, 8>;
enum TKQMKeyInteractItem : int { mkiMoveSelected };
using TKQMKeyInteract = TKQSet<TKQMKeyInteractItem, 8>;

enum TKQPictrelMViewIconSize : int {
  kqicStandardSize,
  kqicDoubleSize,
  kqicStretchHD,
  kqicStretchAll,
};

enum TKQMTruncSide : int { kqmtsLeft, kqmtsRight };

enum TKQMCheckboxType : int { kqcbNone, kqcbShowOnHover, kqcbAlways };
enum TKQMCheckboxPos : int { kqcpTopLeft, kqcpTopRight, kqcpBottomLeft, kqcpBottomRight };

enum TKQAfterEvent : int { kqaeMouseDown, kqaeMouseUp, kqaeKeyDown, kqaeKeyUp, kqaePaint };

// Where the keyboard moves the current image.
enum TKQSeek : int {
  iskLeft,
  iskRight,
  iskUp,
  iskDown,
  iskFirst,
  iskLast,
  iskPagDown,
  iskPagUp,
  iskPrior,
  iskNext
};

// The box of image idx was clicked; bChecked is the state it gets.
using TKQCheckboxClickEvent = std::function<void(TObject* Sender, int32_t idx, bool& bChecked)>;

// Posted to the viewer while a selection is dragged beyond an edge: the
// mouse-move handling runs again at the cursor.
constexpr uint32_t KQ_WM_MOUSESCROLL = 8029;

// The automatic cell texts; each but kqdtNone and kqdtFilename stands for a
// placeholder that the painter expands.
enum TKQPictrelMViewDefaultText : int {
  kqdtNone,
  kqdtFilename,
  kqdtFilenameNoExt,
  kqdtFilePath,
  kqdtImageDimensions,
  kqdtImageDimAndSize,
  kqdtFileSize,
  kqdtFileCreateDate,
  kqdtFileCreateDateTime,
  kqdtFileCreateDateAndSize,
  kqdtFileEditDate,
  kqdtFileEditDateTime,
  kqdtFileEditDateAndSize,
  kqdtFileType,
};

// The last structural change of the image list, read by listeners of
// CallBitmapChangeEvents.
enum TKQMLastOp : int {
  kqloNone = 0,
  kqloInserted = 1,
  kqloRemoved = 2,
  kqloMoved = 3,
  kqloSwapped = 4,
  kqloGroupMoved = 5,
};

// The file name that stands for the computer's drives folder.
inline constexpr const char* KQF_DRIVES_FOLDER = "KQF_DRIVES_FOLDER";

// Keys of the built-in sorts.
enum TKQPictrelMViewSortBy : int {
  kqsbFilename,
  kqsbTopText,
  kqsbBottomText,
  kqsbInfoText,
  kqsbImageSize,
  kqsbFilenameWithoutPath,
  kqsbFileExtension,
  kqsbFileSize,
  kqsbCreateDate,
  kqsbEditDate,
  kqsbFileType,
  kqsbCustom,
  kqsbNone
};
// Below 0, 0 or above 0 as image Item1 orders before, with or after Item2.
using TKQPictrelMViewSortCompare = int32_t (*)(int32_t Item1, int32_t Item2);
using TKQPictrelMViewSortCompareEx = std::function<int32_t(int32_t Item1, int32_t Item2)>;

class TStream;
// Extra values a snapshot carries after its layout values.
using TKQProcessStreamEvent =
    std::function<void(TObject* Sender, TStream& Stream, uint8_t Version)>;

// A folder entry about to be added at idx; bAllow False skips it.
using TKQImageAddEvent = std::function<void(
    TObject* Sender, int32_t idx, const std::string& sFilename, bool bFolder, bool bHiddenFile,
    int64_t iFileSizeBytes, double CreateDate, double EditDate, bool& bAllow)>;
using TKQImageAtPosEvent = std::function<void(TObject* Sender, int32_t& idx, int32_t x, int32_t y)>;
using TKQCreateImageEvent = std::function<void(TObject* Sender, int32_t idx)>;
using TKQDestroyImageEvent = std::function<void(TObject* Sender, int32_t idx)>;
using TKQImageSelectEvent = std::function<void(TObject* Sender, int32_t idx)>;
using TKQSelectionChangingEvent = std::function<void(TObject* Sender, bool& bAllow)>;
using TKQAfterEventEvent = std::function<void(TObject* Sender, TKQAfterEvent Event)>;
using TKQImageIDRequestEvent =
    std::function<void(TObject* Sender, int32_t Index, int32_t ID, TBitmap*& Bitmap)>;
using TKQImageIDRequestExEvent =
    std::function<void(TObject* Sender, int32_t Index, int32_t ID, TKQBitmap*& Bitmap)>;
enum TKQMTextPos : int { kqmtpTop, kqmtpBottom, kqmtpInfo };
using TKQGetTextEvent =
    std::function<void(TObject* Sender, int32_t Index, TKQMTextPos Position, std::string& Text)>;
using TKQGetTextExEvent = std::function<void(
    TObject* Sender, int32_t Index, TKQMTextPos Position, std::string& Text, TFont* Font,
    TBrushStyle& BackgroundStyle, TColor& BackgroundColor, TKQMTruncSide& TruncSide)>;
using TKQMProgressEvent = std::function<void(TObject* Sender, int32_t per, int32_t idx)>;
// A frame about to be shown while playing; bShowFrame False skips it.
using TKQPlayFrameEvent =
    std::function<void(TObject* Sender, int32_t FrameIndex, bool& bShowFrame)>;
using TKQWrongImageEvent =
    std::function<void(TObject* Sender, TKQBitmap* OutBitmap, int32_t idx, bool& Handled)>;
