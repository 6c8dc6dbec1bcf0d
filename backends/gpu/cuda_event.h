#pragma once

#include <cuda.h>

#include <cstdint>
#include <optional>

#include "backends/gpu/named_word.h"

namespace orv::gpu {

// An event as the backend holds it: the platform handle, the identifier that names it, and how
// many holders keep it alive besides that identifier (the signal and wait commands that name
// it, and calls recording it or waiting for it). The handle is destroyed by whoever lets go of
// it last, never while a command still names it: the platform gives a destroyed handle to the
// next event it makes. Name and holds share one word.
class CudaEvent {
public:
    CudaEvent() = default;
    CudaEvent(CUevent handle, int32_t record) : handle(handle), record(record) {}

    // `id` now names the event, which nothing holds yet.
    void name(int32_t id) { state_.set(NamedWord::pack(id, 0)); }

    // One more holder, through `id`; false when `id` does not name the event.
    bool hold(int32_t id) {
        return state_.update([id](uint64_t w) { return NamedWord::nameOf(w) == id; },
                             [](uint64_t w) { return w + 1; });
    }

    // One holder fewer; true when that was the last and no identifier names the event: the
    // caller destroys it.
    bool drop() { return state_.add(-1) == NamedWord::pack(NamedWord::kUnnamed, 0); }

    // `id` no longer names the event: none when it did not; otherwise whether nothing holds
    // the event, in which case the caller destroys it (or names it again if it cannot).
    std::optional<bool> unname(int32_t id) {
        uint64_t before = 0;
        if (!state_.update([id](uint64_t w) { return NamedWord::nameOf(w) == id; },
                           [](uint64_t w) {
                               return NamedWord::pack(NamedWord::kUnnamed, NamedWord::lowOf(w));
                           },
                           &before))
            return std::nullopt;
        return NamedWord::lowOf(before) == 0;
    }

    CUevent handle = nullptr;
    int32_t record = -1;  // the record's position in its pool

private:
    NamedWord state_;
};

}  // namespace orv::gpu
