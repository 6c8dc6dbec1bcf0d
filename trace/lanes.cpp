#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "trace/writer.h"

namespace orvane::trace {

using detail::kLaneBase;
using detail::kMaxLabels;
using detail::kMaxLanes;
using detail::metadataLocked;
using detail::writer;

Lane lane(const void* key, const char* kind) noexcept {
    std::lock_guard lock(writer.mutex);
    if (writer.fd < 0) return 0;
    // Keys are numbered in order of first use, the null key (a default stream) first of all.
    std::size_t k = 0;
    if (key != nullptr) {
        k = 1;
        while (k < writer.keyCount && writer.keys[k] != key) ++k;
        if (k == kMaxLanes) {
            k = kMaxLanes - 1;  // past the last, every key shares it
        } else if (k == writer.keyCount) {
            writer.keys[writer.keyCount++] = key;
        }
    }
    std::size_t index = 0;
    std::size_t sibling = 0;  // lanes of the same key before this one
    for (; index < writer.laneCount; ++index) {
        if (writer.lanes[index].key != k) continue;
        if (std::strcmp(writer.lanes[index].kind, kind) == 0) break;
        ++sibling;
    }
    if (index == kMaxLanes) index = kMaxLanes - 1;
    const std::uint32_t tid = kLaneBase + static_cast<std::uint32_t>(index);
    if (index == writer.laneCount) {
        writer.lanes[writer.laneCount++] = {k, kind};
        char name[96];
        std::snprintf(name, sizeof name, "%s %zu", kind, k);
        metadataLocked("thread_name", tid, Arg("name", name));
        // After the threads, each key's lanes together.
        metadataLocked("thread_sort_index", tid, Arg("sort_index", 1000000 + 16 * k + sibling));
    }
    return tid;
}

void setLabel(const void* key, std::string_view name) noexcept {
    std::lock_guard lock(writer.mutex);
    if (writer.fd < 0) return;
    std::size_t i = 0;
    while (i < writer.labelCount && writer.labels[i].key != key) ++i;
    if (i == kMaxLabels) return;  // a program with more kernels than this names the first ones
    char* copy = strndup(name.data(), name.size());
    if (copy == nullptr) return;
    if (i == writer.labelCount) ++writer.labelCount;
    std::free(writer.labels[i].name);
    writer.labels[i] = {key, copy};
}

// The caller gets a copy of its own: another thread naming the same key again frees the
// writer's copy, and so does the completion at exit, while this caller still formats its event.
// It holds as much of a name as an event line writes, and the rest of a UTF-8 sequence cut there.
constinit thread_local char t_label[detail::Line::kMaxText + 4] = {};

std::string_view label(const void* key) noexcept {
    std::lock_guard lock(writer.mutex);
    for (std::size_t i = 0; i < writer.labelCount; ++i) {
        if (writer.labels[i].key != key) continue;
        const std::size_t n = strnlen(writer.labels[i].name, sizeof t_label);
        std::memcpy(t_label, writer.labels[i].name, n);
        return {t_label, n};
    }
    return {};
}

}  // namespace orvane::trace
