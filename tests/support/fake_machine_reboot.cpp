// The board's restart for programs that do not link the e500 set-up code.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include "fake_printk.h"

extern "C" {
__attribute__((noreturn)) void machine_reboot(char *)
{
	fprintf(stderr, "fake machine_reboot\n");
	fflush(stderr);
	_exit(FAKE_REBOOT_EXIT);
}
// The machine's shutdown step before a kexec jump: nothing to stop here.
void machine_shutdown_hook(void) {}
}
