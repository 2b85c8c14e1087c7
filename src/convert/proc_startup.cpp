#include "convert/proc_startup.h"

#include "convert/bilevel.h"

void KQProcInitialize() {
  // The bit expansion table is built on its first use.
}

void KQProcFinalize() {
  // The expansion table lives as long as the process; nothing to free yet.
}
