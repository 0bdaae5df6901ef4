// lib/string_helpers.cpp: human-readable sizes.
#include <orvane/string_helpers.h>
#include <orvane/div64.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>

// Scales a byte count down by 1000 or 1024 until it fits a unit, then prints it with about three
// significant digits; both name tables must stay the same length, since one bound serves both.
static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
static const char *const units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};

extern "C" int string_get_size(u64 size, enum string_size_units units, char *buf, size_t len)
{
	const char *const *names = units == STRING_UNITS_2 ? units_2 : units_10;
	const u32 divisor = units == STRING_UNITS_2 ? 1024 : 1000;
	const unsigned last = sizeof(units_10) / sizeof(units_10[0]) - 1;
	char tmp[8];
	unsigned i = 0;
	u64 remainder = 0;

	tmp[0] = '\0';
	if (size >= divisor) {
		while (size >= divisor && i < last) {
			remainder = do_div(size, divisor);
			i++;
		}
		// Digits left for the fraction: 2 after one integer digit, 1 after
		// two, none after three.
		unsigned j = 0;
		// Each division leaves size at least 1, so cap grows and the loop ends.
		for (u64 cap = size; cap * 10 < 1000; j++)
			cap *= 10;
		if (j) {
			remainder *= 1000;
			do_div(remainder, divisor);
			snprintf(tmp, sizeof(tmp), ".%03lld", (long long)remainder);
			// Cuts without rounding: 1536 in binary units leaves 1 and 512, so ".500" becomes
			// ".50" and prints "1.50 KiB".
			tmp[j + 1] = '\0';
		}
	}
	snprintf(buf, len, "%lld%s %s", (long long)size, tmp, names[i]);
	return 0;
}
EXPORT_SYMBOL(string_get_size);
