#pragma once

#include <string>
#include <string_view>
#include <typeindex>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::engine {

/// Component types known by name, so that templates can carry them and live trees can be cloned.
class ComponentRegistry {
 public:
  using Factory = Component* (*)();
  using Cloner = Component* (*)(const Component&);

  template <class T>
  static void Register(std::string name) {
    Add(
        std::move(name), typeid(T), [] { return static_cast<Component*>(World::New<T>()); },
        [](const Component& source) { return static_cast<Component*>(World::New<T>(static_cast<const T&>(source))); });
  }

  /// A new component of the named type, or null for an unknown name.
  static Component* Create(std::string_view name);
  /// A copy of a component of a registered type, or null when its type is not registered.
  static Component* Clone(const Component& source);
  static bool IsRegistered(std::string_view name);
  /// The registered name of a component's type, or the empty string.
  static std::string_view NameOf(const Component& component);

 private:
  static void Add(std::string name, std::type_index type, Factory factory, Cloner cloner);
};

/// Registers a component type under its own name when the library loads.
#define HOTLAUNCH_REGISTER_COMPONENT(Type)                         \
  namespace {                                                      \
  [[maybe_unused]] const bool registered##Type = [] {              \
    ::hotlaunch::engine::ComponentRegistry::Register<Type>(#Type); \
    return true;                                                   \
  }();                                                             \
  }

}  // namespace hotlaunch::engine
