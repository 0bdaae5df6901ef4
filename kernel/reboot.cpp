// Restart, halt and power-off, and the reboot call that asks for them.
#include <orvane/reboot.h>
#include <orvane/capability.h>
#include <orvane/notifier.h>
#include <orvane/startup.h>
#include <orvane/device.h>
#include <orvane/sysdev.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <asm/machdep.h>
#include <orvane/kexec.h>

extern "C" {

// Takes the system down in a fixed order: the notifier chain, then system_state, then the devices,
// then sysdev_shutdown, and last the machine's own routine. sys_reboot checks the caller's
// capability and the magic numbers before it picks a path; the kernel_* functions make no such
// check. c_a_d is the setting kept here: ctrl_alt_del_request queues a restart when it is non-zero
// and sends a signal when it is zero.
int c_a_d = 1;

void restart_prepare_notify(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_chain, 1, cmd);
	system_state = SYSTEM_RESTART;
	devices_shutdown_all();
	sysdev_shutdown();
}

// Halt passes 2 down the chain and any other state 3. Unlike restart_prepare_notify, this leaves
// sysdev_shutdown to the caller.
void shutdown_prepare_notify(int state)
{
	blocking_notifier_call_chain(&reboot_notifier_chain, state == SYSTEM_HALT ? 2 : 3, nullptr);
	system_state = (enum system_states)state;
	devices_shutdown_all();
}

void kernel_restart(char *cmd)
{
	restart_prepare_notify(cmd);
	if (!cmd)
		printk("<0>Restarting system.\n");
	else
		printk("<0>Restarting system with command '%s'.\n", cmd);
	machine_reboot(cmd);
}

void kernel_halt(void)
{
	shutdown_prepare_notify(SYSTEM_HALT);
	sysdev_shutdown();
	printk("<0>System halted.\n");
	machine_halt_stop();
}

void kernel_power_off(void)
{
	shutdown_prepare_notify(SYSTEM_POWER_OFF);
	sysdev_shutdown();
	printk("<0>Power down.\n");
	machine_power_off();
}

long sys_reboot(u32 magic1, u32 magic2, u32 cmd, void __user *arg)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	if (magic1 != REBOOT_MAGIC1 || (magic2 != REBOOT_MAGIC2 && magic2 != REBOOT_MAGIC2A &&
					magic2 != REBOOT_MAGIC2B && magic2 != REBOOT_MAGIC2C))
		return -EINVAL;
	switch (cmd) {
	case REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
	case REBOOT_CMD_CAD_ON:
		c_a_d = 1;
		return 0;
	case REBOOT_CMD_CAD_OFF:
		c_a_d = 0;
		return 0;
	case REBOOT_CMD_POWER_OFF:
		if (ppc_md.power_off_hook)
			kernel_power_off();
		[[fallthrough]]; // nothing can power the board off: halt
	case REBOOT_CMD_HALT:
		kernel_halt();
	case REBOOT_CMD_RESTART2: {
		char buf[256];
		// At most 255 bytes are copied, so the terminator at buf[n] stays inside the 256-byte
		// array.
		long n = strncpy_from_user(buf, (const char __user *)arg, sizeof(buf) - 1);
		if (n < 0)
			return -EFAULT;
		buf[n] = 0;
		kernel_restart(buf);
	}
	case REBOOT_CMD_KEXEC:
		return kexec_reboot_into_image();
	default:
		return -EINVAL;
	}
}

}
