#pragma once

#include <concepts>
#include <stdexcept>

#include <hotlaunch/platform/base/TypeName.h>
#include <hotlaunch/src/core/ISingleton.h>

namespace hotlaunch {

/// Base of a class T that has one instance, reached as T::Instance(). Constructing a second T
/// while the first is known throws "T instance already created.". The instance is forgotten by
/// DestroyInstance, and also when it is deleted, so Instance() never points at a freed object.
template <class T>
class SingletonInstance {
 public:
  /// The instance registered by T's constructor, or null.
  static T* Instance() {
    static_assert(std::derived_from<T, ISingleton>, "a SingletonInstance type implements ISingleton");
    return instance != nullptr ? static_cast<T*>(instance) : nullptr;
  }

  SingletonInstance(const SingletonInstance&) = delete;
  SingletonInstance& operator=(const SingletonInstance&) = delete;

 protected:
  SingletonInstance() {
    if (instance != nullptr) throw std::runtime_error(base::TypeName<T>() + " instance already created.");
    instance = this;
  }
  ~SingletonInstance() {
    if (instance == this) instance = nullptr;
  }

  /// Forgets the instance, so that a new T may be constructed.
  void DestroyInstance() { instance = nullptr; }

 private:
  static inline SingletonInstance* instance = nullptr;
};

}  // namespace hotlaunch
