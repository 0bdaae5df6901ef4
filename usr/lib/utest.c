/* The guest-test report read by scripts/guest-test.py:
 *   "UCASE <program>/<case>: PASS" or "UCASE <program>/<case>: FAIL <why>"
 *   "UDONE <program>: <n> passed, <m> failed" */
#include "rt.h"

static const char *ut_program;
static int ut_pass, ut_fail;

void ut_begin(const char *program)
{
	ut_program = program;
	ut_pass = ut_fail = 0;
}

void ut_case(const char *name, int ok, const char *fmt, ...)
{
	char why[256] = "";
	if (!ok && fmt) {
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(why, sizeof(why), fmt, ap);
		va_end(ap);
	}
	if (ok) {
		ut_pass++;
		printf("UCASE %s/%s: PASS\n", ut_program, name);
	} else {
		ut_fail++;
		printf("UCASE %s/%s: FAIL %s\n", ut_program, name, why);
	}
}

int ut_end(void)
{
	printf("UDONE %s: %d passed, %d failed\n", ut_program, ut_pass, ut_fail);
	return ut_fail ? 1 : 0;
}

void ut_finish(void)
{
	int status = ut_end();
	if (getpid() != 1)
		_exit(status);
	for (;;) {
		struct timespec t = {3600, 0};
		nanosleep(&t, NULL);
	}
}
