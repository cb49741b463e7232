#pragma once

#include <string>

namespace tavi4cxx {

// The neutral value that text-returning public operations return by
// reference after a failure. Created when the library is loaded.
extern const std::string emptyString;

} // namespace tavi4cxx
