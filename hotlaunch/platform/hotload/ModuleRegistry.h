#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <hotlaunch/platform/hotload/Value.h>

namespace hotlaunch::hotload {

/// Version of the contract between the runtime and a module (the registry below and the entry
/// symbols). A module built against another version is refused.
inline constexpr int MODULE_ABI_VERSION = 1;

/// Symbols a native module exports; HOTLOAD_MODULE defines both.
inline constexpr const char* MODULE_ABI_SYMBOL = "hotlaunch_module_abi";
inline constexpr const char* MODULE_REGISTER_SYMBOL = "hotlaunch_register_module";

/// A public static method of a module type: no target, no arguments, a type-erased result.
class ModuleMethod {
 public:
  using Function = std::function<Value()>;

  ModuleMethod(std::string typeName, std::string name, Function function);

  const std::string& Name() const { return name_; }
  const std::string& TypeName() const { return typeName_; }
  /// "Type.Method", as errors name it.
  std::string FullName() const { return typeName_ + "." + name_; }

  /// Calls the method. Whatever it throws comes out as an InvocationError naming the method.
  Value Invoke() const;

  /// Calls the method and takes its result as an awaitable task of the task library. Throws a
  /// HotloadError when the result is anything else (nothing, another type, an empty task) and an
  /// InvocationError when the method throws.
  tasks::Task<> InvokeAwaitable() const;

 private:
  std::string typeName_;
  std::string name_;
  Function function_;
};

/// A type that a module declares, with its public static methods, looked up by exact name.
class ModuleType {
 public:
  explicit ModuleType(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  /// The method of that exact name, or null.
  const ModuleMethod* FindMethod(std::string_view name) const;
  /// The method names in name order.
  std::vector<std::string> MethodNames() const;

 private:
  friend class ModuleRegistry;
  std::string name_;
  std::map<std::string, ModuleMethod, std::less<>> methods_;
};

/// The types a module declares when it is loaded. A module fills it in its entry point
/// (see HOTLOAD_MODULE); afterwards it is read only.
class ModuleRegistry {
 public:
  /// Adds methods to one declared type.
  class TypeDeclaration {
   public:
    /// Declares a public static method: function takes no arguments and may return anything
    /// copyable, or nothing. A name declared twice on a type throws std::invalid_argument.
    template <class F>
    TypeDeclaration& StaticMethod(std::string name, F function) {
      using Result = std::invoke_result_t<F&>;
      registry_->AddMethod(*type_, std::move(name), [function = std::move(function)]() mutable -> Value {
        if constexpr (std::is_void_v<Result>) {
          function();
          return Value();
        } else {
          return Value::Of<std::decay_t<Result>>(function());
        }
      });
      return *this;
    }

   private:
    friend class ModuleRegistry;
    TypeDeclaration(ModuleRegistry& registry, ModuleType& type) : registry_(&registry), type_(&type) {}
    ModuleRegistry* registry_;
    ModuleType* type_;
  };

  ModuleRegistry() = default;
  ModuleRegistry(ModuleRegistry&&) = default;
  ModuleRegistry& operator=(ModuleRegistry&&) = default;

  /// Declares a type by its exact name (no namespace is implied). An empty name or a type declared
  /// twice throws std::invalid_argument.
  TypeDeclaration DeclareType(std::string name);

  /// The type of that exact name, or null.
  const ModuleType* FindType(std::string_view name) const;
  /// The type names in name order.
  std::vector<std::string> TypeNames() const;

 private:
  void AddMethod(ModuleType& type, std::string name, ModuleMethod::Function function);

  std::map<std::string, ModuleType, std::less<>> types_;
};

}  // namespace hotlaunch::hotload

/// Defines the entry point of a game-logic module, in which it declares its types:
///
///     HOTLOAD_MODULE(registry) {
///       registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame);
///     }
#define HOTLOAD_MODULE(registry)                                                     \
  extern "C" __attribute__((visibility("default"))) const int hotlaunch_module_abi = \
      ::hotlaunch::hotload::MODULE_ABI_VERSION;                                      \
  extern "C" __attribute__((visibility("default"))) void hotlaunch_register_module(  \
      ::hotlaunch::hotload::ModuleRegistry& registry)
