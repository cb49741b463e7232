#pragma once

// Lock rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety). Other compilers see empty macros.
//
//   Common::LockImpl m_;
//   int count_ GUARDED_BY(m_) = 0;
//   void bump() REQUIRES(m_);
//   void reset() EXCLUDES(m_) { Common::LockGuard g(m_); count_ = 0; }

#if defined(__clang__)
#define COMMON_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define COMMON_THREAD_ANNOTATION(x)
#endif

// A class that is a lock (a capability).
#define CAPABILITY(x) COMMON_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock for their lifetime (RAII).
#define SCOPED_CAPABILITY COMMON_THREAD_ANNOTATION(scoped_lockable)

// A field read or written only with the lock held.
#define GUARDED_BY(x) COMMON_THREAD_ANNOTATION(guarded_by(x))
// A pointer field whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) COMMON_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order.
#define ACQUIRED_BEFORE(...) COMMON_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) COMMON_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function called with the lock held (and still held when it returns).
#define REQUIRES(...) COMMON_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) COMMON_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes the lock and returns holding it.
#define ACQUIRE(...) COMMON_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) COMMON_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// A function that releases a lock held on entry.
#define RELEASE(...) COMMON_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) COMMON_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) COMMON_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// A function that takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) COMMON_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) COMMON_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// A function called without the lock (it takes the lock itself).
#define EXCLUDES(...) COMMON_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that checks at run time that the lock is held.
#define ASSERT_CAPABILITY(x) COMMON_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) COMMON_THREAD_ANNOTATION(assert_shared_capability(x))
// A function that returns a reference to the given lock.
#define RETURN_CAPABILITY(x) COMMON_THREAD_ANNOTATION(lock_returned(x))

// Turns the analysis off for one function: for lock hand-overs the analysis
// cannot follow. Say why next to each use.
#define NO_THREAD_SAFETY_ANALYSIS COMMON_THREAD_ANNOTATION(no_thread_safety_analysis)
