// asm/vdso_datapage.h: the page the kernel shares read-only with every
// program after the vDSO's text; its layout is the ABI set's. The map
// covers every slot of the system-call table.
#pragma once
#include <orvane/abi/vdso.h>
#include <orvane/syscalls.h>

#ifndef __ASSEMBLY__
extern "C" {
// One whole page of its own: it is mapped into user space by itself.
extern struct vdso_data vdso_data_page;
}

static_assert(VDSO_SYSCALL_MAP_WORDS * 32 >= NR_syscalls);
#endif
