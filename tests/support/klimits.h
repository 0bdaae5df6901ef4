// klimits.h: lets kernel.h and compiler.h define the limits and attributes
// the host headers (read first, through GoogleTest) already define. Include
// after the host headers and ktypes.h, before any other kernel header.
#pragma once
#include <climits>
#undef __always_inline
#undef INT_MAX
#undef INT_MIN
#undef UINT_MAX
#undef LONG_MAX
#undef LONG_MIN
#undef ULONG_MAX
#undef LLONG_MAX
#undef LLONG_MIN
#undef ULLONG_MAX
