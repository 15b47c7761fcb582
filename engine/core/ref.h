#pragma once
#include <memory>

namespace engine {

class Object;

/// Shared liveness record of an object or component; `target` is cleared when it is destroyed.
struct Life {
  Object* target = nullptr;
};

/// Common base of scene objects and components: owns the liveness record that `Ref`s watch.
class Object {
 public:
  Object() : life_(std::make_shared<Life>(Life{this})) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { life_->target = nullptr; }

  /// The liveness record; `Ref`s keep it alive after the object is gone.
  const std::shared_ptr<Life>& life() const { return life_; }
  /// Makes every `Ref` to this object read empty from now on.
  void kill_refs() { life_->target = nullptr; }

 private:
  std::shared_ptr<Life> life_;
};

/// A weak handle to a scene object or component. Reads empty once the target is destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* target) : life_(target ? target->life() : nullptr) {}
  Ref(T& target) : life_(target.life()) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : life_(other.life_) {}

  /// The target, or null when it was never set or has been destroyed.
  T* get() const { return life_ && life_->target ? static_cast<T*>(life_->target) : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& other) const { return get() == other.get(); }
  bool operator==(const T* other) const { return get() == other; }
  void reset() { life_.reset(); }

 private:
  template <class U>
  friend class Ref;
  std::shared_ptr<Life> life_;
};

}  // namespace engine
