#pragma once
// Visibility of the soak support library, shared by the test program and the soak bundles so
// that both see one ledger and one message base class (one type_info for dynamic_cast).
#define QZ_SOAK_API __attribute__((visibility("default")))
