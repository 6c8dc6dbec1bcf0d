#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "rt/named_word.h"

namespace orv::rt {

// The lifetime of a record that an identifier names and that calls use without a lock: the
// identifier, and how many holders keep the record alive besides it, in one word. A call holds
// the record through the identifier it looked up, so a record released meanwhile, or already
// naming another object, is refused; a release unnames it, and whoever lets go last (the
// release, or the last holder) frees it. The record must stay in memory that is never given
// back while the runtime lives (a record pool's slot), since a late hold reads the word.
class Holds {
public:
    Holds() = default;
    // A record pool resets and refills a slot by assignment, and a late hold may read the word
    // meanwhile: the word stays the slot's own, changed only by the steps below.
    Holds(const Holds&) {}
    Holds& operator=(const Holds&) { return *this; }

    // `id` now names the record, which nothing holds yet.
    void name(int32_t id) { state_.set(NamedWord::pack(id, 0)); }

    // One more holder, through `id`; false when `id` does not name the record.
    bool hold(int32_t id) {
        return state_.update([id](uint64_t w) { return NamedWord::nameOf(w) == id; },
                             [](uint64_t w) { return w + 1; });
    }

    // Whether `id` still names the record: a holder learns that a release has begun.
    bool named(int32_t id) const { return NamedWord::nameOf(state_.get()) == id; }

    // One holder fewer; true when that was the last and no identifier names the record: the
    // caller frees it.
    bool drop() { return state_.add(-1) == NamedWord::pack(NamedWord::kUnnamed, 0); }

    // `id` no longer names the record: none when it did not (two racing releases cannot both
    // succeed); otherwise whether nothing but the caller's own `own` holds hold the record, in
    // which case the caller frees it once it lets go (or names it again if it cannot).
    std::optional<bool> unname(int32_t id, uint32_t own = 0) {
        uint64_t before = 0;
        if (!state_.update([id](uint64_t w) { return NamedWord::nameOf(w) == id; },
                           [](uint64_t w) {
                               return NamedWord::pack(NamedWord::kUnnamed, NamedWord::lowOf(w));
                           },
                           &before))
            return std::nullopt;
        return NamedWord::lowOf(before) == own;
    }

    // A release that could not free the record names it by `id` again, keeping its holders.
    void rename(int32_t id) {
        state_.update([](uint64_t) { return true; },
                      [id](uint64_t w) { return NamedWord::pack(id, NamedWord::lowOf(w)); });
    }

private:
    NamedWord state_;
};

// Holds a record of T (a Holds) for one call, through the identifier the call looked up; the
// last holder out of a record no identifier names calls `free` on it. Empty when the record is
// null or `id` no longer names it.
template <class T, class Free>
class Held {
public:
    Held(T* record, int32_t id, Free free)
        : record_(record != nullptr && record->hold(id) ? record : nullptr),
          free_(std::move(free)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (record_ != nullptr && record_->drop()) free_(*record_);
    }

    T* get() const { return record_; }
    T* operator->() const { return record_; }
    T& operator*() const { return *record_; }
    explicit operator bool() const { return record_ != nullptr; }

private:
    T* record_;
    Free free_;
};

}  // namespace orv::rt
