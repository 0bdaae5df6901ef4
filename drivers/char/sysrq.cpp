// drivers/char/sysrq.cpp: the system-request key table, its enable value
// (kernel.sysrq and the always switch) and the dispatch of one key.
#include <orvane/sysrq.h>
#include <orvane/console.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/sysctl.h>
#include "sysrq_ops.h"

extern "C" {

DEFINE_SPINLOCK(sysrq_table_lock);
int sysrq_enabled = 1;
int sysrq_always_enabled;

// The slot of a key, or -1 for a character without one.
int sysrq_key_slot(int key)
{
	if (key >= '0' && key <= '9')
		return key - '0';
	if (key >= 'a' && key <= 'z')
		return key - 'a' + 10;
	return -1;
}

static int sysrq_always_enabled_setup(char *str)
{
	if (str && *str)
		return 0;
	sysrq_always_enabled = 1;
	printk(KERN_INFO "debug: sysrq always enabled.\n");
	return 1;
}
__setup("sysrq_always_enabled", sysrq_always_enabled_setup);

static bool sysrq_op_allowed(const struct sysrq_op *op)
{
	return sysrq_always_enabled || sysrq_enabled == 1 || (sysrq_enabled & op->enable_mask);
}

// Each operation once, in slot order: the digits share one record.
static void sysrq_help_print(void) REQUIRES(sysrq_table_lock)
{
	printk("HELP : ");
	for (int i = 0; i < SYSRQ_SLOTS; i++) {
		const struct sysrq_op *op = sysrq_key_table[i];
		if (!op)
			continue;
		bool seen = false;
		for (int j = 0; j < i && !seen; j++)
			seen = sysrq_key_table[j] == op;
		if (!seen)
			printk("%s ", op->help);
	}
	printk("\n");
}

void sysrq_dispatch(int key, struct tty *tty, int check)
{
	spin_irqsave_guard g(&sysrq_table_lock);
	// The header shows whatever the console's level; it is put back
	// before the operation, which may set a level of its own.
	int level = console_loglevel;
	console_loglevel = 7;
	printk(KERN_INFO "SysRq : ");
	int slot = sysrq_key_slot(key);
	struct sysrq_op *op = slot >= 0 ? sysrq_key_table[slot] : nullptr;
	if (!op) {
		sysrq_help_print();
		console_loglevel = level;
		return;
	}
	if (check && !sysrq_op_allowed(op)) {
		printk("This sysrq operation is disabled.\n");
		console_loglevel = level;
		return;
	}
	printk("%s\n", op->action);
	console_loglevel = level;
	op->handler(key, tty);
}

void handle_sysrq(int key, struct tty *tty)
{
	if (sysrq_enabled || sysrq_always_enabled)
		sysrq_dispatch(key, tty, 1);
}
EXPORT_SYMBOL(handle_sysrq);

int register_sysrq_key(int key, struct sysrq_op *op)
{
	int slot = sysrq_key_slot(key);
	if (slot < 0)
		return 0;
	spin_irqsave_guard g(&sysrq_table_lock);
	if (sysrq_key_table[slot])
		return -1;
	sysrq_key_table[slot] = op;
	return 0;
}
EXPORT_SYMBOL(register_sysrq_key);

int unregister_sysrq_key(int key, struct sysrq_op *op)
{
	int slot = sysrq_key_slot(key);
	if (slot < 0)
		return 0;
	spin_irqsave_guard g(&sysrq_table_lock);
	if (sysrq_key_table[slot] != op)
		return -1;
	sysrq_key_table[slot] = nullptr;
	return 0;
}
EXPORT_SYMBOL(unregister_sysrq_key);

static struct sysctl_table sysrq_kernel_table[] = {
	{.number = 38, .name = "sysrq", .data = &sysrq_enabled, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
static struct sysctl_table sysrq_sysctl_dirs[] = {
	{.number = 1, .name = "kernel", .mode = 0555, .child = sysrq_kernel_table},
	{},
};

static int sysrq_sysctl_register(void)
{
	register_sysctl_table(sysrq_sysctl_dirs);
	return 0;
}
arch_initcall(sysrq_sysctl_register);
}
