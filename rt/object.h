#pragma once

#include <cstdint>

namespace orv::rt {

// What an identifier names. A slot records it so that an identifier of one kind is never
// taken for another (a device's empty slot for a library, a buffer for a schedule).
enum class ObjectKind : std::uint8_t {
    Empty,
    Device,
    Buffer,
    Library,
    Kernel,
    Event,
    Stream,
    Schedule,
    Command,
};
// Kept last by whoever adds a kind: a slot stores the kind in 7 bits and checks this one.
inline constexpr ObjectKind kLastObjectKind = ObjectKind::Command;

// What one slot of the identifier pool names: the kind of the object and a pointer to its
// record (or to the platform handle it is). The slot never owns what it points to. A backend
// that keeps its records in a pool of their own also notes the record's position there, so
// that releasing the identifier can give the record back.
class Object {
public:
    Object() = default;
    Object(ObjectKind kind, void* payload, int32_t record = -1)
        : kind_(kind), payload_(payload), record_(record) {}

    ObjectKind kind() const { return kind_; }
    void* payload() const { return payload_; }
    int32_t record() const { return record_; }

    // The payload when the slot names an object of `kind`, else null.
    void* payloadOf(ObjectKind kind) const { return kind_ == kind ? payload_ : nullptr; }

private:
    ObjectKind kind_ = ObjectKind::Empty;
    void* payload_ = nullptr;
    int32_t record_ = -1;
};

}  // namespace orv::rt
