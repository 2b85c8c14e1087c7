// Typing into the single-line edit boxes as an input method and a keyboard do, on the Qt host
// (offscreen), including the paint that follows: process CPU time per run.
//
//   Ours/Commit/<editor>/<n>      one input-method commit of n characters (1,000 and 4,000) into
//                                 an empty box
//   Ours/Keys100/<editor>/<n>     100 characters typed one key at a time at the end of a text of
//                                 n characters
// <editor>: EditBox (a TEdit on a form) and TextObject (the in-place editor of a text object
// that widens with its text). The aim: typing costs what the change costs, not what the text
// is long: a 4,000-character commit well under 50 ms of CPU, and a key after 4,000 characters
// as cheap as one after 1,000. A user reported, before commits were one change measured by
// pieces: a 1,000-character commit 331 ms, 4,000 characters 5.0 s. Measured since (8 shared
// cores under load, debug build with the sanitizers): EditBox commits 39 and 89 ms, 100 keys
// 1.14 and 1.33 s; TextObject commits 103 and 299 ms, 100 keys 22 and 53 s (the auto-sized
// editor is as wide as its text, and each key paints it whole). With lines laid out whole in
// pieces cut where the text allows it, and the text object's width taken from the box (same
// machine, load 27): EditBox commits 11 and 31 ms, 100 keys 0.43 and 0.47 s; TextObject commits
// 104 and 210 ms, 100 keys 12.6 and 28 s, spent on the window as wide as its text (its surface
// sized anew twice a key, erased and painted whole), no longer on its text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "vector/pictrel_vect.h"
#include "vector/text_control.h"
#include "vector/vect_object.h"

namespace {

// Words and blanks, as prose is.
QString Prose(int n) {
  static const QString words = QStringLiteral("the quick brown fox jumps over a lazy dog ");
  QString s;
  while (s.size() < n) s += words;
  return s.left(n);
}

void Settle() {
  QApplication::processEvents();
  KQTestHost::ProcessPaints();
}

// A shown form with the editor focused and empty.
struct Editors {
  std::unique_ptr<TForm> form;
  TEdit* edit = nullptr;
  TPictrelVect* view = nullptr;
  int32_t text = 0;

  explicit Editors(bool TextObject) {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 640, 240);
    if (TextObject) {
      view = new TPictrelVect(form.get());
      view->SetBounds(0, 0, 620, 220);
      view->SetParent(form.get());
      view->KQBitmap()->Allocate(600, 200, kq24RGB);
      view->KQBitmap()->Fill(0);
    } else {
      edit = new TEdit(form.get());
      edit->SetBounds(10, 10, 400, 24);
      edit->SetParent(form.get());
    }
    form->Show();
    Settle();
  }
  // The focused editor's widget, emptied.
  QWidget* Open() {
    if (view == nullptr) {
      edit->SetText("");
      edit->SetFocus();
      Settle();
      return KQQtWidget(edit);
    }
    view->CancelInteracts();
    view->RemoveAllObjects();
    text = view->AddNewObject(kqkTEXT, {10, 10, 200, 40}, clBlack, true);
    view->SetObjText(text, u"");
    view->FindObj(text)->TextAutoSize = true;
    view->SetObjTextEditMode(text);
    Settle();
    return KQQtWidget(view->TextEdit());
  }
  size_t Length() const { return view ? view->TextEdit()->Text().size() : edit->Text().size(); }
};

void CommitInto(QWidget* w, const QString& text) {
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QApplication::sendEvent(w, &commit);
}

void Commit(benchmark::State& state, bool textObject) {
  const int n = static_cast<int>(state.range(0));
  Editors e(textObject);
  const QString text = Prose(n);
  for (auto _ : state) {
    state.PauseTiming();
    QWidget* w = e.Open();
    state.ResumeTiming();
    CommitInto(w, text);
    Settle();
  }
  if (e.Length() != static_cast<size_t>(n)) state.SkipWithError("the commit was not typed whole");
}

void Keys100(benchmark::State& state, bool textObject) {
  const int n = static_cast<int>(state.range(0));
  Editors e(textObject);
  const QString start = Prose(n);
  for (auto _ : state) {
    state.PauseTiming();
    QWidget* w = e.Open();
    CommitInto(w, start);
    Settle();
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) {
      QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
      QApplication::sendEvent(w, &down);
      QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
      QApplication::sendEvent(w, &up);
      Settle();
    }
  }
  if (e.Length() != static_cast<size_t>(n) + 100) state.SkipWithError("keys were lost");
}

void RegisterAll() {
  for (const bool textObject : {false, true}) {
    const std::string editor = textObject ? "TextObject" : "EditBox";
    benchmark::RegisterBenchmark(("Ours/Commit/" + editor).c_str(), Commit, textObject)
        ->Arg(1000)
        ->Arg(4000)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Ours/Keys100/" + editor).c_str(), Keys100, textObject)
        ->Arg(1000)
        ->Arg(4000)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  {
    TApplication app(argc, argv);
    KQLibraryStartup();
    KQSetWindowHost(whQt);
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KQResetKeyState();
    KQLibraryShutdown();
  }
  return 0;
}
