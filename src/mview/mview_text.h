#pragma once

// Text routines of the thumbnail viewer: display names of paths and the
// placeholders of the automatic cell texts.

#include <string>

#include "mview/mview_types.h"

// The name without a final ".lnk" (any case) when the first ".LNK" ends it.
std::string KQStripLinkExtension(const std::string& Name);
// The name part of a path ("/" or ":" separated), the whole path when that
// is empty; KQF_DRIVES_FOLDER (any case) gives the computer folder's name.
std::string KQDisplayNameOfPath(const std::string& Path, bool StripLink);
// The placeholder the painter expands for an automatic text.
std::string KQDefaultTextPlaceholder(TKQPictrelMViewDefaultText Value);
