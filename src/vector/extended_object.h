#pragma once

// User-defined object kinds. A class derived from TKQExtendedObject is
// registered under a name; the name is what object streams store and what
// ExtendedObjectToPut selects. Every hook of the base class does nothing.
//
// An instance finds its record through its layer and handle (Object()), not
// through a stored address: the layer moves its records when the heap
// grows. Only the template's instance (handle -1) keeps the record address.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>

#include "base/export.h"
#include "platform/controls.h"
#include "vector/vect_object.h"

class TStream;
class TPictrelVect;
class TKQCanvas;
class TCanvas;

class KQ_API TKQExtendedObject : public TObject {
 public:
  TKQExtendedObject() = default;
  ~TKQExtendedObject() override = default;

  virtual void Initialize() {}
  virtual void Finalize() {}
  virtual void Instance(int32_t AssignedHOBJ) { fHOBJ = AssignedHOBJ; }
  virtual void SaveToStream(TStream& /*Stream*/) {}
  virtual bool LoadFromStream(TStream& /*Stream*/) { return true; }
  // A new instance of the same class with the same Parent, initialised.
  virtual TKQExtendedObject* Clone();
  virtual void MouseDown(TMouseButton /*Button*/, TShiftState /*Shift*/, int32_t /*X*/,
                         int32_t /*Y*/) {}
  virtual void MouseUp(TMouseButton /*Button*/, TShiftState /*Shift*/, int32_t /*X*/,
                       int32_t /*Y*/) {}
  virtual void MouseMove(TShiftState /*Shift*/, int32_t /*X*/, int32_t /*Y*/) {}
  virtual void MouseEnter() { fMouseOver = true; }
  virtual void MouseLeave() { fMouseOver = false; }
  virtual void KeyDown(uint16_t /*CharCode*/, TShiftState /*Shift*/) {}
  virtual void Draw(TKQBitmap* /*Bitmap*/, int32_t /*x1*/, int32_t /*y1*/, int32_t /*x2*/,
                    int32_t /*y2*/, bool /*isAlpha*/, double /*ZoomX*/, double /*ZoomY*/) {}

  TObject* Parent() const { return fParent; }
  void SetParent(TObject* v) { fParent = v; }
  int32_t HOBJ() const { return fHOBJ; }
  bool MouseOver() const { return fMouseOver; }
  // The record this instance belongs to: looked up by handle in the parent
  // layer; the remembered record while there is no handle; null when none.
  TKQVObject* Object() const;
  void SetObject(TKQVObject* v) { fObject = v; }
  // Repaints the object's rectangle on the parent layer.
  void Repaint();
  // Selects the record's font, Height pixels high and in the canvas's pen
  // colour, into the canvas for the object's own drawing; DestroyFont puts
  // the canvas's previous font back. Without a record the canvas's font
  // only takes the pen colour and height.
  void CreateFont(TCanvas* Canvas, int32_t Height);
  void CreateFont(TKQCanvas* Canvas, int32_t Height);
  void DestroyFont(TCanvas* Canvas);
  void DestroyFont(TKQCanvas* Canvas);

 protected:
  TObject* fParent = nullptr;
  TKQVObject* fObject = nullptr;
  int32_t fHOBJ = -1;
  bool fMouseOver = false;
  TFont hfont;  // the font CreateFont selected
  TFont hpred;  // the canvas's font before it
  bool fFontSelected = false;
};

using TKQExtendedObjectFactory = std::function<TKQExtendedObject*()>;

// Adds (Name, class) to the registry; a later entry of the same name is
// never found (the first wins). The factory makes an instance of exactly
// that class.
template <typename T>
KQ_API void KQRegisterExtendedObjectClass(const std::string& Name);
KQ_API void KQRegisterExtendedObjectClass(const std::string& Name, std::type_index Class,
                                          TKQExtendedObjectFactory Factory);
// A new instance of the first class registered under Name (case-sensitive); null when none.
KQ_API TKQExtendedObject* KQCreateExtendedObject(const std::string& Name);
// The name of the first entry whose class is exactly the object's class; empty when none.
KQ_API std::string KQExtendedObjectClassName(const TKQExtendedObject* Object);
// Empties the registry.
KQ_INTERNAL void KQFreeExtendedObjectClasses();
// The vector clipboard format registered at start-up (0 before).
KQ_API uint32_t KQVectClipboardFormat();

template <typename T>
KQ_API void KQRegisterExtendedObjectClass(const std::string& Name) {
  KQRegisterExtendedObjectClass(Name, std::type_index(typeid(T)),
                                [] { return static_cast<TKQExtendedObject*>(new T()); });
}

// The unit's start-up (registers the vector clipboard format, empties the
// registry) and shut-down (frees the registry); the library's hooks call them.
KQ_INTERNAL void KQVectUnitStartup();
KQ_INTERNAL void KQVectUnitShutdown();
