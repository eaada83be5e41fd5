#pragma once

namespace hotlaunch::package::kernels {

/// The package layer's byte scans (file-name checks, SHA-256 digest parsing, manifest field
/// splitting) come in a portable form, which every machine runs, and a vector form for processors
/// with SSE2, which x86-64 builds run by default. Both give the same answers; the switch lets a
/// benchmark measure both and a test cover both on one machine.
enum class Form { Portable, Vector };

/// Whether this build has the vector forms.
#if defined(__SSE2__)
inline constexpr bool HAS_VECTOR = true;
#else
inline constexpr bool HAS_VECTOR = false;
#endif

/// The form every scan of this process uses.
Form Active();
/// Switches every scan of this process to a form (Vector falls back to Portable where the build has
/// no vector forms). Set it while no package work runs; for benchmarks and tests.
void Use(Form form);

/// Uses a form for the life of the object, then the one before.
class ScopedForm {
 public:
  explicit ScopedForm(Form form) : before_(Active()) { Use(form); }
  ~ScopedForm() { Use(before_); }
  ScopedForm(const ScopedForm&) = delete;
  ScopedForm& operator=(const ScopedForm&) = delete;

 private:
  Form before_;
};

}  // namespace hotlaunch::package::kernels
