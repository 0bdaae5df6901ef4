// orvane:host-build
// The board's crash-dump hook, installed by loadable code: the machine
// check and the watchdog's time-hog path call it. Its own file, so that a
// driver that calls it does not bring the trap handlers along.
#include <asm/traps.h>
#include <orvane/export.h>

extern "C" {
int (*vesk_mchk)(struct trap_frame *f, int arg);
}
EXPORT_SYMBOL(vesk_mchk);
