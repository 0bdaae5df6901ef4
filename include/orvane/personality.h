// include/orvane/personality.h: execution domains, the personalities of
// the system-call interface a task may run under.
#pragma once
#include <orvane/types.h>
#include <orvane/syscalls.h>

// Turns address randomisation off for the task.
#define ADDR_NO_RANDOMIZE 0x0040000u
// Reading a mapping implies executing it.
#define READ_IMPLIES_EXEC 0x0400000u
// A page at address 0 for programs that expect one.
#define MMAP_PAGE_ZERO 0x0100000u
#define PER_MASK 0xffu
// personality() with this value only reads the personality.
#define PERSONALITY_QUERY 0xffffffffu

extern "C" {
struct module;
struct trap_frame;
struct seq_file;
struct inode;
struct file;
struct file_operations;

struct exec_domain {
	const char *name;
	void (*handler)(int segment, struct trap_frame *regs);
	u8 pers_low;
	u8 pers_high;
	const int *signal_map;
	const int *signal_invmap;
	const int *err_map;
	const int *socktype_map;
	const int *sockopt_map;
	const int *af_map;
	struct module *module;
	struct exec_domain *next;
};

extern struct exec_domain builtin_exec_domain;

// 0; -EINVAL for none; -EBUSY when it is linked already.
int register_exec_domain(struct exec_domain *ed);
// 0, or -EINVAL when it is not registered.
int unregister_exec_domain(struct exec_domain *ed);
int __set_personality(u32 personality);
void exec_domain_default_handler(int segment, struct trap_frame *regs);
// The domain a task runs under (the built-in one until it changes it).
struct exec_domain *task_exec_domain(struct task_struct *p);

// /proc/execdomains.
int exec_domains_file_open(struct inode *inode, struct file *file);
int exec_domains_file_show(struct seq_file *m, void *v);
extern const struct file_operations exec_domains_proc_fops;
}
