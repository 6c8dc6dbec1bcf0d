/*
 * Tracks identifiers as they move from live to released or kept; clearInput drops the first two
 * sets, while kept identifiers and the serial counter last across inputs.
 */
#include "model.h"

#include <algorithm>

namespace orv::fuzz {

// An identifier live under another kind also gives null. The pointer holds until that entry is
// erased.
Object* Model::find(int32_t id, Kind kind) {
    auto it = live_.find(id);
    return it != live_.end() && it->second.kind == kind ? &it->second : nullptr;
}

const Object* Model::findAny(int32_t id) const {
    auto it = live_.find(id);
    return it != live_.end() ? &it->second : nullptr;
}

// Compares serials because an identifier can be handed out again: a binding to serial 3 stays dead
// even if its old identifier returns as serial 7.
bool Model::bufferLive(uint64_t serial) const {
    return std::any_of(live_.begin(), live_.end(), [&](const auto& entry) {
        return entry.second.kind == Kind::Buffer && entry.second.serial == serial;
    });
}

bool Model::libraryPathLive(int path) const {
    return std::any_of(live_.begin(), live_.end(), [&](const auto& entry) {
        return entry.second.kind == Kind::Library && entry.second.path == path;
    });
}

bool Model::held(int32_t id) const {
    return (id >= 0 && id < devices_) || live_.count(id) != 0 || kept_.count(id) != 0;
}

// A reused identifier must leave the released list, or it would count as both live and refused.
Object& Model::add(int32_t id, Kind kind) {
    std::erase(released_, id);
    Object& object = live_[id];
    object = Object{};
    object.kind = kind;
    object.serial = ++serial_;
    return object;
}

void Model::forget(int32_t id) {
    live_.erase(id);
    released_.push_back(id);
}

void Model::keep(int32_t id) {
    live_.erase(id);
    kept_.insert(id);
}

std::vector<int32_t> Model::liveOf(Kind kind) const {
    std::vector<int32_t> ids;
    for (const auto& [id, object] : live_)
        if (object.kind == kind) ids.push_back(id);
    return ids;
}

void Model::clearInput() {
    live_.clear();
    released_.clear();
}

}  // namespace orv::fuzz
