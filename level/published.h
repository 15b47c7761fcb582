#pragma once
// A component published under an interface it implements, for the code below it that calls it
// back without knowing its type: reads empty once the component has been destroyed.
#include "engine/core/object.h"

template <class Interface>
class Published {
 public:
  void set(engine::Component& component, Interface& as) {
    component_ = &component;
    as_ = &as;
  }
  /// The published interface, or null when nothing was published or its component is gone.
  Interface* get() const { return component_ ? as_ : nullptr; }

 private:
  engine::Ref<engine::Component> component_;
  Interface* as_ = nullptr;
};
