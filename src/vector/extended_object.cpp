#include "vector/extended_object.h"

#include <iterator>
#include <map>
#include <vector>

#include "core/kq_canvas.h"
#include "core/text_routines.h"
#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "vector/pictrel_vect.h"

namespace {

struct TRegistryEntry {
  std::string Name;
  std::type_index Class;
  TKQExtendedObjectFactory Factory;
};

std::vector<TRegistryEntry>& Registry() {
  static std::vector<TRegistryEntry> registry;
  return registry;
}

// How to make an instance of each class ever registered, so Clone works
// for the exact class of the instance.
std::map<std::type_index, TKQExtendedObjectFactory>& Factories() {
  static std::map<std::type_index, TKQExtendedObjectFactory> factories;
  return factories;
}

uint32_t gVectClipboardFormat = 0;

}  // namespace

TKQExtendedObject* TKQExtendedObject::Clone() {
  TKQExtendedObject* r = nullptr;
  const std::type_index cls(typeid(*this));
  if (cls == std::type_index(typeid(TKQExtendedObject))) {
    r = new TKQExtendedObject();
  } else {
    auto it = Factories().find(cls);
    if (it == Factories().end()) return nullptr;  // an unregistered class overrides Clone
    r = it->second();
  }
  r->fParent = fParent;
  r->Initialize();
  return r;
}

TKQVObject* TKQExtendedObject::Object() const {
  if (fHOBJ >= 0) {
    auto* vect = dynamic_cast<TPictrelVect*>(fParent);
    if (!vect) return nullptr;
    return vect->FindObj(fHOBJ);
  }
  return fObject;
}

void TKQExtendedObject::Repaint() {
  auto* vect = dynamic_cast<TPictrelVect*>(fParent);
  const TKQVObject* o = Object();
  if (!vect || !o) return;
  vect->UpdateObjectRect(*o);
}

void KQRegisterExtendedObjectClass(const std::string& Name, std::type_index Class,
                                   TKQExtendedObjectFactory Factory) {
  Factories().emplace(Class, Factory);
  Registry().push_back({Name, Class, std::move(Factory)});
}

TKQExtendedObject* KQCreateExtendedObject(const std::string& Name) {
  for (const TRegistryEntry& e : Registry())
    if (e.Name == Name) return e.Factory();
  return nullptr;
}

std::string KQExtendedObjectClassName(const TKQExtendedObject* Object) {
  if (!Object) return {};
  const std::type_index cls(typeid(*Object));
  for (const TRegistryEntry& e : Registry())
    if (e.Class == cls) return e.Name;
  return {};
}

void KQFreeExtendedObjectClasses() {
  Registry().clear();
  Registry().shrink_to_fit();
}

uint32_t KQVectClipboardFormat() {
  return gVectClipboardFormat;
}

void KQVectUnitStartup() {
  gVectClipboardFormat = RegisterClipboardFormat("PICTREL VECT");
  Registry().clear();
  KQInstallObjectsDocumentLoad();
  KQInstallAnnotLayerOps();
}

void KQVectUnitShutdown() {
  KQRemoveAnnotLayerOps();
  KQFreeExtendedObjectClasses();
}

// ---------------------------------------------------------------- the object's font

void TKQExtendedObject::CreateFont(TCanvas* Canvas, int32_t Height) {
  if (!Canvas) return;
  TFont* font = Canvas->Font();
  if (!fFontSelected) hpred.Assign(*font);
  fFontSelected = true;
  hfont.Assign(*font);
  const TKQVObject* o = Object();
  if (o && o->LogFont) {
    TLogFontW lf = *o->LogFont;
    const int32_t q = o->FontQuality;
    if (q >= 0 && q < static_cast<int32_t>(std::size(kKQFontQualityLogFont)))
      lf.lfQuality = kKQFontQualityLogFont[q];
    lf.lfHeight = Height;
    KQLogFontWToFont(lf, hfont);
  } else {
    hfont.SetHeight(Height);
  }
  hfont.Color = Canvas->Pen()->Color;
  font->Assign(hfont);
}

void TKQExtendedObject::CreateFont(TKQCanvas* Canvas, int32_t Height) {
  if (Canvas) CreateFont(Canvas->GDICanvas(), Height);
}

void TKQExtendedObject::DestroyFont(TCanvas* Canvas) {
  if (!Canvas || !fFontSelected) return;
  Canvas->Font()->Assign(hpred);
  fFontSelected = false;
}

void TKQExtendedObject::DestroyFont(TKQCanvas* Canvas) {
  if (Canvas) DestroyFont(Canvas->GDICanvas());
}
