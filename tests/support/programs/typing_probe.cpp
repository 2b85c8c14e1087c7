// A program that shows a vector layer with a text object edited in place, for keys typed on a
// real X server. When the editor has the focus it writes the file <folder>/ready; once the
// editor holds the text of the file <folder>/typed, or a minute has passed, it ends the editing
// and prints the object's text (UTF-8) on its standard output, and writes the virtual keys the
// editor's key handler saw go down to <folder>/keys (one decimal number a line, modifiers left
// out).
//
//   kq_typing_probe <folder>
//
// Exit status 0 when the text was printed, 1 when the editor never took the focus.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/streams.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/keys.h"
#include "vector/pictrel_vect.h"
#include "vector/text_control.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  int status = 1;
  {
    TApplication app(argc, argv);
    KQLibraryStartup();
    KQSetWindowHost(whQt);
    {
      TForm form(nullptr);
      form.SetCaption("kq typing");
      form.SetBounds(0, 0, 320, 200);
      auto* v = new TPictrelVect(&form);
      v->SetBounds(0, 0, 300, 180);
      v->SetParent(&form);
      v->KQBitmap()->Allocate(280, 160, kq24RGB);
      v->KQBitmap()->Fill(0);
      form.Show();
      const int32_t h = v->AddNewObject(kqkTEXT, {10, 10, 260, 40}, clBlack, true);
      v->SetObjText(h, u"");
      std::vector<uint16_t> keys;
      v->OnTextKeyDown = [&](TObject*, uint16_t& Key, TShiftState) {
        if (Key != VK_SHIFT && Key != VK_CONTROL && Key != VK_MENU) keys.push_back(Key);
      };
      v->SetObjTextEditMode(h);
      if (app.ProcessMessagesUntil([&] { return v->TextEdit()->Focused(); }, 20000)) {
        std::ofstream(folder + "/ready") << "ready\n";
        std::ifstream in(folder + "/typed");
        const std::string typed((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        app.ProcessMessagesUntil([&] { return v->TextEdit()->Text() == typed; }, 60000);
        v->CancelInteracts();
        std::printf("%s", KQUTF16ToUTF8(v->GetObjText(h)).c_str());
        std::ofstream out(folder + "/keys");
        for (uint16_t k : keys) out << k << "\n";
        status = 0;
      }
    }
    KQLibraryShutdown();
  }
  return status;
}
