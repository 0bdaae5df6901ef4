// Included first in every host test, support and host-architecture file:
// the host's own headers are read before any kernel header defines a macro
// that they use as a name (__init, __user, ...), and their include guards
// keep them from being read again afterwards.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>
#include <malloc.h>
#include <unistd.h>
#include <sys/wait.h>
#include <ctime>
#include <time.h>
#include <sys/time.h>

// The kernel's time records share their tags with the host's and differ
// in layout: past this point the tags name the kernel's. mktime follows
// the archive's k_ rename of C-library names.
#define timespec k_timespec
#define timex k_timex
#define tm k_tm
#undef ADJ_OFFSET_SINGLESHOT
#undef ADJ_OFFSET_SS_READ
#undef STA_RONLY
// The clone flags are the kernel's own from here on (same values).
#undef CSIGNAL
#undef CLONE_VM
#undef CLONE_FS
#undef CLONE_FILES
#undef CLONE_SIGHAND
#undef CLONE_PTRACE
#undef CLONE_VFORK
#undef CLONE_PARENT
#undef CLONE_THREAD
#undef CLONE_NEWNS
#undef CLONE_SYSVSEM
#undef CLONE_SETTLS
#undef CLONE_PARENT_SETTID
#undef CLONE_CHILD_CLEARTID
#undef CLONE_UNTRACED
#undef CLONE_CHILD_SETTID
#undef CLONE_NEWUTS
#undef CLONE_NEWIPC
#undef CLONE_NEWUSER
#undef CLONE_NEWPID
#undef CLONE_NEWNET
#undef CLONE_IO
#undef _NSIG
#undef SI_USER
#undef SI_KERNEL
#undef SI_ASYNCIO
// The file-mode bits are the kernel's own from here on (same values).
#undef S_IFMT
#undef S_IFSOCK
#undef S_IFLNK
#undef S_IFREG
#undef S_IFBLK
#undef S_IFDIR
#undef S_IFCHR
#undef S_IFIFO
#undef S_ISUID
#undef S_ISGID
#undef S_ISVTX
#undef S_IRWXU
#undef S_IRUSR
#undef S_IWUSR
#undef S_IXUSR
#undef S_IRWXG
#undef S_IRGRP
#undef S_IWGRP
#undef S_IXGRP
#undef S_IRWXO
#undef S_IROTH
#undef S_IWOTH
#undef S_IXOTH
#undef S_ISLNK
#undef S_ISREG
#undef S_ISDIR
#undef S_ISCHR
#undef S_ISBLK
#undef S_ISFIFO
#undef S_ISSOCK
// The scheduler's parameter record shares its tag with the host's too.
#define sched_param k_sched_param
// As is the checked policy change, which the archives carry as k_ too.
#define sched_setscheduler k_sched_setscheduler
#define timeval k_timeval
#define itimerval k_itimerval
#define itimerspec k_itimerspec
// The wait status macros are the kernel's own from here on (same meaning).
#undef WIFEXITED
#undef WEXITSTATUS
#undef WIFSIGNALED
#undef WTERMSIG
#undef WCOREDUMP
#undef WIFSTOPPED
#undef WSTOPSIG
#undef WIFCONTINUED
#undef ITIMER_REAL
#undef ITIMER_VIRTUAL
#undef ITIMER_PROF
#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#undef CLOCK_PROCESS_CPUTIME_ID
#undef CLOCK_THREAD_CPUTIME_ID
#undef CLOCK_MONOTONIC_RAW
#undef CLOCK_REALTIME_COARSE
#undef CLOCK_MONOTONIC_COARSE
#undef TIMER_ABSTIME
#undef SIGALRM
#undef SIGXCPU
#undef SIGVTALRM
#undef SIGPROF
#define timezone k_timezone
#define mktime k_mktime
