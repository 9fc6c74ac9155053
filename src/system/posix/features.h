// SPDX-License-Identifier: MIT
// features.h: which Linux-only calls the POSIX implementation may use
// (internal). Each is 1 where the system has it and 0 elsewhere, where the
// POSIX fallback beside its use serves instead (macOS among others).
// Defining DEPOTDUMP_POSIX_FALLBACKS makes every one 0, so that the
// fallbacks can be compiled, and the Linux-only names checked absent, on
// Linux itself (.ci/posix-fallbacks).
#ifndef DEPOTDUMP_POSIX_FEATURES_H
#define DEPOTDUMP_POSIX_FEATURES_H

#if defined(__linux__) && !defined(DEPOTDUMP_POSIX_FALLBACKS)
#define DEPOTDUMP_LINUX 1
#else
#define DEPOTDUMP_LINUX 0
#endif

#if DEPOTDUMP_LINUX && defined(__GLIBC__)
#define DEPOTDUMP_GLIBC_AT_LEAST(minor) \
  (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= (minor)))
#else
#define DEPOTDUMP_GLIBC_AT_LEAST(minor) 0
#endif

// pidfd_open and pidfd_send_signal; else the end of a child is probed.
#define DEPOTDUMP_HAS_PIDFD DEPOTDUMP_LINUX
// eventfd; else a pipe to itself makes a stop visible to poll.
#define DEPOTDUMP_HAS_EVENTFD DEPOTDUMP_LINUX
// pipe2 with O_CLOEXEC; else pipe, then FD_CLOEXEC on each end.
#define DEPOTDUMP_HAS_PIPE2 DEPOTDUMP_LINUX
// F_SETPIPE_SZ; else pipes keep the system's capacity.
#define DEPOTDUMP_HAS_PIPE_SIZE DEPOTDUMP_LINUX
// O_PATH, AT_EMPTY_PATH and /proc/self/fd; else a directory is opened for
// reading, its search permission is left to the child, and its name comes
// from the current directory.
#define DEPOTDUMP_HAS_PATH_DESCRIPTORS DEPOTDUMP_LINUX
// sigtimedwait; else sigwait on a SIGPIPE known to be pending.
#define DEPOTDUMP_HAS_SIGTIMEDWAIT DEPOTDUMP_LINUX
// posix_spawn_file_actions_addclosefrom_np (glibc 2.34).
#define DEPOTDUMP_HAS_CLOSEFROM_ACTION DEPOTDUMP_GLIBC_AT_LEAST(34)
// strerrordesc_np (glibc 2.32); else strerror_r.
#define DEPOTDUMP_HAS_STRERRORDESC DEPOTDUMP_GLIBC_AT_LEAST(32)
// explicit_bzero (glibc 2.25); else memset through a volatile pointer.
#define DEPOTDUMP_HAS_EXPLICIT_BZERO DEPOTDUMP_GLIBC_AT_LEAST(25)
// getrandom (glibc 2.25); else /dev/urandom.
#define DEPOTDUMP_HAS_GETRANDOM DEPOTDUMP_GLIBC_AT_LEAST(25)
// madvise's MADV_POPULATE_WRITE and mincore; else nothing.
#define DEPOTDUMP_HAS_MADVISE_LINUX DEPOTDUMP_LINUX

#endif
