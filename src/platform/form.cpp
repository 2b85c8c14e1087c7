#include "platform/form.h"

#include <QString>
#include <QWidget>

struct TForm::Impl {
  QWidget widget;
};

TForm::TForm(TComponent* AOwner) : TComponent(AOwner), fImpl(std::make_unique<Impl>()) {}

TForm::~TForm() = default;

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
