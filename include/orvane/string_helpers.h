// include/orvane/string_helpers.h: sizes as people read them.
#pragma once
#include <orvane/types.h>

enum string_size_units {
	STRING_UNITS_10, // 1000: kB, MB, ...
	STRING_UNITS_2,  // 1024: KiB, MiB, ...
};

// Three significant digits and a unit, for example "1.23 MB"; returns 0.
extern "C" int string_get_size(u64 size, enum string_size_units units, char *buf, size_t len);
