/*
 * Keeps component factories and cloners in two maps, by name for Create and by type for Clone and
 * NameOf.
 */
#include <hotlaunch/platform/engine/ComponentRegistry.h>

#include <map>
#include <unordered_map>

namespace hotlaunch::engine {

namespace {
struct Entry {
  std::string name;
  ComponentRegistry::Factory factory;
  ComponentRegistry::Cloner cloner;
};

struct Registry {
  std::map<std::string, Entry, std::less<>> byName;
  std::unordered_map<std::type_index, Entry> byType;
};

// Built on first use, because registrations run during static initialisation, when a
// namespace-level map in this file might not exist yet.
Registry& Types() {
  static Registry registry;
  return registry;
}
}  // namespace

void ComponentRegistry::Add(std::string name, std::type_index type, Factory factory, Cloner cloner) {
  Entry entry{name, factory, cloner};
  // A repeated name or type replaces the earlier entry in its own map only.
  Types().byName[name] = entry;
  Types().byType.insert_or_assign(type, entry);
}

Component* ComponentRegistry::Create(std::string_view name) {
  auto& byName = Types().byName;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second.factory();
}

Component* ComponentRegistry::Clone(const Component& source) {
  auto& byType = Types().byType;
  // typeid gives the dynamic type, and only an exact match counts: an unregistered subclass of a
  // registered type gives null.
  auto it = byType.find(typeid(source));
  return it == byType.end() ? nullptr : it->second.cloner(source);
}

bool ComponentRegistry::IsRegistered(std::string_view name) {
  return Types().byName.find(name) != Types().byName.end();
}

std::string_view ComponentRegistry::NameOf(const Component& component) {
  auto& byType = Types().byType;
  auto it = byType.find(typeid(component));
  // The view points into the entry, so registering the type again can invalidate it.
  return it == byType.end() ? std::string_view{} : std::string_view(it->second.name);
}

}  // namespace hotlaunch::engine
