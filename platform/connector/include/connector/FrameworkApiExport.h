#pragma once
// CONNECTOR_FRAMEWORK_API marks what the connector framework library exports; everything else in
// it stays hidden.
#if defined(__GNUC__) || defined(__clang__)
#define CONNECTOR_FRAMEWORK_API __attribute__((visibility("default")))
#else
#define CONNECTOR_FRAMEWORK_API
#endif
