#include "convert/proc_startup.h"

#include "convert/bilevel.h"

void KQProcInitialize() {
  KQBuildBitExpandTable();
}

void KQProcFinalize() {
  // The expansion table lives as long as the process; nothing to free yet.
}
