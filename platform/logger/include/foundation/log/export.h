#pragma once
// Symbol visibility of the host logging library (built with hidden visibility by default).

#if defined(_WIN32)
#if defined(qzfoundation_log_EXPORTS)
#define QZ_FOUNDATION_LOG_API __declspec(dllexport)
#else
#define QZ_FOUNDATION_LOG_API __declspec(dllimport)
#endif
#else
#define QZ_FOUNDATION_LOG_API __attribute__((visibility("default")))
#endif
