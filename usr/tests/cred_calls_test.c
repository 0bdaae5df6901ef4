/* The credential and attribute calls as the first program makes them,
 * with the boot's credentials: the filesystem uid's change and query, the
 * boot bounding set, and the argument errors, each read straight from the
 * registers sc leaves, so the entry's convention is checked too (a value
 * with CR0[SO] clear, or the positive error number with it set). */
#include "rt_proc.h"

struct raw_result {
	uint32_t r3;
	int so;
};

static struct raw_result raw_sc(uint32_t nr, uint32_t a, uint32_t b)
{
	register uint32_t r0 __asm__("r0") = nr;
	register uint32_t r3 __asm__("r3") = a;
	register uint32_t r4 __asm__("r4") = b;
	uint32_t cr;
	__asm__ __volatile__("crclr 3\n\t" /* a set SO can only be the kernel's */
			     "sc\n\t"
			     "mfcr %[cr]"
			     : "+r"(r0), "+r"(r3), "+r"(r4), [cr] "=&r"(cr)
			     :
			     : "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "memory");
	struct raw_result res = {r3, (cr & 0x10000000u) != 0};
	return res;
}

struct call_case {
	const char *name;
	uint32_t nr, a, b;
	uint32_t r3;
	int so;
};

/* In order: the filesystem uid goes to 1234 and back, and the last query
 * shows it back at 0. */
static const struct call_case cases[] = {
	{"setfsuid-set", SYS_setfsuid, 1234, 0, 0, 0},
	{"setfsuid-query", SYS_setfsuid, 0xffffffffu, 0, 1234, 0},
	{"setfsuid-back", SYS_setfsuid, 0, 0, 1234, 0},
	{"setfsuid-is-back", SYS_setfsuid, 0xffffffffu, 0, 0, 0},
	{"bset-setpcap-absent", SYS_prctl, PR_CAPBSET_READ, CAP_SETPCAP, 0, 0},
	{"bset-sys-admin", SYS_prctl, PR_CAPBSET_READ, CAP_SYS_ADMIN, 1, 0},
	{"bset-no-such-cap", SYS_prctl, PR_CAPBSET_READ, 34, EINVAL, 1},
	{"getgroups-negative", SYS_getgroups, 0xffffffffu, 0, EINVAL, 1},
	{"timing-statistical-only", SYS_prctl, PR_SET_TIMING, 1, EINVAL, 1},
	{"setpgid-negative", SYS_setpgid, 0, 0xffffffffu, EINVAL, 1},
	{"setrlimit-no-such-limit", SYS_setrlimit, RLIM_NLIMITS, 0, EINVAL, 1},
	{"pdeathsig-out-of-range", SYS_prctl, PR_SET_PDEATHSIG, 65, EINVAL, 1},
};

int main(void)
{
	ut_begin("cred_calls_test");
	uint32_t r, e, s;
	ut_case("boot-ids", getresuid(&r, &e, &s) == 0 && r == 0 && e == 0 && s == 0, "%u %u %u", r, e, s);
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const struct call_case *c = &cases[i];
		struct raw_result got = raw_sc(c->nr, c->a, c->b);
		ut_case(c->name, got.r3 == c->r3 && got.so == c->so, "r3=%u so=%d, want r3=%u so=%d", got.r3, got.so,
			c->r3, c->so);
	}
	ut_case("euid-kept", getresuid(&r, &e, &s) == 0 && r == 0 && e == 0 && s == 0, "%u %u %u", r, e, s);
	ut_finish();
}
