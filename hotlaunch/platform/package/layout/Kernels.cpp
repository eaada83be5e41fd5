/*
 * Holds the process-wide choice of scan form in one atomic, and falls back to Portable where no
 * vector form is built.
 */
#include <hotlaunch/platform/package/layout/Kernels.h>

#include <atomic>

namespace hotlaunch::package::kernels {

namespace {
std::atomic<Form> active{HAS_VECTOR ? Form::Vector : Form::Portable};
}

Form Active() { return active.load(std::memory_order_relaxed); }

void Use(Form form) { active.store(HAS_VECTOR ? form : Form::Portable, std::memory_order_relaxed); }

}  // namespace hotlaunch::package::kernels
