#include "platform/form.h"

#include <QCloseEvent>
#include <QString>
#include <QWidget>

#include "platform/application.h"

namespace {

// The first form created is the main form: closing it ends the event loop.
TForm* gMainForm = nullptr;

class FormWidget final : public QWidget {
 public:
  explicit FormWidget(TForm* form) : form_(form) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (form_ == gMainForm && Application != nullptr) Application->Terminate();
  }

 private:
  TForm* form_;
};

}  // namespace

struct TForm::Impl {
  explicit Impl(TForm* form) : widget(form) {}
  FormWidget widget;
};

TForm::TForm(TComponent* AOwner) : TComponent(AOwner), fImpl(std::make_unique<Impl>(this)) {
  if (gMainForm == nullptr) gMainForm = this;
}

TForm::~TForm() {
  if (gMainForm == this) gMainForm = nullptr;
}

void TForm::SetCaption(const std::string& v) {
  fCaption = v;
  fImpl->widget.setWindowTitle(QString::fromStdString(v));
}

int TForm::ClientWidth() const { return fImpl->widget.width(); }
int TForm::ClientHeight() const { return fImpl->widget.height(); }
void TForm::SetClientSize(int w, int h) { fImpl->widget.resize(w, h); }
void TForm::Show() { fImpl->widget.show(); }
void TForm::Close() { fImpl->widget.close(); }
bool TForm::Visible() const { return fImpl->widget.isVisible(); }
