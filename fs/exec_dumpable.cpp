// Dump modes: of an address space, and of images that run with changed
// credentials (sysctl "suid_dumpable"); apart, so that the sysctl table and
// the credential code pull in nothing else.
#include <orvane/binfmts.h>
#include <orvane/mm_types.h>

extern "C" {
int suid_dumpable = 0;
}

extern "C" void mm_dumpable_set(struct mm_struct *mm, int value)
{
	u32 *w = &mm->dump_flags;
	switch (value) {
	case SUID_DUMP_DISABLE:
		__atomic_fetch_and(w, ~1u, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(w, ~2u, __ATOMIC_SEQ_CST);
		break;
	case SUID_DUMP_USER:
		__atomic_fetch_or(w, 1u, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(w, ~2u, __ATOMIC_SEQ_CST);
		break;
	case SUID_DUMP_ROOT:
		__atomic_fetch_or(w, 2u, __ATOMIC_SEQ_CST);
		__atomic_fetch_or(w, 1u, __ATOMIC_SEQ_CST);
		break;
	}
}

extern "C" int mm_dumpable_get(const struct mm_struct *mm)
{
	u32 w = __atomic_load_n(&mm->dump_flags, __ATOMIC_RELAXED);
	return (w & 2u) ? SUID_DUMP_ROOT : (int)(w & 1u);
}
