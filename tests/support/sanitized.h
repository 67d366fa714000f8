// KORVESSA_TEST_SANITIZED is defined in builds under AddressSanitizer or
// ThreadSanitizer, whose shadow memory does not fit an address-space limit.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVESSA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVESSA_TEST_SANITIZED 1
#endif
