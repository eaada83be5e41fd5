#pragma once

#include <exception>
#include <string>

namespace hotlaunch::base {

/// What an exception says, whatever its type: what() of a std::exception, otherwise
/// "exception of type T" (a thrown int, a game type of its own). Never throws.
std::string DescribeException(const std::exception_ptr& exception) noexcept;

/// DescribeException of the exception being handled; call it inside a catch block.
std::string DescribeCurrentException() noexcept;

}  // namespace hotlaunch::base
