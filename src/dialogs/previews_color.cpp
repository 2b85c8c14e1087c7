// Kept apart: the colour dialog's header and the forms' header both name the
// modal results.

#include "core/palette_dialogs.h"
#include "dialogs/previews_detail.h"

bool previews_detail::ExecuteColorDialog(TColor& Color) {
  return KQExecuteColorDialog(Color);
}
