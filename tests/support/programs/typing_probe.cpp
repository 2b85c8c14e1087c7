// A program that shows an edit box and a vector layer with a text object and a memo object, for
// keys typed on a real X server. It opens the editors one after another (0: the edit box, 1: the
// text object's editor, 2: the memo object's editor): when editor i has the focus it writes the
// file <folder>/ready<i>, when Qt's input method takes its keys too <folder>/active<i>, and once
// F12 has gone up in it (or a minute has passed) it writes what the editor holds to
// <folder>/text<i> (UTF-8) and the keys its handlers saw to <folder>/keys<i>, one a line:
// "d <vk>" for a key-down, "u <vk>" for a key-up, in order, modifier keys and F12 left out. For
// the memo it also writes <folder>/bold, a 0 or 1 for each character of its text.
//
//   kq_typing_probe <folder>
//
// Exit status 0 when every editor was written, 1 when one never took the focus.

#include <QGuiApplication>
#include <QWidget>

#include <fstream>
#include <string>
#include <vector>

#include "core/streams.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/keys.h"
#include "vector/pictrel_vect.h"
#include "vector/text_control.h"

namespace {

bool ModifierKey(uint16_t Key) {
  return Key == VK_SHIFT || Key == VK_CONTROL || Key == VK_MENU ||
         (Key >= VK_LSHIFT && Key <= VK_RMENU);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  int status = 0;
  {
    TApplication app(argc, argv);
    KQLibraryStartup();
    KQSetWindowHost(whQt);
    {
      TForm form(nullptr);
      form.SetCaption("kq typing");
      form.SetBounds(0, 0, 320, 240);
      auto* edit = new TEdit(&form);
      edit->SetBounds(0, 200, 300, 24);
      edit->SetParent(&form);
      auto* v = new TPictrelVect(&form);
      v->SetBounds(0, 0, 300, 190);
      v->SetParent(&form);
      v->KQBitmap()->Allocate(280, 170, kq24RGB);
      v->KQBitmap()->Fill(0);
      form.Show();
      const int32_t text = v->AddNewObject(kqkTEXT, {10, 10, 260, 40}, clBlack, true);
      const int32_t memo = v->AddNewObject(kqkMEMO, {10, 50, 260, 160}, clBlack, true);
      v->SetObjText(text, u"");
      v->SetObjText(memo, u"");

      std::vector<std::string> keys;
      bool done = false;
      auto down = [&](uint16_t Key) {
        if (!ModifierKey(Key) && Key != VK_F12) keys.push_back("d " + std::to_string(Key));
      };
      auto up = [&](TObject*, uint16_t& Key, TShiftState) {
        if (Key == VK_F12) done = true;
        if (!ModifierKey(Key) && Key != VK_F12) keys.push_back("u " + std::to_string(Key));
      };
      edit->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { down(Key); };
      edit->OnKeyUp = up;
      v->OnTextKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { down(Key); };
      v->TextEdit()->OnKeyUp = up;
      v->MemoEdit()->OnKeyUp = up;

      for (int i = 0; i < 3 && status == 0; ++i) {
        keys.clear();
        done = false;
        TWinControl* editor = edit;
        if (i == 0) {
          edit->SetFocus();
        } else {
          v->SetObjTextEditMode(i == 1 ? text : memo);
          editor = i == 1 ? static_cast<TWinControl*>(v->TextEdit()) : v->MemoEdit();
        }
        if (!app.ProcessMessagesUntil([&] { return editor->Focused(); }, 20000)) {
          status = 1;
          break;
        }
        std::ofstream(folder + "/ready" + std::to_string(i)) << "ready\n";
        // The typing starts when Qt has made the editor its focus object in the window the server
        // focused: until then Qt's input method takes no keys, and a dead key read before (a busy
        // process reads many events at once) would not compose.
        QWidget* peer = KQQtWidget(editor);
        if (!app.ProcessMessagesUntil(
                [&] {
                  return peer != nullptr && QGuiApplication::focusWindow() != nullptr &&
                         QGuiApplication::focusObject() == peer;
                },
                60000)) {
          status = 1;
          break;
        }
        std::ofstream(folder + "/active" + std::to_string(i)) << "active\n";
        app.ProcessMessagesUntil([&] { return done; }, 60000);
        std::string typed;
        if (i == 0) {
          typed = edit->Text();
        } else if (i == 1) {
          v->CancelInteracts();
          typed = KQUTF16ToUTF8(v->GetObjText(text));
        } else {
          TKQTextControl& m = *v->MemoEdit();
          std::ofstream bold(folder + "/bold");
          for (int32_t k = 0; k < m.TextLength(); ++k)
            bold << ((m.TextFormat()[m.TextFormatRef()[k]].style & 1) ? '1' : '0');
          v->CancelInteracts();
          typed = KQUTF16ToUTF8(v->GetObjText(memo));
        }
        std::ofstream(folder + "/text" + std::to_string(i)) << typed;
        std::ofstream out(folder + "/keys" + std::to_string(i));
        for (const std::string& k : keys) out << k << "\n";
      }
    }
    KQLibraryShutdown();
  }
  return status;
}
