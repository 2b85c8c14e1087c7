#pragma once

// Start-up and shut-down of the processing unit: the process-wide state that
// the conversions rely on. Only the library start-up and shut-down call them.

// Builds the 1-bit expansion table. The 3 x 3 filter presets belong to the
// processing start-up too, but live with the filters a layer above: the
// library start-up builds them right after this and frees them right before
// KQProcFinalize. The private clipboard format joins here when its owner lands.
void KQProcInitialize();
void KQProcFinalize();
