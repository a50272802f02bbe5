// How far a long count has got, for whoever listens.
#pragma once

#include <functional>
#include <utility>

namespace brickpaths::detail {

// The listener of the count under way; empty when nobody listens.
inline std::function<void(double)>& progress_listener() {
    static std::function<void(double)> listener;
    return listener;
}

// Tells the listener, if any, that `fraction` of the count is done.
inline void report_progress(double fraction) {
    if (progress_listener()) progress_listener()(fraction);
}

// Listens for the lifetime of the scope.
class ProgressScope {
public:
    explicit ProgressScope(std::function<void(double)> listener) {
        progress_listener() = std::move(listener);
    }
    ~ProgressScope() { progress_listener() = nullptr; }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
};

}  // namespace brickpaths::detail
