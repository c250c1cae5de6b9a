#pragma once
// Export switch of the CppMicroServices library: exporting while the library itself is
// compiled, importing everywhere else.

#include "cppmicroservices/GlobalConfig.h"

#ifdef CppMicroServices_EXPORTS
#define US_Framework_EXPORT US_ABI_EXPORT
#else
#define US_Framework_EXPORT US_ABI_IMPORT
#endif
