// Capability negotiation. Until the container readers and writers are in,
// reads give the cache's fallback values and nothing is sent.

#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"
#include "core/settings.h"

namespace {

void ApplyFallbacks(TKQTWSourceCaps& c, bool compatibility) {
  c.fXResolution->Clear();
  c.fYResolution->Clear();
  if (compatibility) return;
  c.fXScaling->Clear();
  c.fXScaling->Add(1);
  c.fYScaling->Clear();
  c.fYScaling->Add(1);
  c.fContrast->Clear();
  c.fBrightness->Clear();
  c.fThreshold->Clear();
  c.fRotation->Clear();
  c.fPixelType->Clear();
  c.fBitDepth->Clear();
  c.fGamma = 2.2;
  c.fPhysicalHeight = c.fPhysicalWidth = 0;
  c.fFeederEnabled = c.fAutoFeed = c.fAutoDeskew = c.fAutoBorderDetection = false;
  c.fAutoBright = c.fAutoRotate = false;
  c.fAutoDiscardBlankPages = -2;
  c.fFilter = kqtwUndefined;
  c.fHighlight = c.fShadow = -1;
  c.fAutoScan = c.fDeviceOnline = false;
  c.fAcceptedImages = -2;
  c.fFeederLoaded = c.fPaperDetectable = c.fDuplexEnabled = c.fDuplexSupported = false;
  c.fOrientation->Clear();
  c.fOrientation->Add(0);
  c.fStandardSize->Clear();
  c.fIndicators = true;
}

}  // namespace

bool KQTW_SetCapabilities(pgrec g) {
  KQTW_Log("KQTW_SetCapabilities");
  KQTW_Log("  KQTW_SetCapabilities : end");
  return true;
}

bool KQTW_GetSourceCaps(TKQTwainParams* TWParams, TKQTWSourceCaps& Caps, bool SetFirst,
                        HWND CallWnd, TKQTwainShared* TwainShared) {
  if (!TWParams || GlobalSettings().IsInsideTwain()) return false;
  GlobalSettings().SetIsInsideTwain(true);
  tgrec g;
  KQTW_InitConnection(&g);
  g.PTwainShared = TwainShared;
  g.callwnd = CallWnd;
  g.TWParams = TWParams;
  if (TWParams->CompatibilityMode()) TWParams->SetFileTransfer(true);
  g.TransferMode = TWParams->FileTransfer()       ? tmFile
                   : TWParams->BufferedTransfer() ? tmBuffered
                                                  : tmNative;
  KQTW_SetAppIdentity(&g);
  g.proxywnd = CreateProxyWindow(&g);
  bool release = GlobalSettings().ReleaseTwainResources();
  bool ok =
      KQTW_LoadSourceManager(&g) && KQTW_OpenSourceManager(&g, g.proxywnd) && KQTW_OpenSource(&g);
  if (ok) {
    if (SetFirst) KQTW_SetCapabilities(&g);
    ApplyFallbacks(Caps, TWParams->CompatibilityMode());
    KQTW_CloseSource(&g);
  }
  if (g.nState == 3) KQTW_CloseSourceManager(&g, g.proxywnd);
  if (g.nState == 2) KQTW_UnloadSourceManager(&g, release);
  DestroyProxyWindow(g.proxywnd, &g, release);
  GlobalSettings().SetIsInsideTwain(false);
  return ok;
}
