#pragma once
// A column of a sparse store: a vector of trivially copyable values. From 4 MiB on
// it lives in a mapping of its own, which grows by remapping: the system moves its
// pages instead of copying them, so a large store grows without copying and without
// faulting its memory in again. That mapping is advised for huge pages: filling a
// large store faults it in 2 MiB at a time, not 4 KiB.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace kelvo3 {

template <class T>
class StoreColumn {
    static_assert(std::is_trivially_copyable_v<T>, "a store column holds plain values");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    StoreColumn() = default;
    explicit StoreColumn(size_type n) { resize(n); }
    StoreColumn(const StoreColumn&) = delete;
    StoreColumn& operator=(const StoreColumn&) = delete;
    StoreColumn(StoreColumn&& other) noexcept { swap(other); }
    StoreColumn& operator=(StoreColumn&& other) noexcept
    {
        StoreColumn(std::move(other)).swap(*this);
        return *this;
    }
    ~StoreColumn() { release(data_, capacity_); }

    size_type size() const { return size_; }
    size_type capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    T& operator[](size_type i) { return data_[i]; }
    const T& operator[](size_type i) const { return data_[i]; }

    void reserve(size_type n)
    {
        if (n > capacity_)
            reallocate(n);
    }
    // New values are zero, as a vector's.
    void resize(size_type n)
    {
        reserve(n);
        if (n > size_)
            std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
    }
    void clear() { size_ = 0; }
    void shrink_to_fit()
    {
        if (size_ == 0) {
            release(data_, capacity_);
            data_ = nullptr;
            capacity_ = 0;
        } else if (size_ < capacity_) {
            reallocate(size_);
        }
    }
    void push_back(const T& v)
    {
        if (size_ == capacity_)
            reallocate(grown(size_ + 1));
        data_[size_++] = v;
    }
    template <class It>
    iterator insert(const_iterator pos, It first, It last)
    {
        const size_type at = static_cast<size_type>(pos - data_);
        const size_type n = static_cast<size_type>(std::distance(first, last));
        if (size_ + n > capacity_)
            reallocate(grown(size_ + n));
        std::memmove(static_cast<void*>(data_ + at + n), data_ + at, (size_ - at) * sizeof(T));
        std::copy(first, last, data_ + at);
        size_ += n;
        return data_ + at;
    }
    void swap(StoreColumn& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    static constexpr std::size_t mappedFrom = std::size_t{4} << 20;
    static constexpr std::size_t systemPage = 4096;

    // The bytes of the mapping of a capacity, 0 when the capacity lives on the heap.
    static std::size_t mapped(size_type capacity)
    {
        const std::size_t bytes = capacity * sizeof(T);
        return bytes < mappedFrom ? 0 : (bytes + systemPage - 1) & ~(systemPage - 1);
    }
    static void release(T* p, size_type capacity)
    {
        if (const std::size_t bytes = mapped(capacity))
            ::munmap(p, bytes);
        else
            std::free(p);
    }
    size_type grown(size_type n) const { return std::max(n, capacity_ + capacity_ / 2); }
    void reallocate(size_type n)
    {
        const std::size_t from = mapped(capacity_), to = mapped(n);
        void* p = nullptr;
        if (to == 0) { // on the heap, from the heap or from a mapping
            p = from == 0 ? std::realloc(data_, n * sizeof(T)) : std::malloc(n * sizeof(T));
            if (!p)
                throw std::bad_alloc();
            if (from != 0) {
                std::memcpy(p, data_, size_ * sizeof(T));
                ::munmap(data_, from);
            }
        } else if (from != 0) {
            p = ::mremap(data_, from, to, MREMAP_MAYMOVE);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
        } else {
            p = ::mmap(nullptr, to, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            if (size_)
                std::memcpy(p, data_, size_ * sizeof(T));
            std::free(data_);
        }
        // The whole mapping, so it stays one that can be remapped; only advice, ignored
        // where not given.
        if (to != 0)
            ::madvise(p, to, MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
        capacity_ = n;
    }

    T* data_ = nullptr;
    size_type size_ = 0;
    size_type capacity_ = 0;
};

} // namespace kelvo3
