// An in-kernel check that panics on purpose: the guest test sees the panic
// line, the restart notice and the board resetting (QEMU exits).
#include <orvane/printk.h>
#include <orvane/ktest.h>

extern "C" int soc_rstcr_setup(void);

static int panic_check(void)
{
	// The start-up calls do not run yet; the board finds its reset
	// register in one of them, so run that one as a booted kernel would.
	soc_rstcr_setup();
	panic("ktest panic_check: asked to panic (%d)", 42);
}
KTEST(panic_check);
