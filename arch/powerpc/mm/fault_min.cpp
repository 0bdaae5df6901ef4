// No page-fault handling: a kernel-mode fault in a user-access routine
// resumes at its fix-up; any other fault goes back to the entry as
// SIGSEGV, which reports it.
#include <orvane/types.h>
#include <orvane/extable.h>
#include <orvane/signal.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" int page_fault_resolve(struct trap_frame *f, unsigned long address, unsigned long error)
{
	if (!user_mode(f)) {
		const struct exception_table_entry *e = exception_table_lookup(f->nip);
		if (e) {
			f->nip = e->fixup;
			return 0;
		}
	}
	return SIGSEGV;
}
