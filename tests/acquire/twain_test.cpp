/*
 * Drives the TWAIN acquisition engine end to end without a real scanner dialog, by registering
 * scripted sources whose user interface answers at once, and checks what the engine returns, which
 * triplets reach the source and what it writes to its trace log. The fixture points SANE at a
 * scratch configuration and resets the process-wide state that tests share: registered sources,
 * pending messages, the library name and the "inside TWAIN" flag. A usual test registers sources,
 * builds a TKQTwainParams, runs an engine routine on its TwainShared, then inspects the source's
 * call list or the log. The log tests run the scanner log and the print log through one table, so
 * both must meet the same rules on clock, pipes and standard output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <ctime>
#include <fstream>
#include <functional>
#include <vector>
#include <regex>
#include <sstream>

#include "acquire/acquire_object_ops.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"
#include "acquire/twain_params.h"
#include "acquire_fixtures.h"
#include "core/print_log.h"
#include "core/settings.h"
#include "platform/component.h"
#include "platform/input.h"
#include "platform/sane_binding.h"
#include "platform/time_now.h"
#include "platform/twain/source_manager.h"
#include "sane_config.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"

namespace {

// A source whose dialog does what the test says, and which remembers the
// triplets and private settings it received.
class ScriptedSource final : public TKQTwainSource {
 public:
  // The default action closes the dialog without scanning, which suits tests that only need the
  // source to be listed or opened.
  explicit ScriptedSource(std::string name, TKQTwainUIAction action = kqtuiCancel)
      : name_(std::move(name)), action_(action) {}
  TW_IDENTITY Identity() override {
    TW_IDENTITY id{};
    KQTwainSetStr32(id.Manufacturer, "Scripted");
    KQTwainSetStr32(id.ProductName, name_);
    return id;
  }
  bool Open() override {
    calls.push_back("open");
    return true;
  }
  void Close() override { calls.push_back("close"); }
  // Notes the triplets of interest before handing the request to ControlEntry, so the call list
  // keeps the order in which the engine sent them even if a request is refused. Requests other
  // than custom data and user interface pass through unrecorded.
  TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                  TW_UINT16& CC) override {
    if (DAT == DAT_CUSTOMDSDATA && MSG == MSG_SET) calls.push_back("settings");
    if (DAT == DAT_USERINTERFACE) calls.push_back(MSG == MSG_DISABLEDS ? "disable" : "enable");
    TW_UINT16 rc = ControlEntry(DAT, MSG, pData, CC);
    // Read only after ControlEntry has run, because customData_ is filled by that call and would
    // still hold the old settings before it.
    if (DAT == DAT_CUSTOMDSDATA && MSG == MSG_SET) received = customData_;
    return rc;
  }
  // Stands in for the user: it returns at once after posting the one message that matches the
  // scripted action. With kqtuiOK the private settings are put in place before the notification,
  // so they are ready by the time the engine reacts to MSG_CLOSEDSOK.
  void RunUI() override {
    if (action_ == kqtuiOK) customData_ = "private-settings";
    Notify(action_ == kqtuiScan ? MSG_XFERREADY
           : action_ == kqtuiOK ? MSG_CLOSEDSOK
                                : MSG_CLOSEDSREQ);
    if (action_ == kqtuiScan) pending_ = 1;
  }
  std::vector<std::string> calls;
  std::string received;

 private:
  std::string name_;
  TKQTwainUIAction action_;
};

// The two trace logs: how a test names each, starts it, writes a line to
// it, and the header its start writes first ("" for none).
struct TTraceLog {
  const char* Name;
  std::function<void(const std::string&)> Open;
  std::function<void(const std::string&)> Line;
  const char* Header;
};
// The table is built on the first call and lives until the program ends, so callers may keep
// references to it and its entries. Wrapping both logs in the same two functions lets one test
// body cover them.
const std::vector<TTraceLog>& TraceLogs() {
  static const std::vector<TTraceLog> logs = {
      {"scanner log", [](const std::string& n) { KQTW_SetLogFile(n); },
       [](const std::string& t) { KQTW_Log(t); }, "Twain log. Core version"},
      {"print log", [](const std::string& n) { SetPrintLogFile(n); },
       [](const std::string& t) { WritePrintLog(t); }, ""},
  };
  return logs;
}

using kqtest::Entries;
using kqtest::ReadLog;

class TwainTest : public ::testing::Test {
 protected:
  // Puts the shared globals into a known state, since an earlier test in the same process may have
  // changed them. The stream is a temporary that closes at the end of its statement, so dll.conf
  // is complete on disk before SANE can be asked to read it.
  void SetUp() override {
    std::ofstream(config_ / "dll.conf") << kKQTestSaneBackends;
    setenv("SANE_CONFIG_DIR", config_.Dir().c_str(), 1);
    KQSaneSetLibraryName("libsane.so.1");
    KQTwainClearRegisteredSources();
    KQTwainClearMessages();
    GlobalSettings().SetIsInsideTwain(false);
    GlobalSettings().SetReleaseTwainResources(false);
  }
  // Undoes what the helpers and tests switch. The log is closed first, while the scratch directory
  // that may hold it still exists, because members such as dir_ are destroyed only after TearDown
  // returns.
  void TearDown() override {
    KQTW_SetLogFile("");
    KQTwainClearRegisteredSources();
    KQTwainSetScannersListed(true);
    KQSaneSetLibraryName("libsane.so.1");
    GlobalSettings().SetReleaseTwainResources(false);
    GlobalSettings().SetIsInsideTwain(false);
  }
  // Only scripted sources.
  void WithoutScanners() { KQTwainSetScannersListed(false); }
  // Names a library that cannot be loaded, so the source manager is unavailable for the rest of
  // the test. TearDown puts the usual name back.
  void WithoutManager() { KQSaneSetLibraryName("libkq-no-such-scanner-library.so.1"); }

  kqtest::TScratchDir config_{"kqsane"};
  kqtest::TScratchDir dir_{"kqtwain"};
  kqtest::THookScope ui_{KQTwainSetUIHook, nullptr};
  kqtest::THookScope select_{KQTwainSetSelectHook, nullptr};
};

// Compares the list with what scanimage prints for the same configuration directory, so the
// expected names come from SANE itself and not from a fixed list. Scanners come first, then
// scripted sources in the order they were registered.
TEST_F(TwainTest, SourceListFollowsTheScannerListThenScriptedSources) {
  KQ_REQUIRE_PEERS("scanimage");
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  std::string listing =
      kqtest::CaptureText("SANE_CONFIG_DIR='" + config_.Dir() + "' scanimage -f '%d|%m%n'");
  std::vector<std::string> expected;
  // Each output line is device, bar, model, as the format '%d|%m%n' asks. Group 1 is therefore the
  // device and group 2 the model, and they are passed on in swapped order:
  // "test:0|frontend-tester" becomes "frontend-tester (test:0)".
  std::regex line(R"(([^|\n]*)\|([^\n]*))");
  for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it)
    expected.push_back(KQTwainSaneProductName((*it)[2], (*it)[1]));
  ASSERT_FALSE(expected.empty()) << listing;
  KQTwainRegisterSource(std::make_shared<ScriptedSource>("Scripted A"));
  // A source with an empty product name must be left out of the list, so nothing is added to the
  // expected names for it.
  KQTwainRegisterSource(std::make_shared<ScriptedSource>(""));
  KQTwainRegisterSource(std::make_shared<ScriptedSource>("Scripted B"));
  expected.push_back("Scripted A");
  expected.push_back("Scripted B");

  TKQTwainParams p(nullptr);
  ASSERT_EQ(p.SourceCount(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(p.GetSourceName(static_cast<int32_t>(i)), expected[i]);
  // An index just below or just past the list gives an empty name and no failure.
  EXPECT_EQ(p.GetSourceName(-1), "");
  EXPECT_EQ(p.GetSourceName(static_cast<int32_t>(expected.size())), "");
  EXPECT_EQ(p.GetDefaultSource(), 0);
}

// A TWAIN product name holds 32 characters, so a long model is shortened while the device in
// brackets is kept whole, as it is what tells two equal models apart. Here " (net:host:1)" takes
// 13 characters, which leaves 19 for the model.
TEST_F(TwainTest, SaneProductNamesStayUniqueWithin32Characters) {
  EXPECT_EQ(KQTwainSaneProductName("frontend-tester", "test:0"), "frontend-tester (test:0)");
  std::string longName =
      KQTwainSaneProductName("A very long scanner model name indeed", "net:host:1");
  EXPECT_EQ(longName.size(), 32u);
  EXPECT_EQ(longName.substr(longName.size() - 13), " (net:host:1)");
}

TEST_F(TwainTest, DefaultSourceOfEmptyListIsMinusOne) {
  WithoutManager();
  TKQTwainParams p(nullptr);
  EXPECT_EQ(p.GetDefaultSource(), -1);
  EXPECT_EQ(p.SourceCount(), 0);
}

// Pins the complete trace of one cancelled modal run, including the two-space indent of result
// lines. Adding, dropping or reordering a log call in the engine's path breaks this comparison, so
// the expected list has to change with it.
TEST_F(TwainTest, ModalAcquisitionClosedWithoutScanningWalksDownAndTraces) {
  WithoutScanners();
  auto src = std::make_shared<ScriptedSource>("Scripted", kqtuiCancel);
  KQTwainRegisterSource(src);
  // The list must exist before the guarded call: inside it cannot be filled.
  TKQTwainParams p(nullptr);
  ASSERT_EQ(p.SourceCount(), 1);
  // Reads the capabilities ahead of time, which opens the source. The recorded calls are cleared
  // afterwards and the log is started only then, so both show nothing but the acquisition.
  p.GetFromScanner();
  src->calls.clear();
  std::string log = dir_ / "twain.log";
  p.SetLogFile(log);
  EXPECT_FALSE(
      KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr));
  EXPECT_FALSE(GlobalSettings().IsInsideTwain());
  EXPECT_EQ(src->calls, (std::vector<std::string>{"open", "enable", "disable", "close"}));
  std::vector<std::string> expected = {
      "Twain log. Core version 6.0.1 4 5 2015",
      "KQTW_Acquire",
      "CreateProxyWindow",
      "  CreateProxyWindow : already created",
      "KQTW_LoadSourceManager",
      "KQTW_OpenSourceManager",
      "  KQTW_OpenSourceManager : Ok",
      "KQTW_OpenSource",
      "  KQTW_OpenSource : Ok",
      "KQTW_SetCapabilities",
  };
  // The scripted source knows no capability: every read fails, so each set
  // sends nothing.
  auto get = [&](const char* id) {
    expected.insert(expected.end(),
                    {std::string("GetCapability : $") + id,
                     "KQTW_DS : Capability not supported by Source.", "  GetCapability : FAILED!"});
  };
  // Builds the block of lines for one capability routine: its name, the three lines of the failed
  // read nested in it, then its own failure line.
  auto routine = [&](const std::string& name, const char* id, const char* failed) {
    expected.push_back(name);
    get(id);
    expected.push_back("  " + std::string(failed) + " : FAILED!");
  };
  // Adds the announcement of a set to the block of its setter, six lines in all. For
  // ICAP_PIXELTYPE these are "  KQTW_SetCapabilities : ICAP_PIXELTYPE",
  // "SetIntegerAsUINT16Capability", "GetCapability : $0101", the not supported line, "
  // GetCapability : FAILED!" and "  SetIntegerAsUINT16Capability : FAILED!".
  auto sent = [&](const char* cap, const char* setter, const char* id) {
    expected.push_back(std::string("  KQTW_SetCapabilities : ") + cap);
    routine(setter, id, setter);
  };
  sent("ICAP_PIXELTYPE", "SetIntegerAsUINT16Capability", "0101");
  routine("GetUINT16asInteger", "0102", "GetUINT16asInteger");  // the units
  sent("ICAP_PIXELFLAVOR", "SetOneUINT16Capability", "111F");
  get("111F");  // the flavour read back
  sent("ICAP_COMPRESSION", "SetOneUINT16Capability", "0100");
  routine("GetUINT16asInteger", "1120", "GetUINT16asInteger");  // planar or chunky
  expected.push_back("  KQTW_SetCapabilities : CAP_FEEDERENABLED");
  routine("SetOnBoolCapability", "1002", "SetOnBoolCapability");
  expected.push_back("  KQTW_SetCapabilities : CAP_AUTOSCAN");
  routine("SetOnBoolCapability", "1010", "SetOnBoolCapability");
  expected.push_back("  KQTW_SetCapabilities : CAP_INDICATORS");
  routine("SetOnBoolCapability", "100B", "SetOnBoolCapability");
  // The proxy window handle is read after the run and still equals the logged one, because SetUp
  // turned the release of TWAIN resources off and the window is kept. The message hook already
  // disables the source on MSG_CLOSEDSREQ ($0102), so the later KQTW_DisableSource has no "Ok"
  // line: there is nothing left to disable.
  expected.insert(expected.end(), {
                                      "  KQTW_SetCapabilities : end",
                                      "KQTW_EnableSource",
                                      "  KQTW_EnableSource : ShowUI=-1 hParent=" +
                                          std::to_string(p.TwainShared.hproxy) + " ModalUI=-1",
                                      "  KQTW_EnableSource : Ok",
                                      "KQTW_ModalEventLoop",
                                      "KQTW_ModalEventLoop : event.msg=$" +
                                          [] {
                                            char b[8];
                                            std::snprintf(b, sizeof b, "%04X", KQ_WM_TWAINNOTIFY);
                                            return std::string(b);
                                          }(),
                                      "KQTW_MessageHook",
                                      "KQTW_MessageHook : state>=5",
                                      "KQTW_MessageHook : event.msg=$0102",
                                      "KQTW_DisableSource",
                                      "  KQTW_DisableSource : Ok",
                                      "KQTW_EmptyMessageQueue",
                                      "  KQTW_EmptyMessageQueue : end",
                                      "  KQTW_MessageHook : processed MSG_CLOSEDSREQ",
                                      "KQTW_MessageHook : end",
                                      "KQTW_ModalEventLoop : end",
                                      "KQTW_DisableSource",
                                      "KQTW_EmptyMessageQueue",
                                      "  KQTW_EmptyMessageQueue : end",
                                      "KQTW_CloseSource",
                                      "  KQTW_CloseSource : Ok",
                                      "KQTW_CloseSourceManager",
                                      "KQTW_EmptyMessageQueue",
                                      "  KQTW_EmptyMessageQueue : end",
                                      "  KQTW_CloseSourceManager : Ok",
                                      "KQTW_UnloadSourceManager",
                                      "  KQTW_UnloadSourceManager not Unloaded, for future uses",
                                      "DestroyProxyWindow",
                                      "  DestroyProxyWindow : not destroyed, for future uses",
                                      "  KQTW_Acquire : end",
                                  });
  EXPECT_EQ(Entries(log), expected);
}

// Closing a settings-only dialog with OK counts as success and stores the source's private data in
// the parameters. The next ordinary run must hand that data back right after opening the source,
// before its dialog is enabled.
TEST_F(TwainTest, SettingsOnlyOkKeepsTheSourceSettingsAndSendsThemBack) {
  WithoutScanners();
  auto src = std::make_shared<ScriptedSource>("Scripted", kqtuiOK);
  KQTwainRegisterSource(src);
  TKQTwainParams p(nullptr);
  ASSERT_EQ(p.SourceCount(), 1);
  p.SetShowSettingsOnly(true);
  EXPECT_TRUE(
      KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr));
  TMemoryStream* s = p.SourceSettings();
  // "private-settings" is 16 bytes long, and the stream holds exactly these, with no terminator.
  // That is why the string below is built with an explicit length.
  ASSERT_EQ(s->Size(), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->Memory()), 16), "private-settings");
  // Both records are emptied so that the checks below can only be met by the second run.
  src->calls.clear();
  src->received.clear();
  p.SetShowSettingsOnly(false);
  KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr);
  ASSERT_GE(src->calls.size(), 2u);
  EXPECT_EQ(src->calls[0], "open");
  EXPECT_EQ(src->calls[1], "settings");
  EXPECT_EQ(src->received, "private-settings");
}

// A source that announces a transfer but delivers no image must give the same result as a
// cancelled dialog. Sources are cleared in each round so that the new one is the only candidate.
TEST_F(TwainTest, ScanWithoutTransfersEndsFalseAndCancelledSourceToo) {
  WithoutScanners();
  for (TKQTwainUIAction a : {kqtuiScan, kqtuiCancel}) {
    KQTwainClearRegisteredSources();
    KQTwainRegisterSource(std::make_shared<ScriptedSource>("Scripted", a));
    TKQTwainParams p(nullptr);
    EXPECT_FALSE(
        KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr))
        << a;
  }
}

// Sets the "inside TWAIN" flag by hand to imitate a running call, then checks that each listed
// routine returns false and leaves its arguments, the windows, the shared handles and the log
// untouched.
TEST_F(TwainTest, EveryPublicRoutineRefusesWhileAnotherRuns) {
  WithoutScanners();
  KQTwainRegisterSource(std::make_shared<ScriptedSource>("Scripted", kqtuiOK));
  TKQTwainParams p(nullptr);
  // Has to come before the flag is set, as it needs the engine itself. The log size, window count
  // and shared handles are taken after it, so they describe the state just before the refused
  // calls.
  p.GetFromScanner();
  std::string log = dir_ / "twain.log";
  p.SetLogFile(log);
  size_t logLines = ReadLog(log).size();
  int windows = KQTwainWindowCount();
  TKQTwainShared before = p.TwainShared;
  GlobalSettings().SetIsInsideTwain(true);
  std::vector<std::unique_ptr<TW_IDENTITY>> list;
  list.push_back(std::make_unique<TW_IDENTITY>());
  std::string name = "unchanged";
  std::string def = "unchanged";
  struct Case {
    const char* routine;
    std::function<bool()> call;
  } cases[] = {
      {"KQTW_Acquire",
       [&] {
         return KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr,
                             nullptr);
       }},
      {"KQTW_SelectImageSource", [&] { return KQTW_SelectImageSource(name, &p.TwainShared, 0); }},
      {"KQTW_GetSourceList", [&] { return KQTW_GetSourceList(list, &p.TwainShared, 0); }},
      {"KQTW_GetDefaultSourceName",
       [&] {
         // This routine returns no result, so refusal is judged by its output: def starts as
         // "unchanged" and must come back empty for the case to yield false.
         KQTW_GetDefaultSourceName(&p.TwainShared, 0, def);
         return !def.empty();
       }},
      {"KQTW_GetSourceCaps",
       [&] { return KQTW_GetSourceCaps(&p, p.Capabilities(), false, 0, &p.TwainShared); }},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.routine;
    // A refused call must not lower the flag, since it belongs to the call that is still running.
    EXPECT_TRUE(GlobalSettings().IsInsideTwain()) << c.routine;
  }
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(KQTwainWindowCount(), windows);
  EXPECT_EQ(p.TwainShared.hproxy, before.hproxy);
  EXPECT_EQ(p.TwainShared.hDSMLib, before.hDSMLib);
  EXPECT_EQ(ReadLog(log).size(), logLines);
}

// With resources set to be released, a failed routine has to destroy the proxy window it made, so
// the window count returns to its starting value and hproxy to 0.
TEST_F(TwainTest, WithoutManagerEverythingFailsAndNoWindowStays) {
  WithoutManager();
  GlobalSettings().SetReleaseTwainResources(true);
  int windows = KQTwainWindowCount();
  TKQTwainParams p(nullptr);
  EXPECT_FALSE(
      KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr));
  std::vector<std::unique_ptr<TW_IDENTITY>> list;
  EXPECT_FALSE(KQTW_GetSourceList(list, &p.TwainShared, 0));
  std::string name;
  EXPECT_FALSE(KQTW_SelectImageSource(name, &p.TwainShared, 0));
  // The modeless selection is tried as well as the modal one. The setting is global and TearDown
  // does not touch it, so it is switched back here.
  GlobalSettings().SetModelessSelectTwainSource(true);
  EXPECT_FALSE(KQTW_SelectImageSource(name, &p.TwainShared, 0));
  GlobalSettings().SetModelessSelectTwainSource(false);
  // Starts non-empty to show that the routine clears the name when there is no manager.
  std::string def = "x";
  KQTW_GetDefaultSourceName(&p.TwainShared, 0, def);
  EXPECT_EQ(def, "");
  EXPECT_EQ(KQTwainWindowCount(), windows);
  EXPECT_EQ(p.TwainShared.hproxy, 0u);
}

// The hook's return value is the index of the chosen source: 1 picks "Second". A result of -1
// means cancelled, and the routine then returns false but still fills in the default source's
// name, here "First".
TEST_F(TwainTest, UserSelectionGoesThroughTheHook) {
  WithoutScanners();
  KQTwainRegisterSource(std::make_shared<ScriptedSource>("First"));
  KQTwainRegisterSource(std::make_shared<ScriptedSource>("Second"));
  TKQTwainParams p(nullptr);
  std::string name;
  kqtest::THookScope select(KQTwainSetSelectHook, [](int) { return 1; });
  EXPECT_TRUE(KQTW_SelectImageSource(name, &p.TwainShared, 0));
  EXPECT_EQ(name, "Second");
  // Scopes end in reverse order of declaration, so this hook is undone before the one above, and
  // both before the fixture's own select_.
  kqtest::THookScope select2(KQTwainSetSelectHook, [](int) { return -1; });
  EXPECT_FALSE(KQTW_SelectImageSource(name, &p.TwainShared, 0));
  EXPECT_EQ(name, "First");
}

// The sources have indexes 0 to 4 in the order listed. An exact match ignores case and outer
// blanks; failing that, the source sharing the longest start wins. "Alpha Scanner Pro X" shares 17
// characters with source 1 but 10 with source 0, and "Alpha" shares 5 with sources 0, 1 and 3, so
// 0 is taken.
TEST_F(TwainTest, SelectSourceByNameMatchesExactThenLongestStart) {
  WithoutScanners();
  for (const char* n : {"Alpha Scan", "Alpha Scanner Pro", "Beta", "Alphabet", "  beta two "})
    KQTwainRegisterSource(std::make_shared<ScriptedSource>(n));
  struct Case {
    const char* name;
    bool found;
    int32_t index;
  } cases[] = {
      {"beta", true, 2},                 // exact, ignoring case
      {"BETA TWO", true, 4},             // exact after trimming
      {"Alpha Scanner Pro X", true, 1},  // longest shared start
      {"Alpha", true, 0},                // a tie keeps the earlier source
      {"Alphabetical", true, 3},
      {"Gamma", false, -1},
      {"", false, -1},  // an empty name never matches
  };
  for (const Case& c : cases) {
    TKQTwainParams p(nullptr);
    // Preset to a valid index so that a failed search can be seen to leave the selection as it
    // was.
    p.SetSelectedSource(4);
    EXPECT_EQ(p.SelectSourceByName(c.name), c.found) << c.name;
    EXPECT_EQ(p.SelectedSource(), c.found ? c.index : 4) << c.name;
  }
  TKQTwainParams p(nullptr);
  // The plain index lookup takes exact matches only, ignoring case: "Alpha" is merely the start of
  // several names and gives -1.
  EXPECT_EQ(p.SourceNameToIndex("ALPHABET"), 3);
  EXPECT_EQ(p.SourceNameToIndex("Alpha"), -1);
}

TEST_F(TwainTest, IdentityTextsAreCutTo32Characters) {
  WithoutScanners();
  TKQTwainParams p(nullptr);
  std::string longText(40, 'x');
  p.SetAppManufacturer(longText);
  p.SetAppProductName(longText + "y");
  EXPECT_EQ(p.AppManufacturer(), std::string(32, 'x'));
  EXPECT_EQ(p.AppProductName(), std::string(32, 'x'));
  // The connection record is initialised before the parameters are attached, and the identity is
  // filled in last because it is taken from those parameters.
  tgrec g;
  KQTW_InitConnection(&g);
  g.TWParams = &p;
  KQTW_SetAppIdentity(&g);
  EXPECT_EQ(KQTwainStr32(g.AppId.Manufacturer), std::string(32, 'x'));
  // Index 32 is the first position after the 32 kept characters, so the text must end there even
  // at full length.
  EXPECT_EQ(g.AppId.Manufacturer[32], 0);
  EXPECT_EQ(KQTwainStr32(g.AppId.Version.Info), "n/a");
}

// Assign has to copy the lists and not share them: adding 7 to a's list afterwards leaves b with
// its single entry. The copied values do not make b's capabilities count as valid.
TEST_F(TwainTest, AssignLeavesIndependentListsAndDefaultsFollowTheOwner) {
  WithoutScanners();
  TKQTwainParams a(nullptr), b(nullptr);
  a.Capabilities().fStandardSize->Add(5);
  a.SetFeederEnabled(true);
  a.SetAppProductName("Scanner app");
  a.SourceSettings()->Write("abc", 3);
  b.Assign(&a);
  EXPECT_EQ(b.Capabilities().fStandardSize->Count(), 1);
  a.Capabilities().fStandardSize->Add(7);
  EXPECT_EQ(b.Capabilities().fStandardSize->Count(), 1);
  EXPECT_TRUE(b.Capabilities().fFeederEnabled);
  EXPECT_EQ(b.AppProductName(), "Scanner app");
  EXPECT_EQ(b.SourceSettings()->Size(), 3);
  EXPECT_FALSE(b.CapabilitiesValid());

  TComponent multi(nullptr), single(nullptr);
  // Replaces a global test with one that holds a reference to the local multi, so the library's
  // own test must be installed again before this function ends. An owner that passes the test gets
  // feeder, auto feed and duplex on by default; another owner gets them off.
  KQSetTwainMultiImageOwnerTest([&](TComponent* o) { return o == &multi; });
  for (auto [owner, on] : {std::pair{&multi, true}, std::pair{&single, false}}) {
    TKQTwainParams p(owner);
    p.SetDefaultParams();
    EXPECT_EQ(p.Capabilities().fFeederEnabled, on);
    EXPECT_EQ(p.Capabilities().fAutoFeed, on);
    EXPECT_EQ(p.Capabilities().fDuplexEnabled, on);
  }
  KQInstallAcquireObjectOps();  // the library's own test again
}

// The first read opens the source and fills the whole set of capabilities, so reading a different
// one afterwards is served from the cache without a second "open".
TEST_F(TwainTest, ReadingACachedCapabilityOpensTheSourceOnce) {
  WithoutScanners();
  auto src = std::make_shared<ScriptedSource>("Scripted");
  KQTwainRegisterSource(src);
  TKQTwainParams p(nullptr);
  EXPECT_EQ(p.XScaling()->Count(), 1);  // the fallback of a source that answers nothing
  p.XResolution();
  EXPECT_EQ(std::count(src->calls.begin(), src->calls.end(), "open"), 1);
  EXPECT_TRUE(p.CapabilitiesValid());
}

// Both logs stamp their lines from the clock tests hold: moved 40 days on,
// a line carries that day and time, not the system's.
TEST_F(TwainTest, LogsStampTheHeldClock) {
  const std::vector<TTraceLog>& logs = TraceLogs();
  for (const TTraceLog& log : logs) {
    SCOPED_TRACE(log.Name);
    const std::string name = dir_ / (std::string(log.Name) + ".log");
    log.Open(name);
    KQFreezeTickCount(1000u);
    const int64_t held = KQTimeNow();
    // 40 days are 3,456,000,000 milliseconds, which fits an unsigned 32-bit count but not a signed
    // one, hence the u suffixes. The extra 7000 below adds 7 seconds, so the time of day changes
    // too.
    constexpr uint32_t kForty = 40u * 86400u * 1000u;
    KQFreezeTickCount(1000u + kForty + 7000u);
    log.Line("moved on");
    // The clock is released before any assertion, because a failing ASSERT returns from the test
    // and would leave it frozen for the tests that follow.
    KQUnfreezeTickCount();
    log.Open("");
    const std::time_t then = static_cast<std::time_t>(held + 40 * 86400 + 7);
    std::tm local{};
    ASSERT_NE(localtime_r(&then, &local), nullptr);
    char stamp[64];
    ASSERT_GT(std::strftime(stamp, sizeof stamp, "%x %X", &local), 0u);
    const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(name);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(std::string(stamp) + " : moved on"), std::string::npos) << text;
  }
}

// A log named by a pipe that someone reads gets every line, the scanner
// log's header included, and the pipe is never replaced by a file.
TEST_F(TwainTest, LogsNamedByAPipeReachItsReader) {
  const std::vector<TTraceLog>& logs = TraceLogs();
  for (const TTraceLog& log : logs) {
    SCOPED_TRACE(log.Name);
    const std::string pipe = dir_ / (std::string(log.Name) + ".pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The reader holds the pipe open the whole time, so no writer waits for it.
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::string read;
    std::thread reader([&] {
      char buffer[256];
      for (;;) {
        // The flag is read before the pipe is drained, so once it is seen set, one more full drain
        // follows and picks up whatever was written before it. Checking it after the drain could
        // lose the last lines.
        const bool last = done.load();
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) read.append(buffer, size_t(n));
        if (last) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    log.Open(pipe);
    log.Line("first line");
    log.Line("second line");
    log.Open("");
    done = true;
    // The thread must end before fd is closed and before the text it collected is examined, as
    // both are shared with it without a lock. No ASSERT stands between its start and this join,
    // since returning with a joinable thread ends the program.
    reader.join();
    ::close(fd);
    // Searching backwards from position 0 tests for a prefix. The print log has an empty header,
    // which matches any text.
    EXPECT_EQ(read.rfind(log.Header, 0), 0u) << read;
    EXPECT_NE(read.find(" : first line"), std::string::npos) << read;
    EXPECT_NE(read.find(" : second line"), std::string::npos) << read;
    struct stat st;
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// A log line goes where the log's name leads without disturbing what is
// there: through standard output opened without appending, it lands where the
// program's own output is (not over it, after what the program printed); a
// pipe nobody reads, or whose reader left after the first text, neither
// holds the program up nor ends it.
TEST_F(TwainTest, LogsAppendThroughTheGateToEveryTarget) {
  const std::vector<TTraceLog>& logs = TraceLogs();
  enum TKind { kOwnName, kUnreadPipe, kLeftPipe };
  const struct {
    const char* Name;
    TKind Kind;
  } targets[] = {{"/dev/stdout", kOwnName},
                 {"/proc/thread-self/fd/1", kOwnName},
                 {"pipe nobody reads", kUnreadPipe},
                 {"pipe whose reader left", kLeftPipe}};
  const std::string earlier = "what the output held\n", printed1 = "<printed first>",
                    printed2 = "<printed last>";
  for (const TTraceLog& log : logs) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::string(log.Name) + " to " + target.Name);
      const std::string out = dir_ / "out.txt";
      const std::string pipe = dir_ / "log.pipe";
      std::string name = target.Name;
      ::unlink(pipe.c_str());
      if (target.Kind != kOwnName) {
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        name = pipe;
      }
      kqtest::WriteFileBytes(out, std::vector<uint8_t>(earlier.begin(), earlier.end()));
      // Flushes all streams before the fork, otherwise the child would inherit buffered text and
      // write it a second time into the file under test.
      std::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Standard output as "program > out" after the earlier text: written, not appended.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
        // The offset is moved to the end by hand, as the file is opened without O_APPEND. Exit
        // code 2 marks a failed set-up, which the parent sees as a status other than 0.
        if (fd < 0 || ::lseek(fd, 0, SEEK_END) < 0 || ::dup2(fd, 1) != 1) ::_exit(2);
        const int reader = target.Kind == kLeftPipe
                               ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                               : -1;
        log.Open(name);
        // Closed only after the log was opened, so the log starts with a reader and loses it
        // before the line is written.
        if (reader >= 0) ::close(reader);
        // Has no line break and so may still sit in the stdio buffer when the log line is written.
        // The order checked below holds only if that buffer reaches the file before the log line
        // does.
        std::fputs(printed1.c_str(), stdout);
        log.Line("the line");
        std::fputs(printed2.c_str(), stdout);
        log.Open("");
        // _exit skips the usual flushing of streams, so it is done here; _exit also keeps the
        // child from running the parent's test clean-up.
        std::fflush(nullptr);
        ::_exit(0);
      }
      bool killed = false;
      const int status = kqtest::WaitChild(child, 60, &killed);
      ASSERT_FALSE(killed) << "the log held the program up";
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(out);
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_EQ(text.rfind(earlier, 0), 0u) << text;
      const size_t first = text.find(printed1), line = text.find(" : the line"),
                   last = text.find(printed2);
      ASSERT_NE(first, std::string::npos) << text;
      ASSERT_NE(last, std::string::npos) << text;
      // The last printed text must end the file, which shows that the program's own offset moved
      // past the log line and nothing was overwritten.
      EXPECT_EQ(last + printed2.size(), text.size()) << text;
      if (target.Kind == kOwnName) {
        ASSERT_NE(line, std::string::npos) << text;
        EXPECT_LT(first, line) << text;
        EXPECT_LT(line, last) << text;
      } else {
        // With a pipe as target, the log line must not leak into standard output, and the pipe
        // must still be a pipe.
        EXPECT_EQ(text, earlier + printed1 + printed2);
        struct stat st;
        ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
      }
    }
  }
}

// Naming the same file again starts it afresh, so "first" is gone and only the header and one line
// remain. Text goes in as UTF-8 and out as Windows-1252: the bytes C3 A9 become the single byte
// E9, and lines end in CR LF.
TEST_F(TwainTest, LogFileIsTruncatedRewrittenAndCrLfWindows1252) {
  std::string log = dir_ / "twain.log";
  KQTW_SetLogFile(log);
  KQTW_Log("first");
  KQTW_SetLogFile(log);
  KQTW_Log("caf\xC3\xA9");
  auto bytes = kqtest::ReadFileBytes(log);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("Twain log. Core version 6.0.1 4 5 2015\r\n", 0), 0u);
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find(" : caf\xE9\r\n"), std::string::npos);
  EXPECT_EQ(Entries(log).size(), 2u);

  std::string off = dir_ / "off.log";
  // An empty name turns logging off, after which a logged line must leave the earlier file byte
  // for byte as it was.
  KQTW_SetLogFile("");
  KQTW_Log("nothing");
  EXPECT_EQ(KQTW_LogFile(), "");
  EXPECT_FALSE(kqtest::FileExists(off));
  EXPECT_EQ(kqtest::ReadFileBytes(log), bytes);
}

// The log's folder does not exist, so it can never be written, yet the acquisition must succeed
// just as it does with a working log.
TEST_F(TwainTest, FailingLogWriteChangesNothing) {
  WithoutScanners();
  KQTwainRegisterSource(std::make_shared<ScriptedSource>("Scripted", kqtuiOK));
  TKQTwainParams p(nullptr);
  // Called for its side effect: it fills the source list, which cannot be done from inside the
  // acquisition.
  p.SourceCount();
  p.SetShowSettingsOnly(true);
  p.SetLogFile(dir_ / "no-such-folder/twain.log");
  EXPECT_TRUE(
      KQTW_Acquire(nullptr, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr));
}

// Codes without a text of their own, negative ones included, are reported with their number. 7
// shows that a gap between known codes is handled like a value beyond them.
TEST_F(TwainTest, ErrorTexts) {
  EXPECT_EQ(KQTW_ErrorText(99), "Unknown Condition 99");
  EXPECT_EQ(KQTW_ErrorText(7), "Unknown Condition 7");
  EXPECT_EQ(KQTW_ErrorText(-1), "Unknown Condition -1");
  EXPECT_EQ(KQTW_ErrorText(11), "Illegal operation for current Source Manager Source state.");
  EXPECT_EQ(KQTW_ErrorText(21), "Transfer failed because of a feeder error");
}

}  // namespace
