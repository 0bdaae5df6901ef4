// Configuration cycles: every read and write of configuration space goes
// through one global lock around the bus's methods. A second family serves
// accesses made for user space, which wait while a device is blocked (a
// function reset in progress).
#include "pci.h"
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/export.h>

DEFINE_SPINLOCK(pci_config_lock);
DECLARE_WAIT_QUEUE_HEAD(pci_user_cfg_wait);

namespace {

// Word accesses need an even offset, dword accesses a multiple of four.
constexpr bool pci_misaligned(int where, int size) { return (where & (size - 1)) != 0; }

// A misaligned access stores nothing; any other stores what the method
// left, truncated to the access size, also when it failed.
template <typename T> int pci_bus_read(struct pci_bus *bus, unsigned int devfn, int where, T *data)
{
	constexpr int size = sizeof(T);
	if (pci_misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 v = 0;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	int res = bus->ops->read(bus, devfn, where, size, &v);
	spin_unlock_irqrestore(&pci_config_lock, flags);
	*data = (T)v;
	return res;
}

int pci_bus_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 value)
{
	if (pci_misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	int res = bus->ops->write(bus, devfn, where, size, value);
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return res;
}

// Sleeps, with the lock dropped, until nobody blocks the device; called
// and left with pci_config_lock held and interrupts off.
void pci_wait_user_cfg(struct pci_dev *dev) REQUIRES(pci_config_lock)
{
	DECLARE_WAITQUEUE(wait, get_current());
	add_wait_queue(&pci_user_cfg_wait, &wait);
	do {
		set_current_state(TASK_UNINTERRUPTIBLE);
		spin_unlock_irq(&pci_config_lock);
		schedule();
		spin_lock_irq(&pci_config_lock);
	} while (dev->user_cfg_blocked);
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&pci_user_cfg_wait, &wait);
}

template <typename T> int pci_user_read(struct pci_dev *dev, int where, T *data)
{
	constexpr int size = sizeof(T);
	if (pci_misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	// A failed read gives all ones, as an absent function answers.
	u32 v = 0xffffffffu;
	spin_lock_irq(&pci_config_lock);
	if (dev->user_cfg_blocked)
		pci_wait_user_cfg(dev);
	int res = dev->bus->ops->read(dev->bus, dev->dev_fn, where, size, &v);
	spin_unlock_irq(&pci_config_lock);
	*data = (T)v;
	return res;
}

int pci_user_write(struct pci_dev *dev, int where, int size, u32 value)
{
	if (pci_misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	spin_lock_irq(&pci_config_lock);
	if (dev->user_cfg_blocked)
		pci_wait_user_cfg(dev);
	int res = dev->bus->ops->write(dev->bus, dev->dev_fn, where, size, value);
	spin_unlock_irq(&pci_config_lock);
	return res;
}

} // namespace

int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	return pci_bus_read(bus, devfn, where, val);
}
int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	return pci_bus_read(bus, devfn, where, val);
}
int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	return pci_bus_read(bus, devfn, where, val);
}
int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val)
{
	return pci_bus_write(bus, devfn, where, 1, val);
}
int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val)
{
	return pci_bus_write(bus, devfn, where, 2, val);
}
int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val)
{
	return pci_bus_write(bus, devfn, where, 4, val);
}
EXPORT_SYMBOL(pci_bus_read_config_byte);
EXPORT_SYMBOL(pci_bus_read_config_word);
EXPORT_SYMBOL(pci_bus_read_config_dword);
EXPORT_SYMBOL(pci_bus_write_config_byte);
EXPORT_SYMBOL(pci_bus_write_config_word);
EXPORT_SYMBOL(pci_bus_write_config_dword);

struct pci_bus_ops *pci_bus_set_ops(struct pci_bus *bus, struct pci_bus_ops *ops)
{
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	struct pci_bus_ops *old = bus->ops;
	bus->ops = ops;
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return old;
}

// Opt-out: hands the held lock to the caller until unlock_globle_pci.
unsigned long lock_globle_pci(void) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	return flags;
}
// Opt-out: releases what lock_globle_pci handed out.
void unlock_globle_pci(unsigned long flags) NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock_irqrestore(&pci_config_lock, flags);
}
EXPORT_SYMBOL(lock_globle_pci);
EXPORT_SYMBOL(unlock_globle_pci);

int pci_user_cfg_read_byte(struct pci_dev *dev, int where, u8 *val) { return pci_user_read(dev, where, val); }
int pci_user_cfg_read_word(struct pci_dev *dev, int where, u16 *val) { return pci_user_read(dev, where, val); }
int pci_user_cfg_read_dword(struct pci_dev *dev, int where, u32 *val) { return pci_user_read(dev, where, val); }
int pci_user_cfg_write_byte(struct pci_dev *dev, int where, u8 val) { return pci_user_write(dev, where, 1, val); }
int pci_user_cfg_write_word(struct pci_dev *dev, int where, u16 val) { return pci_user_write(dev, where, 2, val); }
int pci_user_cfg_write_dword(struct pci_dev *dev, int where, u32 val) { return pci_user_write(dev, where, 4, val); }

void pci_block_user_cfg_access(struct pci_dev *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	// Another blocker holds it: wait for its unblock, as a user access does.
	if (dev->user_cfg_blocked)
		pci_wait_user_cfg(dev);
	dev->user_cfg_blocked = true;
	spin_unlock_irqrestore(&pci_config_lock, flags);
}
EXPORT_SYMBOL(pci_block_user_cfg_access);

void pci_unblock_user_cfg_access(struct pci_dev *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	WARN_ON(!dev->user_cfg_blocked);
	dev->user_cfg_blocked = false;
	wake_up_all(&pci_user_cfg_wait);
	spin_unlock_irqrestore(&pci_config_lock, flags);
}
EXPORT_SYMBOL(pci_unblock_user_cfg_access);
