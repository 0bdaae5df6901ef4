// include/orvane/startup.h: the start-up sequence, the boot command line
// and its option passes, and the runner of start-up calls.
#pragma once
#include <orvane/types.h>
#include <orvane/init.h>
#include <orvane/completion.h>

#ifndef COMMAND_LINE_SIZE
#define COMMAND_LINE_SIZE 512
#endif
// Plain boot words for the first program and NAME=VALUE words for its
// environment, each beyond the fixed entries.
#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32
#define INIT_ENVP_FIXED 2

// Where the system is: it moves booting, threads, running and never back
// during a run; higher values are left for halting, powering off and
// restarting. An int to modules.
enum system_states : int {
	SYSTEM_BOOTING = 0,
	SYSTEM_THREADS = 1, // boot_rest_init has started creating threads
	SYSTEM_RUNNING = 2, // the boot-only memory is released
	SYSTEM_HALT = 3,
	SYSTEM_POWER_OFF = 4,
	SYSTEM_RESTART = 5,
};

extern "C" {
extern char boot_cmdline[COMMAND_LINE_SIZE];
extern char early_cmdline_scratch[COMMAND_LINE_SIZE];
extern char *saved_cmdline;
extern char *static_cmdline;

// Entry 0 is the program; both lists end with a null entry.
extern const char *init_argv[MAX_INIT_ARGS + 2];
extern const char *init_envp[INIT_ENVP_FIXED + MAX_INIT_ENVS + 1];
extern const char *rdinit_command;
extern const char *init_command;
extern const char *deferred_panic_message;
extern const char *deferred_panic_param;

extern enum system_states system_state;
// Set by the architecture for time set-up that waits for the allocators.
extern void (*late_time_init)(void);
extern int reset_devices;
extern int initcall_debug;
extern struct completion kthreadd_ready;
extern struct task_struct *kthreadd_task;

// The early option pass, once per boot.
void early_params_once(void);
extern bool early_params_done;
int early_option_dispatch(char *param, char *val);
// Words the normal pass does not claim.
int boot_option_fallback(char *param, char *val);
// The boot option table, in table order.
unsigned int boot_option_count(void);
const struct boot_option *boot_option_at(unsigned int i);

int initcall_run_one(initcall_t fn);
// Runs [start, end) in order.
void initcall_run_range(initcall_t *start, initcall_t *end);

void start_kernel(void);
void boot_rest_init(void);
int init_thread_main(void *unused);
void init_thread_finish(void);
// Returns only when the program could not be executed: its error.
int init_exec_try(const char *path);
void boot_memory_release(void);
void free_initrd_mem(unsigned long start, unsigned long end);
}
