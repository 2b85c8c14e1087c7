/*
 * Creates, fills and frees the single settings object and passes a language change on to the
 * application's components. Construction takes the system version, screen and metric figures once,
 * so later changes to the system do not show up by themselves. gInstance is the state that
 * creation and destruction share.
 */
#include "core/settings.h"

#include "core/word_table.h"
#include "platform/application.h"
#include "platform/component.h"
#include "platform/current_application.h"
#include "platform/system.h"
#include "platform/user_language.h"

namespace {

TKQPictrelGlobalSettings* gInstance = nullptr;

// Walks the ownership tree depth first, each component before those it owns. One without the
// interface is skipped, but its children are still visited.
void BroadcastLanguage(TComponent* c) {
  if (auto* l = dynamic_cast<IKQLanguageUpdate*>(c)) l->UpdateLanguage();
  for (int i = 0; i < c->ComponentCount(); ++i) BroadcastLanguage(c->Components(i));
}

}  // namespace

// Matches exact versions only: platform 2 with 6.1 gives kqosWin7, while 10.0 falls through to
// kqosUnknown.
TKQOpSys KQOpSysFromVersion(bool Ok, uint32_t PlatformId, uint32_t Major, uint32_t Minor) {
  if (!Ok) return kqosUnknown;
  if (PlatformId == 1 && Major == 4) {
    if (Minor == 0) return kqosWin95;
    if (Minor == 10) return kqosWin98;
    if (Minor == 90) return kqosWinME;
    return kqosUnknown;
  }
  if (PlatformId == 2) {
    if (Major == 4 && Minor == 0) return kqosWinNT4;
    if (Major == 5 && Minor == 0) return kqosWin2000;
    if (Major == 5 && Minor == 1) return kqosWinXP;
    if (Major == 5 && Minor == 2) return kqosWin2003;
    if (Major == 6 && Minor == 0) return kqosWinVista;
    if (Major == 6 && Minor == 1) return kqosWin7;
    if (Major == 6 && Minor == 2) return kqosWin8;
  }
  return kqosUnknown;
}

TKQPictrelGlobalSettings::TKQPictrelGlobalSettings()
    : fWordTransitionParams(std::make_unique<TKQWordTransitionParams>()),
      fGridPen(std::make_unique<TPen>()) {
  uint32_t platformId = 0, major = 0, minor = 0;
  const bool ok = KQGetOSVersion(platformId, major, minor);
  fOpSys = KQOpSysFromVersion(ok, platformId, major, minor);
  // Relies on the enum order, with the three platform 1 systems first. kqosUnknown is last, so a
  // failed version query counts as Unicode.
  fUnicodeOS = fOpSys > kqosWinME;

  const TKQScreenInfo screen = KQGetScreenInfo();
  fSystemColors = screen.BitsPerPixel;
  fSystemDPIX = screen.DpiX;
  fSystemDPIY = screen.DpiY;

  fIsRemoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;
  fMMX = KQProcessorHasMMX();
  fEdgeX = GetSystemMetrics(SM_CXEDGE);
  fEdgeY = GetSystemMetrics(SM_CYEDGE);
  fBorderX = GetSystemMetrics(SM_CXBORDER);
  fBorderY = GetSystemMetrics(SM_CYBORDER);
  fVScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
  fHScrollHeight = GetSystemMetrics(SM_CYHSCROLL);

  MemoShortCuts[kqsLEFTALIGN] = scCtrl | 'L';
  MemoShortCuts[kqsCENTERALIGN] = scCtrl | 'E';
  MemoShortCuts[kqsRIGHTALIGN] = scCtrl | 'R';
  MemoShortCuts[kqsJUSTIFIED] = scCtrl | 'J';
  MemoShortCuts[kqsCOPY] = scCtrl | 'C';
  MemoShortCuts[kqsCUT] = scCtrl | 'X';
  MemoShortCuts[kqsPASTE] = scCtrl | 'V';
  MemoShortCuts[kqsFONTSELECT] = scCtrl | 'F';
  MemoShortCuts[kqsBOLD] = scCtrl | 'B';
  MemoShortCuts[kqsITALIC] = scCtrl | 'I';
  MemoShortCuts[kqsUNDERLINE] = scCtrl | 'U';
  MemoShortCuts[kqsBACKCOLORSELECT] = scCtrl | 'G';

  MeasureUnits = {"pixels",  "inches",     "km",   "mt",    "cm",   "mm",
                  "microns", "nanometers", "feet", "yards", "miles"};
}

TKQPictrelGlobalSettings::~TKQPictrelGlobalSettings() {
  // An instance constructed apart from GlobalSettings() must not clear the pointer to the shared
  // one.
  if (gInstance == this) gInstance = nullptr;
}

void TKQPictrelGlobalSettings::DestroySingletonInstance() {
  TKQPictrelGlobalSettings* s = gInstance;
  // Cleared before the delete, so a GlobalSettings() call during destruction cannot return the
  // dying object. References obtained earlier end with it.
  gInstance = nullptr;
  delete s;
}

void TKQPictrelGlobalSettings::SetMsgLanguage(TMsgLanguage v) {
  // Stored before the broadcast, so an UpdateLanguage that reads MsgLanguage() gets the new value.
  fMsgLanguage = v;
  // Formats and the windowing system's own words follow the same language.
  KQSetProgramLanguage(KQLanguageCode(v));
  // Without an application the language is still stored, but no component is told.
  if (TApplication* app = KQCurrentApplication()) BroadcastLanguage(app);
}

TKQPictrelGlobalSettings& GlobalSettings() {
  if (gInstance == nullptr) gInstance = new TKQPictrelGlobalSettings();
  return *gInstance;
}
