#pragma once

// Start-up and shut-down of the processing unit: the process-wide state that
// the conversions rely on. Only the library start-up and shut-down call them.

// Builds the 1-bit expansion table. The filter presets and the private
// clipboard format join here when their owners land.
void KQProcInitialize();
void KQProcFinalize();
