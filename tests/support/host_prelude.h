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
// The scheduler's parameter record shares its tag with the host's too.
#define sched_param k_sched_param
#define timeval k_timeval
#define timezone k_timezone
#define mktime k_mktime
