#pragma once

// A top-level window of the program.

#include <memory>
#include <string>

#include "platform/component.h"

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const { return fCaption; }
  void SetCaption(const std::string& v);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int w, int h);
  void Show();
  void Close();
  bool Visible() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
  std::string fCaption;
};
