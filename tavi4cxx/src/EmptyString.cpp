#include "EmptyString.h"

namespace tavi4cxx {

const std::string emptyString;

} // namespace tavi4cxx
