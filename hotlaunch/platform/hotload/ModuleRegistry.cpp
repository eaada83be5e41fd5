#include <hotlaunch/platform/hotload/ModuleRegistry.h>

#include <exception>
#include <stdexcept>

#include <hotlaunch/platform/hotload/HotloadError.h>

namespace hotlaunch::hotload {

ModuleMethod::ModuleMethod(std::string typeName, std::string name, Function function)
    : typeName_(std::move(typeName)), name_(std::move(name)), function_(std::move(function)) {}

Value ModuleMethod::Invoke() const {
  try {
    return function_();
  } catch (const std::exception& error) {
    throw InvocationError(FullName() + " threw: " + error.what());
  } catch (...) {
    throw InvocationError(FullName() + " threw an exception that is not a std::exception");
  }
}

tasks::Task<> ModuleMethod::InvokeAwaitable() const {
  const Value result = Invoke();
  if (!result.IsTask()) {
    throw HotloadError(FullName() + " returned " + result.TypeName() + ", not an awaitable task");
  }
  tasks::Task<> task = result.AsTask();
  if (!task.IsValid()) throw HotloadError(FullName() + " returned an empty task, not an awaitable task");
  return task;
}

const ModuleMethod* ModuleType::FindMethod(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> ModuleType::MethodNames() const {
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

ModuleRegistry::TypeDeclaration ModuleRegistry::DeclareType(std::string name) {
  if (name.empty()) throw std::invalid_argument("a module type needs a name");
  auto [it, added] = types_.try_emplace(name, name);
  if (!added) throw std::invalid_argument("type \"" + name + "\" is declared twice");
  return TypeDeclaration(*this, it->second);
}

const ModuleType* ModuleRegistry::FindType(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : &it->second;
}

std::vector<std::string> ModuleRegistry::TypeNames() const {
  std::vector<std::string> names;
  for (const auto& [name, type] : types_) names.push_back(name);
  return names;
}

void ModuleRegistry::AddMethod(ModuleType& type, std::string name, ModuleMethod::Function function) {
  if (name.empty()) throw std::invalid_argument("a method of type \"" + type.name_ + "\" needs a name");
  if (type.methods_.contains(name)) {
    throw std::invalid_argument("method \"" + type.name_ + "." + name + "\" is declared twice");
  }
  std::string key = name;
  type.methods_.emplace(std::move(key), ModuleMethod(type.name_, std::move(name), std::move(function)));
}

}  // namespace hotlaunch::hotload
