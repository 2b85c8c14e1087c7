#pragma once

// Hands the input/output components the operations on their acquisition
// objects (io/acquire_objects.h), links an owner's objects into its front
// when the front asks, and tells the scanner parameters which owners keep
// many images. Called by the library start-up.
void KQInstallAcquireObjectOps();
