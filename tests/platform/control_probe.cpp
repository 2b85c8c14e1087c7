/*
 * Selects the window host before any control exists, shows a form holding one probe, and restores
 * the default host afterwards.
 */
#include "control_probe.h"

#include "platform/form.h"

ProbeForm::ProbeForm(TKQWindowHost host, uint32_t style, uint32_t exStyle, uint32_t classStyle) {
  KQSetWindowHost(host);
  form = new TForm(nullptr);
  form->SetBounds(0, 0, 400, 300);
  probe = new TProbe(form, style, exStyle, classStyle);
  probe->SetBounds(10, 20, 200, 150);
  probe->SetParent(form);
  form->Show();
}

ProbeForm::~ProbeForm() {
  // Frees the probe too, since the form owns it.
  delete form;
  KQSetWindowHost(whDefault);
}
