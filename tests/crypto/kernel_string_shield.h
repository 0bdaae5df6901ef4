// kernel_string_shield.h: lets a test include kernel headers that pull in
// <orvane/string.h> after the host's <cstring>. The host declares the search
// routines with C++ overloads, so the kernel's C declarations of them would
// clash; they are read under other names (the test never calls them).
#pragma once
#include <cstring>
#define memchr orvane_shield_memchr
#define strchr orvane_shield_strchr
#define strrchr orvane_shield_strrchr
#define strstr orvane_shield_strstr
#define strpbrk orvane_shield_strpbrk
#include "kheaders_prep.h"
#include <orvane/string.h>
#undef memchr
#undef strchr
#undef strrchr
#undef strstr
#undef strpbrk
