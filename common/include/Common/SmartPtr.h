/*
 * Two owning pointers that keep an object alive through its own addRef() and release(), one giving
 * full access and one read-only access. A non-null pointer accounts for one reference: copying
 * adds one, moving hands it over, and destruction gives it back. Since the count sits in the
 * object, several pointers made from the same raw pointer still share it.
 */
#pragma once

#include <cstddef>
#include <utility>

#include "Common/IRefCnt.h"

namespace Common {

// Intrusive owning pointer: taking a raw pointer adds a reference.
template <class T>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    SmartPtr(std::nullptr_t) noexcept {}
    SmartPtr(T* p) noexcept : p_(p) { acquire(); }
    SmartPtr(const SmartPtr& o) noexcept : p_(o.p_) { acquire(); }
    // The reference moves along, so the count stays as it is. Without nulling o, its destructor
    // would release the same reference again.
    SmartPtr(SmartPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U>
    SmartPtr(const SmartPtr<U>& o) noexcept : p_(o.get())
    {
        acquire();
    }
    ~SmartPtr() { drop(); }

    SmartPtr& operator=(const SmartPtr& o) noexcept
    {
        reset(o.p_);
        return *this;
    }
    SmartPtr& operator=(SmartPtr&& o) noexcept
    {
        // A move onto itself would otherwise drop the reference and end up null.
        if (this != &o) {
            drop();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    SmartPtr& operator=(T* p) noexcept
    {
        reset(p);
        return *this;
    }

    void reset(T* p = nullptr) noexcept
    {
        // The new reference is taken before the old one goes. Resetting to the object already held
        // thus counts 1, 2, 1; the other order would reach 0 and delete it.
        T* old = p_;
        p_ = p;
        acquire();
        if (old)
            old->release();
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    // Null is not checked here or in operator->, so the caller tests first.
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool isNull() const noexcept { return p_ == nullptr; }

private:
    void acquire() noexcept
    {
        if (p_)
            p_->addRef();
    }
    void drop() noexcept
    {
        if (p_) {
            T* p = p_;
            // Cleared first, because release() may delete the object and run code that reaches
            // this pointer again.
            p_ = nullptr;
            p->release();
        }
    }
    T* p_ = nullptr;
};

// Intrusive owning pointer to an object that may only be read.
template <class T>
class SmartPtrToConst {
public:
    SmartPtrToConst() noexcept = default;
    SmartPtrToConst(std::nullptr_t) noexcept {}
    SmartPtrToConst(const T* p) noexcept : p_(p) { acquire(); }
    SmartPtrToConst(const SmartPtrToConst& o) noexcept : p_(o.p_) { acquire(); }
    SmartPtrToConst(SmartPtrToConst&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    // Shares the object with the SmartPtr; addRef() and release() are const in IRefCnt, so they
    // work through a const T*.
    SmartPtrToConst(const SmartPtr<T>& o) noexcept : p_(o.get()) { acquire(); }
    ~SmartPtrToConst() { drop(); }

    SmartPtrToConst& operator=(const SmartPtrToConst& o) noexcept
    {
        reset(o.p_);
        return *this;
    }
    SmartPtrToConst& operator=(SmartPtrToConst&& o) noexcept
    {
        if (this != &o) {
            drop();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    SmartPtrToConst& operator=(const T* p) noexcept
    {
        reset(p);
        return *this;
    }

    void reset(const T* p = nullptr) noexcept
    {
        // Same order as in SmartPtr::reset(): acquire first, then release.
        const T* old = p_;
        p_ = p;
        acquire();
        if (old)
            old->release();
    }

    const T* get() const noexcept { return p_; }
    const T* operator->() const noexcept { return p_; }
    const T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool isNull() const noexcept { return p_ == nullptr; }

private:
    void acquire() noexcept
    {
        if (p_)
            p_->addRef();
    }
    void drop() noexcept
    {
        if (p_) {
            const T* p = p_;
            p_ = nullptr;
            p->release();
        }
    }
    const T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const SmartPtr<T>& a, const SmartPtr<U>& b) noexcept
{
    return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const SmartPtr<T>& a, const SmartPtr<U>& b) noexcept
{
    return a.get() != b.get();
}
template <class T>
bool operator==(const SmartPtr<T>& a, std::nullptr_t) noexcept
{
    return a.get() == nullptr;
}
template <class T>
bool operator!=(const SmartPtr<T>& a, std::nullptr_t) noexcept
{
    return a.get() != nullptr;
}

} // namespace Common
