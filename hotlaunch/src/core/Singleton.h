#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <hotlaunch/platform/base/TypeName.h>
#include <hotlaunch/platform/engine/Coroutine.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/src/core/ISingleton.h>
#include <hotlaunch/src/core/LogUtil.h>

namespace hotlaunch {

class SingletonDriver;

/// A class type the registry can manage: it implements ISingleton and has a parameterless
/// constructor.
template <class T>
concept SingletonService = std::is_class_v<T> && std::derived_from<T, ISingleton> && std::default_initializable<T>;

/// The registry of the game logic's long-lived services. Each service is created by its type
/// with a priority, found and destroyed by its exact run-time type, and, once Initialize made the
/// driver object, ticked every frame, the highest priority first. The registry owns the services;
/// a pointer it hands out stays valid until the service is destroyed through the registry (a
/// service destroyed during a tick lives until the tick ends). Main thread only.
class Singleton {
 public:
  /// A registered service with its priority and its exact type.
  struct Wrapper {
    Wrapper(std::unique_ptr<ISingleton> singleton, std::int32_t priority, std::type_index type)
        : Priority(priority), Singleton(std::move(singleton)), Type(type) {}
    std::int32_t Priority;
    std::unique_ptr<ISingleton> Singleton;
    std::type_index Type;
  };

  /// Creates the driver object "[Singleton]", kept across scene loads. Throws
  /// " Singleton is initialized !" when called again without OnDestroy in between.
  static void Initialize();

  /// Creates, initialises and registers a T. Priority 0 places it after every service registered
  /// so far (one below the lowest priority present, or -1). Throws "The priority can not be
  /// negative" for a negative priority and "Module is already existed : T" for a second T, both
  /// before anything is constructed; an exception of T's constructor or Initialize passes through
  /// and nothing is registered.
  template <SingletonService T>
  static T* CreateSingleton(std::int32_t priority) {
    if (priority < 0) throw std::runtime_error("The priority can not be negative");
    if (Contains<T>()) throw std::runtime_error("Module is already existed : " + base::TypeName<T>());
    if (priority == 0) priority = GetMinPriority() - 1;
    auto instance = std::make_unique<T>();
    T* created = instance.get();
    static_cast<ISingleton*>(created)->Initialize();
    Register(std::move(instance), priority, typeid(T));
    return created;
  }

  /// The registered service of exactly type T, or null with the error line "Not found manager : T".
  template <SingletonService T>
  static T* GetSingleton() {
    if (ISingleton* found = Find(typeid(T))) return dynamic_cast<T*>(found);
    LogUtil::Error("Not found manager : " + base::TypeName<T>());
    return nullptr;
  }

  /// Calls OnDestroy of the registered T and unregisters it; false, without a log line, when absent.
  template <SingletonService T>
  static bool DestroySingleton() {
    return Destroy(typeid(T));
  }

  template <SingletonService T>
  static bool Contains() {
    return Find(typeid(T)) != nullptr;
  }

  /// One tick: sorts by priority if a service was added since the last tick, then updates every
  /// service with the frame's scaled delta time. The list is walked live by index: a service
  /// created during the tick is updated at its end, one destroyed shifts the later ones down.
  static void Update();

  /// Destroys every service, in the current list order, and the driver object. Every service stays
  /// registered until the last OnDestroy has run, so services can reach their peers; a service
  /// created during the walk is destroyed by it too. Does nothing unless initialised; afterwards
  /// Initialize may be called again.
  static void OnDestroy();

  /// Iterator routines run on the driver component, so code that is not a component can use them.
  /// Without a driver (before Initialize) nothing starts: an error line and an empty handle.
  static engine::Coroutine StartCoroutine(engine::Routine routine);
  /// Starts a routine method of the driver by name (see SingletonDriver::AddRoutineMethod).
  static engine::Coroutine StartCoroutine(std::string_view methodName);
  static void StopCoroutine(engine::Coroutine handle);
  static void StopCoroutine(std::string_view methodName);
  static void StopAllCoroutines();

  static bool IsInitialized() { return isInitialize; }
  /// The driver component, or none before Initialize.
  static engine::Ref<SingletonDriver> Behaviour();
  /// The registered services in tick order (creation order for those added since the last tick).
  static const std::vector<Wrapper>& Wrappers() { return wrappers; }

 private:
  static std::int32_t GetMinPriority();
  static ISingleton* Find(const std::type_info& type);
  static void Register(std::unique_ptr<ISingleton> singleton, std::int32_t priority, const std::type_info& type);
  static bool Destroy(const std::type_info& type);
  /// Deletes a service now, or at the end of the tick when one is running.
  static void Retire(std::unique_ptr<ISingleton> singleton);
  static void ReleaseRetired();
  static bool ShutDownAlready(const ISingleton* service);

  static bool isInitialize;
  static engine::Ref<engine::GameObject> driver;
  static engine::Ref<SingletonDriver> behaviour;
  static std::vector<Wrapper> wrappers;
  static bool isDirty;
  static int tickDepth;
  static std::vector<std::unique_ptr<ISingleton>> retired;
  static bool shuttingDown;
  static std::vector<const ISingleton*> shutDown;  // services whose OnDestroy ran in this walk
};

}  // namespace hotlaunch
