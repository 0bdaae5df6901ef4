// asm/vdso.h: the vDSO pages of new programs.
#pragma once

extern "C" {
struct binprm;
// Maps the vDSO into the new address space and records its base (the
// AT_SYSINFO_EHDR value): 0 or an error; 0 without a vDSO.
int vdso_map_into_process(struct binprm *bprm, int has_interp);
}

extern "C" {
struct vm_area_struct;
// The name the maps files give an area of the architecture's own: "[vdso]"
// for the vDSO, else null.
const char *vdso_vma_label(struct vm_area_struct *vma);
}
