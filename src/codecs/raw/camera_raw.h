#pragma once

// Camera raw files through the raw decoding library: the content test.

#include "platform/stream.h"

// True when the decoder identifies a camera in the file at the stream's
// position; the position is restored.
bool KQIdentifyCameraRaw(TStream& Stream);
