// What the credential programs need of the kernel services that their
// usual support file would also stand in for: the system state.
#include <orvane/startup.h>

extern "C" {
enum system_states system_state = SYSTEM_RUNNING;
}

// The machine: a description without hooks, and stops that end the
// program where the board would stop.
#include <asm/machdep.h>
#include <cstdio>
#include <cstdlib>

extern "C" {
struct machdep_calls ppc_md;
void machine_halt_stop(void)
{
	fprintf(stderr, "machine halted\n");
	exit(3);
}
void machine_power_off(void)
{
	fprintf(stderr, "machine powered off\n");
	exit(4);
}
}

// No system page in these programs: prctl's time-slot option finds none
// to give.
extern "C" int start_export_task_ustime(void) { return -1; }
