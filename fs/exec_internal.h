// fs/exec_internal.h: what the exec files share among themselves.
#pragma once

struct binprm;

// Allows writing to the exec's file again, releases it and clears file.
void release_bprm_file(struct binprm *bprm);
