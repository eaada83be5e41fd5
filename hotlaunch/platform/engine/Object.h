#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

namespace hotlaunch::engine {

class World;

/// Identity of an engine object: its world, a slot of that world and the generation the slot had
/// when the object was made. A destroyed object's slot moves to a new generation at once, and a
/// handle kept from an earlier world never matches an object of a later one.
struct ObjectId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  std::uint32_t world = 0;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

/// Base of everything the world owns: scene objects, components and assets. Objects are made with
/// World::New and destroyed with engine::Destroy; their memory is released in the late phase of
/// the frame, so an object may destroy itself from inside its own callback.
class Object {
 public:
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  ObjectId Id() const { return id_; }

  /// False from the moment the object is destroyed.
  bool IsAlive() const;

 protected:
  Object();
  /// A copy is a new object with an identity of its own; used when trees are cloned.
  Object(const Object&);

  /// Runs the object's own tear-down when it is destroyed; the world has already marked it dead.
  virtual void OnDestroyRequested() {}

 private:
  friend class World;
  friend void Destroy(Object* object);
  ObjectId id_;
};

/// Destroys an object (a scene object with its components and children, a component, or an
/// asset). Handles to it compare equal to none at once. Destroying none or a dead object is a no-op.
void Destroy(Object* object);

namespace detail {
bool IsAlive(ObjectId id);
/// Throws std::logic_error for a use of an empty or destroyed handle of the given type.
[[noreturn]] void ThrowNoObject(const std::type_info& type);
}  // namespace detail

/// A handle to an engine object: a pointer paired with the identity it had. A handle to a
/// destroyed object is none, so "if it exists" is a plain boolean test.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT: none converts implicitly, as for pointers.
  Ref(T* object) : object_(object), id_(object ? object->Id() : ObjectId{}) {}  // NOLINT

  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
      : object_(other.Get()), id_(object_ ? other.Id() : ObjectId{}) {}  // NOLINT

  bool Exists() const { return object_ != nullptr && detail::IsAlive(id_); }
  explicit operator bool() const { return Exists(); }

  /// The object, or null when it no longer exists.
  T* Get() const { return Exists() ? object_ : nullptr; }
  /// The object; throws std::logic_error naming T when the handle is empty or the object was
  /// destroyed, in every build.
  T* operator->() const {
    if (!Exists()) [[unlikely]]
      detail::ThrowNoObject(typeid(T));
    return object_;
  }
  T& operator*() const { return *operator->(); }
  ObjectId Id() const { return id_; }

  friend bool operator==(const Ref& a, std::nullptr_t) { return !a.Exists(); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.Get() == b.Get(); }

 private:
  T* object_ = nullptr;
  ObjectId id_;
};

/// The handle of a live object as a derived type, or none.
template <class T, class U>
Ref<T> RefCast(const Ref<U>& ref) {
  return Ref<T>(dynamic_cast<T*>(ref.Get()));
}

}  // namespace hotlaunch::engine
