// No vDSO is set up yet: new programs run without one.
#include <asm/vdso.h>

extern "C" int vdso_map_into_process(struct binprm *, int) { return 0; }
