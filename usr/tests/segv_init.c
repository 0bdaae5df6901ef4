/* Runs as process 1 and makes a bad access without a handler: init has no
 * default action for a fault, so the kernel must end it (and with it the
 * system) instead of faulting on the same instruction for ever. */
#include "rt.h"

int main(void)
{
	dprintf(1, "segv_init: touching address 0\n");
	*(volatile int *)0 = 1;
	dprintf(1, "segv_init: still running\n");
	return 0;
}
