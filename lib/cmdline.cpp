// lib/cmdline.cpp: numbers, lists and sizes in boot options.
#include <orvane/kstrtox.h>
#include <orvane/export.h>

extern "C" {

// Parses integers, ranges and sizes from option text while moving a cursor past what was used.
// get_options loops on get_option's code: 2 means a comma was consumed, 3 that the cursor rests on
// a '-', 1 that the list ends. memparse stands apart.
int get_option(char **str, int *pint)
{
	char *cur = *str;
	if (!cur || !*cur)
		return 0;
	*pint = (int)simple_strtol(cur, str, 0);
	if (*str == cur)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}
EXPORT_SYMBOL(get_option);

char *get_options(const char *str, int nints, int *ints)
{
	char *cur = const_cast<char *>(str);
	if (nints < 1)
		return cur;
	int i = 1;
	while (i < nints) {
		int res = get_option(&cur, ints + i);
		if (res == 0)
			break;
		if (res == 3) {
			// a-b: store a .. b-1 now; the next round reads b itself.
			int a = ints[i];
			cur++;
			int b = (int)simple_strtol(cur, nullptr, 0);
			if (b < a)
				break;
			// For "3-5,9" this stores 3 and 4, later rounds add 5 and 9, and ints[0] becomes 4.
			for (long v = a; v < b && i < nints; v++)
				ints[i++] = (int)v;
			continue;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}
EXPORT_SYMBOL(get_options);

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *end;
	unsigned long long v = simple_strtoull(ptr, &end, 0);
	switch (*end) {
	case 'G':
	case 'g':
		// Each case falls into the next, so G shifts by 30 in all.
		v <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		v <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		v <<= 10;
		end++;
		break;
	default:
		break;
	}
	if (retptr)
		*retptr = end;
	return v;
}
EXPORT_SYMBOL(memparse);
}
