// No C++ exception may cross the C ABI: every export runs its body through one of these.
#pragma once

#include <exception>

namespace quorvel::native {

// For exports that return 1 on success and 0 on failure.
template <typename F>
int guardBool(F&& body) noexcept {
    try {
        return body() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// For exports that return a status code; `failed` is returned when the body throws.
template <typename F>
int guardStatus(int failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

}  // namespace quorvel::native
