#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace orv::sim {

// The live objects of one kind, keyed by the handle the platform hands out (the object's
// address). A handle is checked here before it is used, so a destroyed or foreign handle is
// refused instead of followed; work still queued keeps its object alive through its own
// reference.
template <class T>
class Registry {
public:
    template <class Handle>
    Handle* add(std::shared_ptr<T> object) {
        T* key = object.get();
        std::lock_guard lock(mutex_);
        objects_.emplace(key, std::move(object));
        return reinterpret_cast<Handle*>(key);
    }

    std::shared_ptr<T> find(const void* handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    std::shared_ptr<T> remove(const void* handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<T>> objects_;
};

}  // namespace orv::sim
