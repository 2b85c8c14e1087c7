#pragma once

// Hands the input/output components the operations on their acquisition
// objects (io/acquire_objects.h), links an owner's objects into its front
// when the front asks, tells the scanner parameters which owners keep many
// images, and gives the scanner services their dialogs (the source form as
// their device list, the scanner form). Called by the library start-up.
void KQInstallAcquireObjectOps();
