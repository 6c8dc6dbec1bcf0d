#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace bench {

// A page-aligned array of trivial elements, uninitialised: every peer gets the same memory,
// and an OpenCL buffer over it can use it in place.
template <class T>
class PageArray {
public:
    explicit PageArray(std::size_t count) : size_(count) {
        const std::size_t bytes = (count * sizeof(T) + kPage - 1) / kPage * kPage;
        data_.reset(static_cast<T*>(std::aligned_alloc(kPage, bytes == 0 ? kPage : bytes)));
        if (!data_) throw std::bad_alloc();
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t bytes() const { return size_ * sizeof(T); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }

private:
    static constexpr std::size_t kPage = 4096;
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
    std::size_t size_;
};

}  // namespace bench
