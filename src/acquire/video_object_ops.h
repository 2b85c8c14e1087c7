#pragma once

// Hands the input/output component the operations through which it creates
// and drives its video graph and media reader (io/video_object_ops.h).
// Called by the library start-up.
void KQInstallVideoObjectOps();
