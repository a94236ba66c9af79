#ifndef TOLVA_BASE_THREAD_ANNOTATIONS_H_
#define TOLVA_BASE_THREAD_ANNOTATIONS_H_

// Clang's thread-safety attributes: they say which mutex guards a member and which lock a
// function needs, and clang -Wthread-safety checks every access against them
// (scripts/thread-safety.sh). Other compilers see empty macros.
//
//   Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);
//   void Bump() EXCLUDES(mutex_);         // takes mutex_ itself
//   void BumpLocked() REQUIRES(mutex_);   // the caller holds it

#if defined(__clang__)
#define TOLVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOLVA_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (a mutex).
#ifndef CAPABILITY
#define CAPABILITY(x) TOLVA_THREAD_ANNOTATION(capability(x))
#endif

// A type whose objects hold a lock for their lifetime (a scoped lock).
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY TOLVA_THREAD_ANNOTATION(scoped_lockable)
#endif

// The member is read and written only with the given mutex held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) TOLVA_THREAD_ANNOTATION(guarded_by(x))
#endif

// What the pointer points to is read and written only with the given mutex held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) TOLVA_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// The caller must hold the given mutexes.
#ifndef REQUIRES
#define REQUIRES(...) TOLVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif

// The caller must not hold the given mutexes (the function takes them).
#ifndef EXCLUDES
#define EXCLUDES(...) TOLVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

// The function takes or releases the given mutexes (`this` when none is named).
#ifndef ACQUIRE
#define ACQUIRE(...) TOLVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) TOLVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif

// The function checks at run time that the mutex is held; the analysis then assumes it.
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) TOLVA_THREAD_ANNOTATION(assert_capability(x))
#endif

// The function returns a reference to the given mutex.
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) TOLVA_THREAD_ANNOTATION(lock_returned(x))
#endif

// Turns the analysis off for one function whose locking it cannot follow; say why beside it.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS TOLVA_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

#endif  // TOLVA_BASE_THREAD_ANNOTATIONS_H_
