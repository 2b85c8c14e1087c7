// Image transfers. Until the transfer routines are in, an announced
// transfer is refused: every pending transfer is aborted.

#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"

void KQTW_XferReady(pgrec g) {
  KQTW_Log("KQTW_XferReady");
  KQTW_AbortAllPendingXfers(g);
  KQTW_Log("  KQTW_XferReady : end");
}

void KQTW_XferReadyMulti(pgrec g) {
  KQTW_Log("KQTW_XferReadyMulti");
  KQTW_AbortAllPendingXfers(g);
  KQTW_Log("  KQTW_XferReadyMulti : end");
}
