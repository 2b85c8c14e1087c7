// Typed text on the Qt host, sent as the X server's keyboard delivers it: every character a key
// or an input method carries reaches the focused edit box, the in-place editor of a text object
// and that of a memo object, whether or not its key has a virtual key. One row types on a real
// X server (Xvfb) with xdotool.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/edit.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "support/files.h"
#include "support/peers.h"
#include "vect_fixture.h"
#include "vector/text_control.h"

namespace {

struct Stroke {
  int Key;  // 0: an input method's commit
  Qt::KeyboardModifiers Mods;
  const char* Text;
};

// As xcb reports them on a US keyboard (shifted punctuation) and on keyboards whose keys carry
// the letters (é, Cyrillic ф, € of a key without its own key code), and a compose or IME commit.
const Stroke kStrokes[] = {
    {Qt::Key_A, Qt::NoModifier, "a"},
    {Qt::Key_Exclam, Qt::ShiftModifier, "!"},
    {Qt::Key_Question, Qt::ShiftModifier, "?"},
    {Qt::Key_At, Qt::ShiftModifier, "@"},
    {Qt::Key_ParenLeft, Qt::ShiftModifier, "("},
    {Qt::Key_Eacute, Qt::NoModifier, "\u00e9"},
    {0x0424, Qt::NoModifier, "\u0444"},
    {Qt::Key_unknown, Qt::NoModifier, "\u20ac"},
    {0, Qt::NoModifier, "\u65e5\u672c"},
    {Qt::Key_unknown, Qt::NoModifier, "\U0001F600"},
    {Qt::Key_B, Qt::NoModifier, "b"},
};

void Send(QWidget* w, const Stroke& s) {
  const QString text = QString::fromUtf8(s.Text);
  if (s.Key == 0) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(w, &commit);
    return;
  }
  QKeyEvent down(QEvent::KeyPress, s.Key, s.Mods, text);
  QApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, s.Key, s.Mods, text);
  QApplication::sendEvent(w, &up);
}

// The X server's press of a key as the application's native event filters see it: an xcb event
// of type 2 with the key code second (38: the key at the US place of A).
void ServerPress(uint8_t Code) {
  uint8_t event[32] = {2, Code};
  qintptr result = 0;
  QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
}

std::string Expected() {
  std::string all;
  for (const Stroke& s : kStrokes) all += s.Text;
  return all;
}

std::string Utf8(const std::u16string& s) {
  return QString::fromStdU16String(s).toStdString();
}

// A shown form holding an edit box, an empty text object and an empty memo
// object; each Open focuses the control that takes that editor's typing.
struct EditorsForm {
  FormWithVect f{240, 160, whQt};
  VectProbe* v = f.view;
  TEdit* edit = nullptr;
  int32_t text = 0, memo = 0;

  EditorsForm() {
    edit = new TEdit(f.form);
    edit->SetBounds(0, 162, 200, 16);
    edit->SetParent(f.form);
    text = v->AddNewObject(kqkTEXT, {10, 10, 110, 30}, clBlack, true);
    memo = v->AddNewObject(kqkMEMO, {10, 40, 110, 80}, clBlack, true);
    v->SetObjText(text, u"");
    v->SetObjText(memo, u"");
  }
  std::function<TWinControl*()> OpenEdit() {
    return [this]() -> TWinControl* {
      edit->SetFocus();
      return edit;
    };
  }
  std::function<TWinControl*()> OpenText() {
    return [this]() -> TWinControl* {
      v->SetObjTextEditMode(text);
      return v->TextEdit();
    };
  }
  std::function<TWinControl*()> OpenMemo() {
    return [this]() -> TWinControl* {
      v->SetObjTextEditMode(memo);
      return v->MemoEdit();
    };
  }
};

TEST(TypedText, EveryCharacterOfAKeyOrAnInputMethodReachesTheEditor) {
  EditorsForm e;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(e.f.form)));
  VectProbe* v = e.v;
  TEdit* edit = e.edit;
  const int32_t text = e.text, memo = e.memo;

  struct Target {
    const char* name;
    std::function<TWinControl*()> open;  // focuses the control that takes the typing
    std::function<std::string()> typed;
  } targets[] = {
      {"edit box", e.OpenEdit(), [&] { return edit->Text(); }},
      {"text object", e.OpenText(),
       [&] {
         v->CancelInteracts();
         return Utf8(v->GetObjText(text));
       }},
      {"memo object", e.OpenMemo(),
       [&] {
         v->CancelInteracts();
         return Utf8(v->GetObjText(memo));
       }},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    TWinControl* c = t.open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Focused());
    QWidget* w = KQQtWidget(c);
    ASSERT_NE(w, nullptr);
    for (const Stroke& s : kStrokes) Send(w, s);
    EXPECT_EQ(t.typed(), Expected());
  }
  KQResetKeyState();
}

// What an input method is still composing shows at the caret of the focused editor and is not
// typed; only its commit is. The method learns where the caret is (and so where to put its
// candidates) through the widget's cursor rectangle, which follows the typing.
TEST(TypedText, ComposedTextShowsAtTheCaretAndOnlyTheCommitIsTyped) {
  EditorsForm e;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(e.f.form)));
  VectProbe* v = e.v;
  TEdit* edit = e.edit;
  const int32_t text = e.text, memo = e.memo;

  struct Target {
    const char* name;
    std::function<TWinControl*()> open;
    std::function<std::string()> shown;  // the editor's text, editing still open
  } targets[] = {
      {"edit box", e.OpenEdit(), [&] { return edit->Text(); }},
      {"text object", e.OpenText(),
       [&] { return v->TextEdit()->Text(); }},
      {"memo object", e.OpenMemo(),
       [&] { return Utf8(v->MemoEdit()->Text()); }},
  };
  auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      KQTestHost::ProcessPaints();
    }
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    TWinControl* c = t.open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Focused());
    QWidget* w = KQQtWidget(c);
    ASSERT_NE(w, nullptr);
    settle();
    const QRect start = w->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    Send(w, {Qt::Key_A, Qt::NoModifier, "a"});
    Send(w, {Qt::Key_B, Qt::NoModifier, "b"});
    settle();
    const QRect caret = w->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_TRUE(w->rect().contains(caret)) << caret.x() << "," << caret.y();
    EXPECT_GT(caret.x(), start.x());
    EXPECT_EQ(caret.y(), start.y());
    const QImage before = w->grab().toImage();

    // Composing: shown from the caret on, nothing typed.
    QInputMethodEvent compose(QString::fromUtf8("\u306b\u307b"),
                              {{QInputMethodEvent::Cursor, 2, 1, QVariant()}});
    QApplication::sendEvent(w, &compose);
    settle();
    EXPECT_EQ(t.shown(), "ab");
    const QImage during = w->grab().toImage();
    ASSERT_EQ(during.size(), before.size());
    QRect changed;
    for (int y = 0; y < during.height(); ++y)
      for (int x = 0; x < during.width(); ++x)
        if (during.pixel(x, y) != before.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    ASSERT_FALSE(changed.isEmpty());
    // The caret's own pixels may look alike under the composition.
    EXPECT_NEAR(changed.left(), caret.left(), 1);
    EXPECT_NEAR(changed.top(), caret.top(), 1);
    EXPECT_GT(changed.width(), 8);
    // The method's cursor stands at the end of what it composes.
    EXPECT_GT(w->inputMethodQuery(Qt::ImCursorRectangle).toRect().x(), caret.x());

    // The commit is typed, and the composition goes.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\u65e5\u672c"));
    QApplication::sendEvent(w, &commit);
    settle();
    EXPECT_EQ(t.shown(), "ab\u65e5\u672c");
    EXPECT_GT(w->inputMethodQuery(Qt::ImCursorRectangle).toRect().x(), caret.x());
    v->CancelInteracts();
  }
  EXPECT_EQ(edit->Text(), "ab\u65e5\u672c");
  EXPECT_EQ(Utf8(v->GetObjText(text)), "ab\u65e5\u672c");
  EXPECT_EQ(Utf8(v->GetObjText(memo)), "ab\u65e5\u672c");
  KQResetKeyState();
}

// Input methods that replace what lies before the caret (a conversion taking back what was
// typed, a deletion), read the text around the caret and abandon what they composed: each editor
// answers as a text box does, in UTF-16 units.
TEST(TypedText, InputMethodsReplaceAndReadTheTextAroundTheCaret) {
  EditorsForm e;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(e.f.form)));
  VectProbe* v = e.v;
  TEdit* edit = e.edit;
  struct Target {
    const char* name;
    std::function<TWinControl*()> open;
    std::function<std::string()> shown;
  } targets[] = {
      {"edit box", e.OpenEdit(), [&] { return edit->Text(); }},
      {"text object", e.OpenText(), [&] { return v->TextEdit()->Text(); }},
      {"memo object", e.OpenMemo(), [&] { return Utf8(v->MemoEdit()->Text()); }},
  };
  // kLateCommit: the server pressed a key that an input method took, and the method's commit
  // comes after Qt has finished with the press (over the method's own connection): typed text,
  // no key of that press.
  enum Kind { kCommit, kCancelledPreedit, kShiftLeft, kLateCommit };
  int downs = 0;
  edit->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++downs; };
  v->OnTextKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++downs; };
  struct Step {
    Kind kind;
    const char* text;
    int start, length;  // the commit's replacement
    const char* want;
    int cursor, anchor;  // UTF-16 units
  } steps[] = {
      {kCommit, "abc\u65e5\u672c", 0, 0, "abc\u65e5\u672c", 5, 5},
      {kCommit, "\u8a9e", -1, 1, "abc\u65e5\u8a9e", 5, 5},
      {kCommit, "", -2, 2, "abc", 3, 3},
      {kCancelledPreedit, "x", 0, 0, "abc", 3, 3},
      {kCommit, "d\U0001F600", 0, 0, "abcd\U0001F600", 6, 6},
      // A character beyond the BMP is two units.
      {kCommit, "", -2, 2, "abcd", 4, 4},
      {kShiftLeft, "", 0, 0, "abcd", 3, 4},
      // No replacement: the selection gives way.
      {kCommit, "e", 0, 0, "abce", 4, 4},
      {kCommit, "XY", -4, 1, "XYbce", 2, 2},
      {kLateCommit, "f", 0, 0, "XYfbce", 3, 3},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    TWinControl* c = t.open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Focused());
    QWidget* w = KQQtWidget(c);
    ASSERT_NE(w, nullptr);
    for (const Step& s : steps) {
      SCOPED_TRACE(s.want);
      const QString text = QString::fromUtf8(s.text);
      downs = 0;
      if (s.kind == kLateCommit) {
        ServerPress(38);
        QApplication::processEvents();
      }
      if (s.kind == kCommit || s.kind == kLateCommit) {
        QInputMethodEvent commit;
        commit.setCommitString(text, s.start, s.length);
        QApplication::sendEvent(w, &commit);
      } else if (s.kind == kCancelledPreedit) {
        QInputMethodEvent compose(text, {});
        QApplication::sendEvent(w, &compose);
        QInputMethodEvent cancel;
        QApplication::sendEvent(w, &cancel);
      } else {
        QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
      }
      EXPECT_EQ(t.shown(), s.want);
      // Asked as an input method asks, through the widget.
      QInputMethodQueryEvent query(Qt::ImSurroundingText | Qt::ImCursorPosition |
                                   Qt::ImAnchorPosition);
      QApplication::sendEvent(w, &query);
      EXPECT_EQ(query.value(Qt::ImSurroundingText).toString().toStdString(), s.want);
      EXPECT_EQ(query.value(Qt::ImCursorPosition).toInt(), s.cursor);
      EXPECT_EQ(query.value(Qt::ImAnchorPosition).toInt(), s.anchor);
      if (s.kind != kShiftLeft) EXPECT_EQ(downs, 0);
    }
    v->CancelInteracts();
  }
  KQResetKeyState();
}

// The server's events as Qt hands them on when the display is busy: Qt reads a dead key's press
// (the input method takes it), its release (queued for the widget) and the next key's press, whose
// commit the input method sends at once, before the queued release reaches the widget. Each
// editor's handlers still see the dead key go down and up, then the key it composed with, as the
// server sent them, and the composed letter is typed.
TEST(TypedText, AComposedKeyWaitsForTheKeysTheServerSentBeforeIt) {
  EditorsForm e;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(e.f.form)));
  VectProbe* v = e.v;
  std::vector<std::string> keys;
  auto down = [&](TObject*, uint16_t& Key, TShiftState) {
    keys.push_back("d " + std::to_string(Key));
  };
  auto up = [&](TObject*, uint16_t& Key, TShiftState) {
    keys.push_back("u " + std::to_string(Key));
  };
  e.edit->OnKeyDown = down;
  e.edit->OnKeyUp = up;
  v->OnTextKeyDown = down;
  v->TextEdit()->OnKeyUp = up;
  v->MemoEdit()->OnKeyUp = up;
  struct Target {
    const char* name;
    std::function<TWinControl*()> open;
    std::function<std::string()> shown;
  } targets[] = {
      {"edit box", e.OpenEdit(), [&] { return e.edit->Text(); }},
      {"text object", e.OpenText(), [&] { return v->TextEdit()->Text(); }},
      {"memo object", e.OpenMemo(), [&] { return Utf8(v->MemoEdit()->Text()); }},
  };
  // X key codes of a Greek keyboard: the dead acute right of L, alpha at the US place of A.
  constexpr uint8_t kDeadCode = 47, kAlphaCode = 38;
  auto server = [](uint8_t Type, uint8_t Code) {
    uint8_t event[32] = {Type, Code};
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
  };
  // What Qt queued, reaching the widget's window as the platform's own event.
  auto deliver = [](QWidget* W, QEvent::Type Type, int Key, uint8_t Code, const char* Text) {
    QKeyEvent k(Type, Key, Qt::NoModifier, Code, 0, 0, QString::fromUtf8(Text));
    QSpontaneKeyEvent::setSpontaneous(&k);
    QApplication::instance()->notify(W->window()->windowHandle(), &k);
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    TWinControl* c = t.open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Focused());
    QWidget* w = KQQtWidget(c);
    ASSERT_NE(w, nullptr);
    keys.clear();
    server(2, kDeadCode);
    server(3, kDeadCode);
    server(2, kAlphaCode);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\u03ac"));
    QApplication::sendEvent(w, &commit);
    deliver(w, QEvent::KeyRelease, Qt::Key_Dead_Acute, kDeadCode, "");
    deliver(w, QEvent::KeyRelease, 0x391, kAlphaCode, "\u03b1");
    const std::vector<std::string> want{"d " + std::to_string(VK_OEM_1),
                                        "u " + std::to_string(VK_OEM_1), "d 65", "u 65"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(t.shown(), "\u03ac");
    v->CancelInteracts();
  }
  KQResetKeyState();
}

// A key handler may open a modal loop (a message box on a key), which delivers the server's later
// keys inside it while a composed key's own delivery is still settling what came before: the
// keys after it still come once each, in order, and nothing is settled twice.
TEST(TypedText, AComposedKeysHandlerThatDeliversLaterKeysLeavesTheOrderWhole) {
  EditorsForm e;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(e.f.form)));
  constexpr uint8_t kDeadCode = 47, kAlphaCode = 38, kBCode = 56, kCCode = 54;
  auto server = [](uint8_t Type, uint8_t Code) {
    uint8_t event[32] = {Type, Code};
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
  };
  auto deliver = [](QWidget* W, QEvent::Type Type, int Key, uint8_t Code, const char* Text) {
    QKeyEvent k(Type, Key, Qt::NoModifier, Code, 0, 0, QString::fromUtf8(Text));
    QSpontaneKeyEvent::setSpontaneous(&k);
    QApplication::instance()->notify(W->window()->windowHandle(), &k);
  };
  TWinControl* c = e.OpenEdit()();
  ASSERT_NE(c, nullptr);
  QWidget* w = KQQtWidget(c);
  ASSERT_NE(w, nullptr);
  std::vector<std::string> keys;
  bool nested = false;
  e.edit->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) {
    keys.push_back("d " + std::to_string(Key));
    if (Key == 'A' && !nested) {
      // The modal loop: the server's next key, pressed and released, delivered inside it.
      nested = true;
      server(2, kCCode);
      deliver(w, QEvent::KeyPress, Qt::Key_C, kCCode, "c");
      server(3, kCCode);
      deliver(w, QEvent::KeyRelease, Qt::Key_C, kCCode, "c");
    }
  };
  e.edit->OnKeyUp = [&](TObject*, uint16_t& Key, TShiftState) {
    keys.push_back("u " + std::to_string(Key));
  };
  server(2, kDeadCode);
  server(3, kDeadCode);
  server(2, kAlphaCode);
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\u03ac"));
  QApplication::sendEvent(w, &commit);
  server(2, kBCode);
  // Qt delivers the press of B: the dead key and the composed key before it settle first.
  deliver(w, QEvent::KeyPress, Qt::Key_B, kBCode, "b");
  server(3, kAlphaCode);
  deliver(w, QEvent::KeyRelease, 0x391, kAlphaCode, "\u03b1");
  server(3, kBCode);
  deliver(w, QEvent::KeyRelease, Qt::Key_B, kBCode, "b");
  // (The dead key's release never reached a widget here: the input method took the key whole.)
  const std::vector<std::string> want{"d 65", "d 67", "u 67", "d 66", "u 65", "u 66"};
  EXPECT_EQ(keys, want);
  // Every key the server sent is settled: a later key goes down and up alone.
  keys.clear();
  server(2, kBCode);
  deliver(w, QEvent::KeyPress, Qt::Key_B, kBCode, "b");
  server(3, kBCode);
  deliver(w, QEvent::KeyRelease, Qt::Key_B, kBCode, "b");
  EXPECT_EQ(keys, (std::vector<std::string>{"d 66", "u 66"}));
  e.edit->OnKeyDown = nullptr;
  e.edit->OnKeyUp = nullptr;
  KQResetKeyState();
}

#ifdef KQ_TEST_TYPING_PROBE
// The same on a real X server with the keyboard layouts users type on: xdotool types through the
// server's keyboard map (a character the layout lacks through a spare key bound to it before the
// program starts, as xmodmap users do), Ctrl with each
// layout's own letters gives the shortcuts of the keys' places, dead keys compose, and a program
// under Xvfb keeps in its edit box, its text object's editor and its memo object's editor what
// was typed, with every key going down and up in the order the server sent them (on a busy
// display too: Qt delivers the key events it queued after an input method's commit it made at
// once).
TEST(TypedText, TypedOnAnXServerWithEachLayout) {
  KQ_REQUIRE_PEERS("Xvfb", "xdotool", "setxkbmap", "xmodmap");
  struct Layout {
    const char* name;  // the language
    const char* xkb;
    const char* word;
    // The keysyms of the keys at the US places of A, B, C, V, X and Z.
    const char* a;
    const char* b;
    const char* c;
    const char* v;
    const char* x;
    const char* z;
    // A dead key and the key after it, what they compose and their virtual keys.
    const char* dead;
    const char* base;
    const char* composed;
    std::vector<int> deadKeys;
  } layouts[] = {
      {"us", "us", "Hi!\u20ac", "a", "b", "c", "v", "x", "z", nullptr, nullptr, "", {}},
      {"de",
       "de",
       "Gr\u00fc\u00dfe",
       "a",
       "b",
       "c",
       "v",
       "x",
       "z",
       "dead_acute",
       "e",
       "\u00e9",
       {0xBB, 'E'}},
      {"fr",
       "fr",
       "\u00e9t\u00e9",
       "a",
       "b",
       "c",
       "v",
       "x",
       "z",
       // The a of AZERTY lies at the US place of Q: it goes down as A.
       "dead_circumflex",
       "a",
       "\u00e2",
       {0xDB, 'A'}},
      {"ru",
       "ru",
       "\u041f\u0440\u0438\u0432\u0435\u0442",
       "Cyrillic_ef",
       "Cyrillic_i",
       "Cyrillic_es",
       "Cyrillic_em",
       "Cyrillic_che",
       "Cyrillic_ya",
       nullptr,
       nullptr,
       "",
       {}},
      {"el",
       "gr",
       "\u0393\u03b5\u03b9\u03b1",
       "Greek_alpha",
       "Greek_beta",
       "Greek_psi",
       "Greek_omega",
       "Greek_chi",
       "Greek_zeta",
       "dead_acute",
       "Greek_alpha",
       "\u03ac",
       {0xBA, 'A'}},
      // xdotool reaches a Czech dead acute on the 9 key's fourth level (AltGr+Shift).
      {"cs",
       "cz",
       "\u010de\u0161tina",
       "a",
       "b",
       "c",
       "v",
       "x",
       "z",
       "dead_acute",
       "e",
       "\u00e9",
       {'9', 'E'}},
  };
  const char* editors[] = {"edit box", "text object", "memo object"};
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    kqtest::TScratchDir dir("kq_typing");
    std::ofstream(dir / "word") << l.word;
    std::string keys =
        std::string("shift+ctrl+Home ctrl+") + l.c + " ctrl+End ctrl+" + l.v + " ctrl+" + l.b;
    std::string after = std::string("ctrl+") + l.a + " ctrl+" + l.x + " ctrl+" + l.z;
    if (l.dead != nullptr) after += std::string(" ") + l.dead + " " + l.base;
    std::ofstream(dir / "type") << R"sh(xdotool type --delay 150 --file "$d/word"
xdotool key --delay 40 )sh" << keys
                                << R"sh(
xdotool type --delay 40 1
xdotool key --delay 40 )sh" << after
                                << R"sh( F12
)sh";
    std::ofstream(dir / "run") << R"sh(set -e
d="$1"
# -noreset: the layout set below stays when setxkbmap's connection closes.
Xvfb -displayfd 3 -noreset -screen 0 640x480x24 -nolisten tcp 3>"$d/display" 2>"$d/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for i in $(seq 100); do [ -s "$d/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$d/display")" QT_QPA_PLATFORM=xcb QT_IM_MODULE=compose LANG=C.UTF-8
setxkbmap ")sh" << l.xkb << R"sh("
# The euro on a key no layout here uses: bound before the program connects, so that xdotool
# finds it in the map. Left to xdotool, the key is bound only while it is typed, and a
# program that reads the key after the map changed back sees nothing.
xmodmap -e "keycode 248 = EuroSign"
# The keyboard library under Qt's X connection reads a name with strndup past its end.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
")sh" KQ_TEST_TYPING_PROBE R"sh(" "$d" >"$d/probe.out" 2>"$d/probe.log" &
probe=$!
for i in 0 1 2; do
  for t in $(seq 300); do [ -e "$d/ready$i" ] || ! kill -0 $probe 2>/dev/null && break; sleep 0.1; done
  [ -e "$d/ready$i" ] || exit 1
  window=$(xdotool search --sync --name '^kq typing$' | head -n1)
  xdotool windowfocus --sync "$window"
  for t in $(seq 300); do [ -e "$d/active$i" ] || ! kill -0 $probe 2>/dev/null && break; sleep 0.1; done
  [ -e "$d/active$i" ] || exit 1
  . "$d/type"
done
wait $probe
)sh";
    const std::string word2 = std::string(l.word) + l.word;
    const std::string want = word2 + "1" + l.composed;
    // The bold toggle (Ctrl+B) holds for what the memo is typed after it.
    const std::string wantBold =
        std::string(QString::fromUtf8(word2.c_str()).size(), '0') +
        std::string(QString::fromUtf8((std::string("1") + l.composed).c_str()).size(), '1');
    // Shift+Ctrl+Home, Ctrl+C, Ctrl+End, Ctrl+V, Ctrl+B, 1, Ctrl+A, Ctrl+X, Ctrl+Z, by their US
    // names on every layout, then the dead key and the key it composes with.
    std::vector<int> wantTail{VK_HOME, 'C', VK_END, 'V', 'B', '1', 'A', 'X', 'Z'};
    wantTail.insert(wantTail.end(), l.deadKeys.begin(), l.deadKeys.end());
    const int letters = static_cast<int>(QString::fromUtf8(l.word).size());
    std::string failures;
    kqtest::CaptureText("timeout 300 bash '" + (dir / "run") + "' '" + dir.Dir() + "'");
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      const std::string shown = read(dir / ("text" + n));
      if (shown != want)
        failures += std::string(editors[i]) + ": text \"" + shown + "\", want \"" + want + "\"\n";
      std::vector<int> downs, ups;
      std::vector<std::string> all;
      std::ifstream in(dir / ("keys" + n));
      std::string kind;
      for (int k; in >> kind >> k;) {
        all.push_back(kind + " " + std::to_string(k));
        // The navigation keys reach the key-up handlers of the objects' editors also as they
        // go down.
        if (kind == "u" && (k == VK_HOME || k == VK_END)) continue;
        (kind == "d" ? downs : ups).push_back(k);
      }
      std::vector<int> tail(downs.begin() + std::min<size_t>(downs.size(), letters), downs.end());
      if (static_cast<int>(downs.size()) < letters || tail != wantTail) {
        failures += std::string(editors[i]) + ": keys down";
        for (int k : downs) failures += " " + std::to_string(k);
        failures += ", not the shortcuts and dead keys expected\n";
      }
      std::vector<int> sortedDowns = downs, sortedUps = ups;
      std::sort(sortedDowns.begin(), sortedDowns.end());
      std::sort(sortedUps.begin(), sortedUps.end());
      sortedDowns.erase(std::remove_if(sortedDowns.begin(), sortedDowns.end(),
                                       [](int k) { return k == VK_HOME || k == VK_END; }),
                        sortedDowns.end());
      if (sortedDowns != sortedUps)
        failures += std::string(editors[i]) + ": the keys that went down did not all go up\n";
      // The dead key and the key after it, each down and up as the server sent them.
      if (!l.deadKeys.empty()) {
        const std::vector<std::string> wantLast{
            "d " + std::to_string(l.deadKeys[0]), "u " + std::to_string(l.deadKeys[0]),
            "d " + std::to_string(l.deadKeys[1]), "u " + std::to_string(l.deadKeys[1])};
        const std::vector<std::string> last(all.end() - std::min<size_t>(all.size(), 4), all.end());
        if (last != wantLast) {
          failures += std::string(editors[i]) + ": the dead key's keys in the order";
          for (const std::string& k : last) failures += " " + k;
          failures += "\n";
        }
      }
    }
    const std::string bold = read(dir / "bold");
    if (bold != wantBold) failures += "memo bold " + bold + ", want " + wantBold + "\n";
    EXPECT_EQ(failures, "") << read(dir / "probe.log");
  }
}
#endif

}  // namespace
