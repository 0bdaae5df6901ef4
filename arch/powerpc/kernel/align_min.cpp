// orvane:host-build
// No alignment fix-up yet: nothing is emulated, so the caller sends the
// task SIGBUS (bad alignment) as for an access it cannot complete.
#include <asm/emulators.h>

extern "C" int fix_alignment(struct trap_frame *) { return 0; }
