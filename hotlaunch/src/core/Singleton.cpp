#include <hotlaunch/src/core/Singleton.h>

#include <algorithm>
#include <exception>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/core/SingletonDriver.h>

namespace hotlaunch {

bool Singleton::isInitialize = false;
engine::Ref<engine::GameObject> Singleton::driver;
engine::Ref<SingletonDriver> Singleton::behaviour;
std::vector<Singleton::Wrapper> Singleton::wrappers;
bool Singleton::isDirty = false;
int Singleton::tickDepth = 0;
std::vector<std::unique_ptr<ISingleton>> Singleton::retired;
bool Singleton::shuttingDown = false;
std::vector<const ISingleton*> Singleton::shutDown;

void Singleton::Initialize() {
  if (isInitialize) throw std::runtime_error(" Singleton is initialized !");
  isInitialize = true;
  driver = engine::GameObject::Create("[Singleton]");
  behaviour = driver->AddComponent<SingletonDriver>();
  driver->DontDestroyOnLoad();
}

std::int32_t Singleton::GetMinPriority() {
  std::int32_t min = 0;
  for (const Wrapper& wrapper : wrappers) min = std::min(min, wrapper.Priority);
  return min;
}

ISingleton* Singleton::Find(const std::type_info& type) {
  const std::type_index wanted(type);
  for (const Wrapper& wrapper : wrappers) {
    if (wrapper.Type == wanted) return wrapper.Singleton.get();
  }
  return nullptr;
}

void Singleton::Register(std::unique_ptr<ISingleton> singleton, std::int32_t priority, const std::type_info& type) {
  wrappers.emplace_back(std::move(singleton), priority, std::type_index(type));
  isDirty = true;
}

bool Singleton::Destroy(const std::type_info& type) {
  ISingleton* service = Find(type);
  if (service == nullptr) return false;
  if (shuttingDown) {
    // The shutdown walk owns the list until it ends; the service only gets its OnDestroy now.
    if (!ShutDownAlready(service)) {
      shutDown.push_back(service);
      service->OnDestroy();
    }
    return true;
  }
  service->OnDestroy();
  // OnDestroy may have changed the list; find the wrapper again by its service.
  auto it = std::find_if(wrappers.begin(), wrappers.end(),
                         [service](const Wrapper& wrapper) { return wrapper.Singleton.get() == service; });
  if (it != wrappers.end()) {
    std::unique_ptr<ISingleton> owned = std::move(it->Singleton);
    wrappers.erase(it);
    Retire(std::move(owned));
  }
  return true;
}

void Singleton::Retire(std::unique_ptr<ISingleton> singleton) {
  if (tickDepth > 0) {
    retired.push_back(std::move(singleton));
  }
  // Otherwise the service is deleted here, as the owner goes out of scope.
}

void Singleton::ReleaseRetired() {
  while (!retired.empty()) {
    // A destructor may retire further services; take the batch out first.
    std::vector<std::unique_ptr<ISingleton>> batch;
    batch.swap(retired);
  }
}

void Singleton::Update() {
  if (isDirty) {
    isDirty = false;
    // Descending priority; services of equal priority have no defined order.
    std::sort(wrappers.begin(), wrappers.end(),
              [](const Wrapper& left, const Wrapper& right) { return left.Priority > right.Priority; });
  }
  const float deltaTime = engine::World::Current().Time().deltaTime;
  struct TickScope {
    TickScope() { ++tickDepth; }
    ~TickScope() {
      if (--tickDepth == 0) ReleaseRetired();
    }
  } scope;
  // Live walk by index, the length read at every step.
  for (std::size_t index = 0; index < wrappers.size(); ++index) {
    ISingleton* service = wrappers[index].Singleton.get();
    service->Update(deltaTime);
  }
}

void Singleton::OnDestroy() {
  if (!isInitialize) return;
  // The list stays whole while the services' OnDestroy run, so each can still reach its peers.
  // The walk is live: a service created meanwhile is appended and destroyed by the same walk, and
  // one destroyed by a peer (DestroySingleton) gets its OnDestroy there and only there. The first
  // exception passes on after every service was handled.
  std::exception_ptr failure;
  shuttingDown = true;
  for (std::size_t index = 0; index < wrappers.size(); ++index) {
    ISingleton* service = wrappers[index].Singleton.get();
    if (ShutDownAlready(service)) continue;
    shutDown.push_back(service);
    try {
      service->OnDestroy();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  shuttingDown = false;
  shutDown.clear();
  std::vector<Wrapper> all;
  all.swap(wrappers);
  isDirty = false;
  for (Wrapper& wrapper : all) Retire(std::move(wrapper.Singleton));
  all.clear();
  isInitialize = false;
  if (driver) engine::Destroy(driver.Get());
  driver = nullptr;
  behaviour = nullptr;
  if (failure) std::rethrow_exception(failure);
}

bool Singleton::ShutDownAlready(const ISingleton* service) {
  return std::find(shutDown.begin(), shutDown.end(), service) != shutDown.end();
}

engine::Ref<SingletonDriver> Singleton::Behaviour() { return behaviour; }

engine::Coroutine Singleton::StartCoroutine(engine::Routine routine) {
  if (!behaviour) {
    LogUtil::Error("Singleton.StartCoroutine: the registry is not initialized");
    return {};
  }
  return engine::CoroutineRunner::Current().Start(*behaviour, std::move(routine));
}

engine::Coroutine Singleton::StartCoroutine(std::string_view methodName) {
  if (!behaviour) {
    LogUtil::Error("Singleton.StartCoroutine: the registry is not initialized");
    return {};
  }
  return engine::CoroutineRunner::Current().Start(*behaviour, methodName);
}

void Singleton::StopCoroutine(engine::Coroutine handle) {
  if (behaviour) engine::CoroutineRunner::Current().Stop(*behaviour, handle);
}

void Singleton::StopCoroutine(std::string_view methodName) {
  if (behaviour) engine::CoroutineRunner::Current().Stop(*behaviour, methodName);
}

void Singleton::StopAllCoroutines() {
  if (behaviour) engine::CoroutineRunner::Current().StopAll(*behaviour);
}

}  // namespace hotlaunch
