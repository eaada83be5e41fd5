#pragma once

#include <string>
#include <typeinfo>

namespace hotlaunch::base {

/// A type written with its namespaces, as messages show it ("game::BattleManager").
std::string TypeName(const std::type_info& type);

template <class T>
std::string TypeName() {
  return TypeName(typeid(T));
}

}  // namespace hotlaunch::base
