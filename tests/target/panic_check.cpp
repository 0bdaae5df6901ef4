// An in-kernel check that panics on purpose: the guest test sees the panic
// line, the restart notice and the board resetting (QEMU exits).
#include <orvane/printk.h>
#include <orvane/ktest.h>

extern "C" int soc_rstcr_setup(void);
extern "C" int mem_init_done;

static int panic_check(void)
{
	// The start-up calls do not run yet; the board finds its reset
	// register in one of them, so run it as a booted kernel would. Its
	// mapping takes the early I/O window: mappings made after memory
	// set-up would need a vmalloc space, which the kernel does not have.
	int done = mem_init_done;
	mem_init_done = 0;
	soc_rstcr_setup();
	mem_init_done = done;
	panic("ktest panic_check: asked to panic (%d)", 42);
}
KTEST(panic_check);
