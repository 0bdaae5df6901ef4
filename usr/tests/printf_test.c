/* The runtime's formatter over a table of formats: widths, flags, '*',
 * precisions of text (bounded reads) and of numbers (least digits). */
#include "rt.h"

/* fmt1 overwrites this one buffer on each call, so a result must be compared before the next text
   is formatted; output longer than 63 characters would be cut. */
static char buf[64];

static const char *fmt1(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

int main(void)
{
	/* not terminated: the precision must stop the read */
	static const char unterminated[4] = {'a', 'b', 'c', 'd'};
	static const struct {
		const char *name, *got_fmt, *want;
		int a, b;
	} ints[] = {
		{"width", "[%5d]", "[   42]", 42, 0},
		{"left", "[%-5d]", "[42   ]", 42, 0},
		{"zero", "[%05d]", "[-0042]", -42, 0},
		{"prec-digits", "[%.4d]", "[0042]", 42, 0},
		{"prec-width", "[%6.3x]", "[   02a]", 42, 0},
		{"prec-zero-flag-ignored", "[%06.3d]", "[   042]", 42, 0},
		{"prec-zero-value", "[%.0d]", "[]", 0, 0},
		{"star-width", "[%*d]", "[    7]", 5, 7},
		{"star-negative-left", "[%*d]", "[7    ]", -5, 7},
		{"star-prec", "[%.*u]", "[007]", 3, 7},
	};
	ut_begin("printf");
	for (unsigned i = 0; i < sizeof(ints) / sizeof(ints[0]); i++) {
		/* A '*' takes an int of its own ahead of the value, so those rows pass both a and b:
		   "[%*d]" with 5 and 7 pads the 7 to five columns. The other rows pass only a. */
		const char *got = strchr(ints[i].got_fmt, '*') ? fmt1(ints[i].got_fmt, ints[i].a, ints[i].b)
							  : fmt1(ints[i].got_fmt, ints[i].a);
		ut_case(ints[i].name, !strcmp(got, ints[i].want), "%s gave %s, want %s", ints[i].got_fmt, got,
			ints[i].want);
	}
	const char *got = fmt1("[%.2s]", "hello");
	ut_case("prec-text", !strcmp(got, "[he]"), "gave %s", got);
	got = fmt1("[%.3s]", unterminated);
	ut_case("prec-text-unterminated", !strcmp(got, "[abc]"), "gave %s", got);
	/* The 2 feeds the '*' and cuts the text to "he"; the width of 6 then adds four spaces on the
	   right. */
	got = fmt1("[%-6.*s]", 2, "hello");
	ut_case("prec-text-star-left", !strcmp(got, "[he    ]"), "gave %s", got);
	/* A negative precision given through '*' counts as no precision, so the text is printed whole. */
	got = fmt1("[%.*s]", -1, "hello");
	ut_case("prec-text-negative-is-none", !strcmp(got, "[hello]"), "gave %s", got);
	got = fmt1("[%.10s]", "hi");
	ut_case("prec-text-longer", !strcmp(got, "[hi]"), "gave %s", got);
	ut_finish();
}
