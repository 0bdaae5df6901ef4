// include/orvane/reboot.h: what the system does on the reboot key.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

extern "C" {
struct pid;

// The process told about ctrl-alt-del.
extern struct pid *cad_pid;

#include <orvane/abi/reboot.h>

// The ctrl-alt-del setting: restart at once (1) or tell cad_pid (0).
extern int c_a_d;

// These stop the machine and do not come back.
__noreturn void kernel_restart(char *cmd);
__noreturn void kernel_halt(void);
__noreturn void kernel_power_off(void);
// The restart of panic and the system-request key: no notifiers, no
// device shutdown (kernel/panic.cpp).
void emergency_restart(void);
void shutdown_prepare_notify(int state);

// The program orderly_poweroff starts ("/sbin/poweroff" at boot).
extern char poweroff_cmd[256];
// Starts poweroff_cmd without waiting: 0 or an error; with force, a failed
// start syncs the filesystems and powers off at once.
int orderly_poweroff(bool force);
void poweroff_argv_cleanup(char **argv, char **envp);
// The reboot key: restart from a work item, or SIGINT to cad_pid.
void ctrl_alt_del_request(void);
void restart_prepare_notify(char *cmd);
}
