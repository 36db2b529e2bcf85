#pragma once

#include <exception>
#include <string>

namespace tavi {

// What an exception says: its what(), or "unknown exception" for one that is
// not a std::exception. For boundaries that turn whatever a library threw
// (OpenCV, dlib, an allocation) into an error result.
std::string describeException(const std::exception_ptr& error);

// The same for the exception being handled: call inside a catch block.
inline std::string describeCurrentException() { return describeException(std::current_exception()); }

}  // namespace tavi
