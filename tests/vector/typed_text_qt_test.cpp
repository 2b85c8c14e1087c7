// Typed text on the Qt host, sent as the X server's keyboard delivers it: every character a key
// or an input method carries reaches the focused edit box, the in-place editor of a text object
// and that of a memo object, whether or not its key has a virtual key. One row types on a real
// X server (Xvfb) with xdotool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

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

#ifdef KQ_TEST_TYPING_PROBE
// The same on a real X server: xdotool types through the server's keyboard map (binding a
// spare key to each character the map lacks), and the text object's editor of a program under
// Xvfb takes every character.
TEST(TypedText, TypedOnAnXServerReachesTheTextObjectsEditor) {
  KQ_REQUIRE_PEERS("Xvfb", "xdotool");
  kqtest::TScratchDir dir("kq_typing");
  const std::string typed = "Hi!?(@\u00e9\u0444:_b";
  std::ofstream(dir / "typed") << typed;
  std::ofstream(dir / "run") << R"sh(set -e
d="$1"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$d/display" 2>"$d/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for i in $(seq 100); do [ -s "$d/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$d/display")" QT_QPA_PLATFORM=xcb
# The keyboard library under Qt's X connection reads a name with strndup past its end.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
")sh" KQ_TEST_TYPING_PROBE R"sh(" "$d" >"$d/out" 2>"$d/probe.log" &
probe=$!
for i in $(seq 300); do [ -e "$d/ready" ] || ! kill -0 $probe 2>/dev/null && break; sleep 0.1; done
[ -e "$d/ready" ] || exit 1
window=$(xdotool search --sync --name '^kq typing$' | head -n1)
xdotool windowfocus --sync "$window"
xdotool type --delay 40 --file "$d/typed"
wait $probe
)sh";
  // xdotool binds a spare key for a character the map lacks and takes it back at once; a
  // starved client can read that key after the map changed back and see nothing. That race is
  // the peer's, not the editor's, so a run is tried again; one attempt must be whole.
  const std::vector<int> wantKeys{'H', 'I', '1', 0xBF, '9', '2', 0xE7, 0xE7, 0xBA, 0xBD, 'B'};
  std::string shown;
  std::vector<int> keys;
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const char* name : {"ready", "display", "out", "keys"}) std::filesystem::remove(dir / std::string(name));
    kqtest::CaptureText("timeout 180 bash '" + (dir / "run") + "' '" + dir.Dir() + "'");
    std::ifstream in(dir / "out");
    shown.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream keysIn(dir / "keys");
    keys.clear();
    for (int k; keysIn >> k;) keys.push_back(k);
    if (shown == typed && keys == wantKeys) break;
  }
  EXPECT_EQ(shown, typed) << kqtest::CaptureText("cat '" + (dir / "probe.log") + "'");
  // Every character went down as a key: the US key at its place on the keyboard (xdotool types
  // with the server's US map), and VK_PACKET for those it binds to a spare key for the moment.
  EXPECT_EQ(keys, wantKeys);
}
#endif

}  // namespace
