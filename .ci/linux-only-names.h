// SPDX-License-Identifier: MIT
// Forced before every source of the library by .ci/posix-fallbacks: the
// system headers that declare Linux-only names, then those names poisoned,
// so that any use of one outside a feature check fails to compile.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>
#pragma GCC system_header
#pragma GCC poison pipe2 eventfd getrandom explicit_bzero strerrordesc_np malloc_usable_size
#pragma GCC poison posix_spawn_file_actions_addclosefrom_np sigtimedwait mincore
#pragma GCC poison SYS_pidfd_open SYS_pidfd_send_signal F_SETPIPE_SZ O_PATH AT_EMPTY_PATH
#pragma GCC poison MADV_HUGEPAGE MADV_POPULATE_WRITE EFD_CLOEXEC EFD_NONBLOCK
