// The system files are made once per program, as at boot (kcore's range
// list lives for the program); each test starts from those entries.
#pragma once
#include "fake_proc.h"
#include "fake_proc_info_deps.h"
#include <orvane/proc_fs.h>
#include <orvane/bootmem.h>
#include <asm/pgtable.h>

// The boot's layout: low memory ends at 0xc8000000, so the vmalloc range
// is 0xc9000000-0xd0000000; the directly mapped RAM is empty, as the
// test's process has nothing at 0xc0000000 to read.
inline void proc_info_boot()
{
	static bool booted;
	static std::map<std::string, fake_proc_entry> made;
	fake_proc_reset();
	if (booted) {
		fake_proc_entries = made;
		return;
	}
	high_memory = 0xc8000000ul;
	max_low_pfn = 0;
	fake_vmalloc_end = 0xd0000000ul;
	proc_info_files_init();
	made = fake_proc_entries;
	booted = true;
}
