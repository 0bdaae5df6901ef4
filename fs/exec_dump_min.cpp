// Dump modes as two bits of the address space's flag word, until program
// execution lands with the core-dump settings.
#include <orvane/fs.h>
#include <orvane/mm_types.h>

extern "C" {

int suid_dumpable;

void mm_dumpable_set(struct mm_struct *mm, int mode)
{
	if (mode < 0 || mode > 2)
		return;
	u32 f = mm->dump_flags & ~0x3u;
	mm->dump_flags = f | (mode == 1 ? 1u : mode == 2 ? 3u : 0u);
}

int mm_dumpable_get(struct mm_struct *mm)
{
	u32 f = mm->dump_flags & 0x3u;
	return f & 2u ? 2 : (int)f;
}

}
