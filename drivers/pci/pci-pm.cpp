// Power management of a function: the PM capability read at insertion,
// D-state changes with the settle times the PM interface demands, PME#
// and wake-up arming, saving and restoring the configuration state, and
// resetting one function (FLR, advanced features, D3hot cycle, or the
// secondary bus reset of its bridge).
#include <orvane/pci.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/export.h>
#include <asm/time.h>
#include "pci.h"

extern "C" {
unsigned int pci_d3_delay_ms = 10;
}

namespace {

struct pci_platform_power_ops *pci_platform_pm;

constexpr int pcie_save_words = 7;
constexpr int pcix_save_words = 1;

const char *pci_drv(struct pci_dev *dev) { return dev_driver_string(&dev->dev); }

// D1 and D2 are off limits when the function or the bridge above it says so.
bool pci_no_d1d2(struct pci_dev *dev)
{
	struct pci_dev *bridge = dev->bus ? dev->bus->self : nullptr;
	return dev->no_d1d2 || (bridge && bridge->no_d1d2);
}

bool platform_manages(struct pci_dev *dev) { return pci_platform_pm && pci_platform_pm->is_manageable(dev); }

void pci_update_current_state(struct pci_dev *dev, int state)
{
	if (dev->pm_cap) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		dev->power_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	} else {
		dev->power_state = state;
	}
}

int pci_platform_transition(struct pci_dev *dev, int state)
{
	if (!platform_manages(dev)) {
		// Without a PM capability the function counts as powered.
		if (!dev->pm_cap)
			dev->power_state = PCI_D0;
		return -ENODEV;
	}
	int err = pci_platform_pm->set_state(dev, state);
	if (!err)
		pci_update_current_state(dev, state);
	return err;
}

int pci_raw_set_power_state(struct pci_dev *dev, int state)
{
	if (!dev->pm_cap)
		return -EIO;
	int cur = dev->power_state;
	if (state != PCI_D0) {
		if (cur <= PCI_D3COLD && cur > state) {
			printk(KERN_ERR "%s %s: invalid power transition (from state %d to %d)\n", pci_drv(dev),
			       pci_name(dev), cur, state);
			return -EINVAL;
		}
		if ((state == PCI_D1 && !dev->d1_ok) || (state == PCI_D2 && !dev->d2_ok))
			return -EIO;
	}
	u16 pmcsr;
	bool need_restore = false;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	// Not knowing the state (a function just added), the register tells
	// what the function is leaving, and so how long it needs to settle.
	int from = cur == PCI_POWER_UNKNOWN ? (pmcsr & PCI_PM_CTRL_STATE_MASK) : cur;
	switch (cur) {
	case PCI_D0:
	case PCI_D1:
	case PCI_D2:
		pmcsr = (u16)((pmcsr & ~PCI_PM_CTRL_STATE_MASK) | state);
		break;
	case PCI_D3HOT:
	case PCI_D3COLD:
	case PCI_POWER_UNKNOWN:
		// Leaving D3hot without No_Soft_Reset loses the BARs.
		if ((pmcsr & PCI_PM_CTRL_STATE_MASK) == PCI_D3HOT && !(pmcsr & PCI_PM_CTRL_NO_SOFT_RESET))
			need_restore = true;
		pmcsr = 0;
		break;
	default:
		pmcsr = 0;
		break;
	}
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);

	if (state == PCI_D3HOT || from == PCI_D3HOT)
		msleep(pci_d3_delay_ms);
	else if (state == PCI_D2 || from == PCI_D2)
		udelay(200);

	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	dev->power_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	if (dev->power_state != state && printk_ratelimit())
		printk(KERN_INFO "%s %s: Refused to change power state, currently in D%d\n", pci_drv(dev),
		       pci_name(dev), dev->power_state);
	if (need_restore)
		pci_rewrite_bars(dev);
	return 0;
}

// Clears a pending PME; true when the function had PME enabled.
bool pci_clear_pending_pme(struct pci_dev *dev)
{
	if (!dev->pm_cap)
		return false;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	if (!(pmcsr & PCI_PM_CTRL_PME_STATUS))
		return false;
	bool was_enabled = pmcsr & PCI_PM_CTRL_PME_ENABLE;
	pmcsr = (u16)((pmcsr | PCI_PM_CTRL_PME_STATUS) & ~PCI_PM_CTRL_PME_ENABLE);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
	return was_enabled;
}

int pci_clear_pme_one(struct pci_dev *dev, void *)
{
	pci_clear_pending_pme(dev);
	return 0;
}

struct pci_cap_save_buffer *pci_find_saved_cap(struct pci_dev *dev, u8 cap)
{
	struct pci_cap_save_buffer *b;
	list_for_each_entry(b, &dev->saved_caps, node)
		if (b->cap_id == cap)
			return b;
	return nullptr;
}

// The PCI Express registers kept over a reset, in save order; which of
// them a function has depends on its capability version and port type.
enum pcie_reg_kind { pcie_always, pcie_link, pcie_slot, pcie_root, pcie_v2 };
struct pcie_saved_reg {
	int offset;
	pcie_reg_kind kind;
};
constexpr pcie_saved_reg pcie_saved_regs[pcie_save_words] = {
	{PCI_EXP_DEVCTL, pcie_always}, {PCI_EXP_LNKCTL, pcie_link}, {PCI_EXP_SLTCTL, pcie_slot},
	{PCI_EXP_RTCTL, pcie_root},    {PCI_EXP_DEVCTL2, pcie_v2},  {PCI_EXP_LNKCTL2, pcie_v2},
	{PCI_EXP_SLTCTL2, pcie_v2},
};

bool pcie_has_reg(pcie_reg_kind kind, u16 flags, u8 type)
{
	bool v2 = (flags & PCI_EXP_FLAGS_VERS) > 1;
	switch (kind) {
	case pcie_always:
		return true;
	case pcie_link:
		return v2 || type == PCI_EXP_TYPE_ENDPOINT || type == PCI_EXP_TYPE_LEG_END ||
		       type == PCI_EXP_TYPE_ROOT_PORT;
	case pcie_slot:
		return v2 || type == PCI_EXP_TYPE_ROOT_PORT ||
		       (type == PCI_EXP_TYPE_DOWNSTREAM && (flags & PCI_EXP_FLAGS_SLOT));
	case pcie_root:
		return v2 || type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_RC_EC;
	case pcie_v2:
		return v2;
	}
	return false;
}

int pci_save_pcie_state(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return 0;
	struct pci_cap_save_buffer *buf = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!buf) {
		printk(KERN_ERR "%s %s: buffer not found in %s\n", pci_drv(dev), pci_name(dev), "pci_save_pcie_state");
		return -ENOMEM;
	}
	u16 flags;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &flags);
	int i = 0;
	for (const pcie_saved_reg &r : pcie_saved_regs)
		if (pcie_has_reg(r.kind, flags, dev->pcie_type))
			pci_read_config_word(dev, pos + r.offset, &buf->data[i++]);
	return 0;
}

void pci_restore_pcie_state(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	struct pci_cap_save_buffer *buf = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!pos || !buf)
		return;
	u16 flags;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &flags);
	int i = 0;
	for (const pcie_saved_reg &r : pcie_saved_regs)
		if (pcie_has_reg(r.kind, flags, dev->pcie_type))
			pci_write_config_word(dev, pos + r.offset, buf->data[i++]);
}

int pci_save_pcix_state(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return 0;
	struct pci_cap_save_buffer *buf = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!buf) {
		printk(KERN_ERR "%s %s: buffer not found in %s\n", pci_drv(dev), pci_name(dev), "pci_save_pcix_state");
		return -ENOMEM;
	}
	pci_read_config_word(dev, pos + PCI_X_CMD, &buf->data[0]);
	return 0;
}

void pci_restore_pcix_state(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	struct pci_cap_save_buffer *buf = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!pos || !buf)
		return;
	pci_write_config_word(dev, pos + PCI_X_CMD, buf->data[0]);
}

void pci_add_save_buffer(struct pci_dev *dev, u8 cap, int words, const char *what)
{
	if (!pci_find_capability(dev, cap))
		return;
	auto *buf = (struct pci_cap_save_buffer *)kzalloc(sizeof(struct pci_cap_save_buffer) + words * sizeof(u16), GFP_KERNEL);
	if (!buf) {
		printk(KERN_ERR "%s %s: unable to preallocate %s save buffer\n", pci_drv(dev), pci_name(dev), what);
		return;
	}
	buf->cap_id = cap;
	list_add(&buf->node, &dev->saved_caps);
}

// Polls a transactions-pending bit: now, then after 100, 200 and 400 ms.
void pci_wait_transactions(struct pci_dev *dev, int where, bool byte, u16 bit)
{
	for (int i = 0; i < 4; i++) {
		if (i)
			msleep((1u << (i - 1)) * 100);
		u16 status = 0;
		if (byte) {
			u8 b;
			pci_read_config_byte(dev, where, &b);
			status = b;
		} else {
			pci_read_config_word(dev, where, &status);
		}
		if (!(status & bit))
			return;
	}
	printk(KERN_ERR "%s %s: transaction is not cleared; proceeding with reset anyway\n", pci_drv(dev),
	       pci_name(dev));
}

int pcie_flr(struct pci_dev *dev, bool probe)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	u32 cap;
	if (!pos || pci_read_config_dword(dev, pos + PCI_EXP_DEVCAP, &cap) || !(cap & PCI_EXP_DEVCAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	pci_wait_transactions(dev, pos + PCI_EXP_DEVSTA, false, PCI_EXP_DEVSTA_TRPND);
	pci_write_config_word(dev, pos + PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_BCR_FLR);
	msleep(100);
	return 0;
}

int pci_af_flr(struct pci_dev *dev, bool probe)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_AF);
	u8 cap;
	if (!pos || pci_read_config_byte(dev, pos + PCI_AF_CAP, &cap))
		return -ENOTTY;
	if (!(cap & PCI_AF_CAP_TP) || !(cap & PCI_AF_CAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	pci_wait_transactions(dev, pos + PCI_AF_STATUS, true, PCI_AF_STATUS_TP);
	pci_write_config_byte(dev, pos + PCI_AF_CTRL, PCI_AF_CTRL_FLR);
	msleep(100);
	return 0;
}

int pci_pm_reset(struct pci_dev *dev, bool probe)
{
	if (!dev->pm_cap)
		return -ENOTTY;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &csr);
	if (csr & PCI_PM_CTRL_NO_SOFT_RESET)
		return -ENOTTY;
	if (probe)
		return 0;
	if (dev->power_state != PCI_D0)
		return -EINVAL;
	csr = (u16)((csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D3HOT);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	msleep(pci_d3_delay_ms);
	csr = (u16)((csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D0);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	msleep(pci_d3_delay_ms);
	return 0;
}

// Resetting the secondary bus resets everything on it: only for a
// function alone there with nothing behind it.
int pci_parent_bus_reset(struct pci_dev *dev, bool probe)
{
	struct pci_bus *bus = dev->bus;
	if (!bus->parent || !bus->self || dev->child_bus)
		return -ENOTTY;
	{
		rwsem_read_guard guard(&pci_topology_lock);
		struct pci_dev *other;
		list_for_each_entry(other, &bus->devices, bus_link)
			if (other != dev)
				return -ENOTTY;
	}
	if (probe)
		return 0;
	u16 ctrl;
	pci_read_config_word(bus->self, PCI_BRIDGE_CONTROL, &ctrl);
	pci_write_config_word(bus->self, PCI_BRIDGE_CONTROL, ctrl | PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	pci_write_config_word(bus->self, PCI_BRIDGE_CONTROL, ctrl & ~PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	return 0;
}

// The first method that applies gives the result.
int pci_try_reset_methods(struct pci_dev *dev, bool probe)
{
	static int (*const methods[])(struct pci_dev *, bool) = {pcie_flr, pci_af_flr, pci_pm_reset,
								 pci_parent_bus_reset};
	for (auto method : methods) {
		int rc = method(dev, probe);
		if (rc != -ENOTTY)
			return rc;
	}
	return -ENOTTY;
}

// A reset keeps user configuration accesses and the driver core away.
int pci_function_reset(struct pci_dev *dev, bool probe)
{
	if (probe)
		return pci_try_reset_methods(dev, true);
	pci_block_user_cfg_access(dev);
	mutex_lock(&dev->dev.mutex);
	int rc = pci_try_reset_methods(dev, false);
	mutex_unlock(&dev->dev.mutex);
	pci_unblock_user_cfg_access(dev);
	return rc;
}

} // namespace

extern "C" {

int pci_register_platform_pm(struct pci_platform_power_ops *ops)
{
	if (!ops || !ops->is_manageable || !ops->set_state || !ops->choose_state || !ops->can_wakeup ||
	    !ops->sleep_wake)
		return -EINVAL;
	pci_platform_pm = ops;
	return 0;
}

void pci_pm_setup(struct pci_dev *dev)
{
	dev->pm_cap = 0;
	dev->wake_armed = 0;
	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (!pm)
		return;
	u16 pmc;
	pci_read_config_word(dev, pm + PCI_PM_PMC, &pmc);
	if ((pmc & PCI_PM_CAP_VER_MASK) > 3) {
		printk(KERN_ERR "%s %s: unsupported PM cap regs version (%u)\n", pci_drv(dev), pci_name(dev),
		       pmc & PCI_PM_CAP_VER_MASK);
		return;
	}
	dev->pm_cap = (u8)pm;
	dev->d1_ok = 0;
	dev->d2_ok = 0;
	if (!pci_no_d1d2(dev)) {
		dev->d1_ok = !!(pmc & PCI_PM_CAP_D1);
		dev->d2_ok = !!(pmc & PCI_PM_CAP_D2);
		if (dev->d1_ok || dev->d2_ok)
			printk(KERN_DEBUG "%s %s: supports%s%s\n", pci_drv(dev), pci_name(dev), dev->d1_ok ? " D1" : "",
			       dev->d2_ok ? " D2" : "");
	}
	unsigned int pme = (pmc & PCI_PM_CAP_PME_MASK) >> 11;
	if (pme) {
		printk(KERN_INFO "%s %s: PME# supported from%s%s%s%s%s\n", pci_drv(dev), pci_name(dev),
		       (pme & 1) ? " D0" : "", (pme & 2) ? " D1" : "", (pme & 4) ? " D2" : "",
		       (pme & 8) ? " D3hot" : "", (pme & 16) ? " D3cold" : "");
		dev->pme_from = pme;
		dev->dev.power.flags |= DEVICE_POWER_CAN_WAKEUP;
		pci_pme_active(dev, false);
	} else {
		dev->pme_from = 0;
	}
}

void pci_platform_wake_setup(struct pci_dev *dev)
{
	if (!pci_platform_pm || !pci_platform_pm->can_wakeup(dev))
		return;
	dev->dev.power.flags |= DEVICE_POWER_CAN_WAKEUP;
	pci_platform_pm->sleep_wake(dev, false);
}

int __pci_complete_power_transition(struct pci_dev *dev, int state)
{
	if (state < PCI_D0)
		return -EINVAL;
	return pci_platform_transition(dev, state);
}

int pci_set_power_state(struct pci_dev *dev, int state)
{
	if (state > PCI_D3HOT)
		state = PCI_D3HOT;
	if (state == PCI_D3HOT && (dev->quirk_flags & PCI_DEV_FLAGS_NO_D3))
		return 0;
	if (state < PCI_D0)
		state = PCI_D0;
	else if ((state == PCI_D1 || state == PCI_D2) && pci_no_d1d2(dev))
		return 0;
	if (state == PCI_D0)
		pci_platform_transition(dev, PCI_D0);
	int error = 0;
	if (dev->power_state != state)
		error = pci_raw_set_power_state(dev, state);
	if (!__pci_complete_power_transition(dev, state))
		error = 0;
	return error;
}

int pci_choose_state(struct pci_dev *dev, u32 msg)
{
	if (!dev->pm_cap)
		return PCI_D0;
	if (pci_platform_pm) {
		int ret = pci_platform_pm->choose_state(dev);
		if (ret != PCI_POWER_ERROR)
			return ret;
	}
	switch (msg) {
	case 0:
		return PCI_D0;
	case 1:
	case 2:
	case 4:
	case 8:
		return PCI_D3HOT;
	default:
		printk(KERN_INFO "%s %s: unrecognized suspend event %d\n", pci_drv(dev), pci_name(dev), (int)msg);
		BUG();
	}
	return PCI_D0;
}

int pci_target_state(struct pci_dev *dev)
{
	if (platform_manages(dev)) {
		int state = pci_platform_pm->choose_state(dev);
		switch (state) {
		case PCI_POWER_ERROR:
		case PCI_POWER_UNKNOWN:
			return PCI_D3HOT;
		case PCI_D1:
		case PCI_D2:
			return pci_no_d1d2(dev) ? PCI_D3HOT : state;
		default:
			return state;
		}
	}
	return dev->pm_cap ? PCI_D3HOT : PCI_D0;
}

bool pci_pme_capable(struct pci_dev *dev, int state)
{
	return dev->pm_cap && state >= 0 && state < 5 && (dev->pme_from & (1u << state));
}

void pci_pme_active(struct pci_dev *dev, bool enable)
{
	if (!dev->pm_cap)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	// Writing PME_Status clears a stale event.
	pmcsr |= PCI_PM_CTRL_PME_STATUS | PCI_PM_CTRL_PME_ENABLE;
	if (!enable)
		pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
	printk(KERN_INFO "%s %s: PME# %s\n", pci_drv(dev), pci_name(dev), enable ? "enabled" : "disabled");
}

int __pci_enable_wake(struct pci_dev *dev, int state, bool runtime, bool enable)
{
	// Nothing in this system may wake it from sleep.
	if (enable && !runtime)
		return -EINVAL;
	if (enable == (bool)dev->wake_armed)
		return 0;
	if (enable) {
		bool pme = pci_pme_capable(dev, state);
		if (pme)
			pci_pme_active(dev, true);
		int err = -ENODEV;
		if (pci_platform_pm)
			err = runtime ? (pci_platform_pm->run_wake ? pci_platform_pm->run_wake(dev, true) : -ENODEV)
				      : pci_platform_pm->sleep_wake(dev, true);
		if (!pme && err)
			return err;
		dev->wake_armed = 1;
		return 0;
	}
	if (pci_platform_pm) {
		if (runtime) {
			if (pci_platform_pm->run_wake)
				pci_platform_pm->run_wake(dev, false);
		} else {
			pci_platform_pm->sleep_wake(dev, false);
		}
	}
	pci_pme_active(dev, false);
	dev->wake_armed = 0;
	return 0;
}

int pci_wake_from_d3(struct pci_dev *dev, bool enable)
{
	int state = pci_pme_capable(dev, PCI_D3COLD) ? PCI_D3COLD : PCI_D3HOT;
	return __pci_enable_wake(dev, state, false, enable);
}

int pci_prepare_to_sleep(struct pci_dev *dev)
{
	int target = pci_target_state(dev);
	if (target == PCI_POWER_ERROR)
		return -EIO;
	__pci_enable_wake(dev, target, false, false);
	int error = pci_set_power_state(dev, target);
	if (error)
		__pci_enable_wake(dev, target, false, false);
	return error;
}

int pci_back_from_sleep(struct pci_dev *dev)
{
	__pci_enable_wake(dev, PCI_D0, false, false);
	return pci_set_power_state(dev, PCI_D0);
}

bool pci_dev_run_wake(struct pci_dev *) { return false; }

void pci_clear_pme_below(struct pci_bus *bus) { pci_walk_bus(bus, pci_clear_pme_one, nullptr); }

void pci_alloc_save_buffers(struct pci_dev *dev)
{
	pci_add_save_buffer(dev, PCI_CAP_ID_EXP, pcie_save_words, "PCI Express");
	pci_add_save_buffer(dev, PCI_CAP_ID_PCIX, pcix_save_words, "PCI-X");
}

int pci_save_state(struct pci_dev *dev)
{
	for (int i = 0; i < 16; i++)
		pci_read_config_dword(dev, i * 4, &dev->saved_config[i]);
	dev->state_saved = 1;
	int rc = pci_save_pcie_state(dev);
	if (rc)
		return rc;
	return pci_save_pcix_state(dev);
}

int pci_restore_state(struct pci_dev *dev)
{
	if (!dev->state_saved)
		return 0;
	pci_restore_pcie_state(dev);
	// Downwards, so the command register follows the BARs it enables.
	for (int i = 15; i >= 0; i--) {
		u32 val;
		pci_read_config_dword(dev, i * 4, &val);
		if (val == dev->saved_config[i])
			continue;
		printk(KERN_DEBUG "%s %s: restoring config space at offset %#x (was %#x, writing %#x)\n", pci_drv(dev),
		       pci_name(dev), i, val, dev->saved_config[i]);
		pci_write_config_dword(dev, i * 4, dev->saved_config[i]);
	}
	pci_restore_pcix_state(dev);
	pci_restore_msi_state(dev);
	dev->state_saved = 0;
	return 0;
}

int pci_probe_reset(struct pci_dev *dev) { return pci_function_reset(dev, true); }

int __pci_reset_function(struct pci_dev *dev) { return pci_function_reset(dev, false); }

int pci_reset_function(struct pci_dev *dev)
{
	int rc = pci_function_reset(dev, true);
	if (rc)
		return rc;
	pci_save_state(dev);
	// Quiet the function while it resets.
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
	rc = pci_function_reset(dev, false);
	pci_restore_state(dev);
	return rc;
}

void pci_rewrite_bars(struct pci_dev *dev)
{
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		pci_write_bar(dev, i);
}

} // extern "C"

EXPORT_SYMBOL(pci_set_power_state);
EXPORT_SYMBOL(pci_choose_state);
EXPORT_SYMBOL(pci_target_state);
EXPORT_SYMBOL(pci_pme_capable);
EXPORT_SYMBOL(pci_pme_active);
EXPORT_SYMBOL(__pci_enable_wake);
EXPORT_SYMBOL(pci_wake_from_d3);
EXPORT_SYMBOL(pci_prepare_to_sleep);
EXPORT_SYMBOL(pci_back_from_sleep);
EXPORT_SYMBOL(pci_dev_run_wake);
EXPORT_SYMBOL(__pci_complete_power_transition);
EXPORT_SYMBOL(pci_save_state);
EXPORT_SYMBOL(pci_restore_state);
EXPORT_SYMBOL(pci_reset_function);
EXPORT_SYMBOL(__pci_reset_function);
