// The credential and attribute calls through the system-call instruction
// in the init thread, which runs on a copy of the boot set: results come
// back through the entry's error convention (positive number, CR0[SO]).
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/cred.h>

namespace {
struct sc_out {
	long r3;
	bool so;
};

sc_out sc3(unsigned long nr, unsigned long a, unsigned long b = 0, unsigned long c = 0)
{
	register unsigned long r0 __asm__("r0") = nr;
	register unsigned long r3 __asm__("r3") = a;
	register unsigned long r4 __asm__("r4") = b;
	register unsigned long r5 __asm__("r5") = c;
	unsigned long cr;
	__asm__ __volatile__("crclr 3\n\t"
			     "sc\n\t"
			     "mfcr %[cr]"
			     : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), [cr] "=&r"(cr)
			     :
			     : "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "memory");
	return {(long)r3, (cr & 0x10000000u) != 0};
}

// The result as the kernel saw it: a negative error number or a value.
long call(unsigned long nr, unsigned long a, unsigned long b = 0, unsigned long c = 0)
{
	sc_out o = sc3(nr, a, b, c);
	return o.so ? -o.r3 : o.r3;
}
} // namespace

int cred_calls(void)
{
	const struct cred *start = current->cred;
	long fs0 = call(138, 1234);            // setfsuid: the old one
	long fs1 = call(138, 0xffffffffu);      // a query
	long fs2 = call(138, 0);                // and back
	long bset_setpcap = call(171, 23, 8);   // not in the boot bounding set
	long bset_admin = call(171, 23, 21);
	long errs[] = {
		call(171, 23, 34),       // no such capability
		call(80, (unsigned long)-1), // getgroups with a negative size
		call(171, 14, 1),        // only the statistical timing method
		call(57, 0, (unsigned long)-1), // negative process group
		call(75, 16, 0),         // no such limit
		call(171, 1, 65),        // signal out of range
	};
	bool changed = current->cred != start;
	printk(KERN_INFO "cred_calls: fsuid %ld %ld %ld bset %ld %ld errors %ld %ld %ld %ld %ld %ld euid %u new set %d\n",
	       fs0, fs1, fs2, bset_setpcap, bset_admin, errs[0], errs[1], errs[2], errs[3], errs[4], errs[5],
	       current->cred->euid, changed);
	bool ok = fs0 == 0 && fs1 == 1234 && fs2 == 1234 && bset_setpcap == 0 && bset_admin == 1 && changed &&
		  current->cred->fsuid == 0;
	for (long e : errs)
		ok = ok && e == -EINVAL;
	return ok ? 0 : -EINVAL;
}
KTEST_LATE(cred_calls);
