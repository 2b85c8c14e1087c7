#pragma once

// Start-up and shut-down of the input/output unit: the LZW coder slots, the
// format registry and the unit's other process-wide state. Only the library
// start-up and shut-down call them.

void InitializeIOUnit();
void FinalizeIOUnit();
