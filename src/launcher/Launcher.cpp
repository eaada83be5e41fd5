#include "src/launcher/Launcher.h"

#include "platform/engine/ComponentRegistry.h"

namespace hotlaunch {

namespace {
engine::Ref<Launcher> g_instance;
}

engine::Ref<Launcher> Launcher::Instance() { return g_instance; }

}  // namespace hotlaunch

using hotlaunch::Launcher;
HOTLAUNCH_REGISTER_COMPONENT(Launcher)
