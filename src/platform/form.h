#pragma once

// A top-level window of the program. The first form made is the main form:
// closing it ends the application's event loop. A form is hidden until
// Show; its size is its client size (the frame belongs to the desktop).

#include <string>

#include "platform/controls.h"

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const { return Text(); }
  void SetCaption(const std::string& v) { SetText(v); }
  void SetClientSize(int w, int h) { SetBounds(Left(), Top(), w, h); }
  // Makes the window (and its children's) and shows it.
  void Show();
  // Hides the form; closing the main form also ends the event loop.
  void Close();

  TNotifyEvent OnClose;

 protected:
  bool IsTopLevelWindow() const override { return true; }
  void CreateParams(TCreateParams& Params) override;
  void Dispatch(TMessage& Message) override;
};

// The main form, or null.
TForm* KQMainForm();
