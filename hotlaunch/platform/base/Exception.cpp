/*
 * Turns an exception pointer into text by rethrowing it, so that catch clauses can sort it by
 * type; an outer try keeps failures inside the noexcept function.
 */
#include <hotlaunch/platform/base/Exception.h>

#include <cxxabi.h>

#include <hotlaunch/platform/base/TypeName.h>

namespace hotlaunch::base {

std::string DescribeException(const std::exception_ptr& exception) noexcept {
  try {
    if (!exception) return "no exception";
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
      // Null for a foreign exception, one not thrown by C++ code.
      const std::type_info* type = abi::__cxa_current_exception_type();
      return type != nullptr ? "exception of type " + TypeName(*type) : "unknown exception";
    }
  } catch (...) {
    // Building the text itself failed (out of memory).
    return {};
  }
}

std::string DescribeCurrentException() noexcept { return DescribeException(std::current_exception()); }

}  // namespace hotlaunch::base
