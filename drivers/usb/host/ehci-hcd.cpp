// drivers/usb/host/ehci-hcd.cpp: the USB 2.0 host controller's life: schedule
// memory, halt and reset, start and stop, the interrupt handler, the two
// timers and the scan they drive, and the driver's registration.
#include "ehci.h"
#include "ehci-sched.h"
#include "pci-quirks.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <asm/dma-mapping.h>
#include <asm/time.h>

extern "C" {

int ehci_log2_irq_thresh;
unsigned ehci_park;
unsigned ehci_hird;
bool ehci_ignore_oc;
module_param_named(ehci_log2_irq_thresh, "ehci_hcd.log2_irq_thresh", ehci_log2_irq_thresh, int, 0444);
module_param_named(ehci_park, "ehci_hcd.park", ehci_park, uint, 0444);
module_param_named(ehci_hird, "ehci_hcd.hird", ehci_hird, uint, 0444);
module_param_named(ehci_ignore_oc, "ehci_hcd.ignore_oc", ehci_ignore_oc, bool, 0444);

// Interrupts are masked first, even when one of the early returns finds nothing to halt. Returns
// zero once the controller reports halted, or the error of the wait.
int ehci_halt_controller(struct ehci_hcd *ehci)
{
	u32 status = ehci_readl(ehci, &ehci->op_regs->status);
	ehci_writel(ehci, 0, &ehci->op_regs->intr_enable);
	// A dual-role controller in device mode has nothing of ours to halt.
	if (ehci_to_hcd(ehci)->has_tt &&
	    (ehci_readl(ehci, ehci_usbmode_reg(ehci)) & USBMODE_CM_MASK) != USBMODE_CM_HOST)
		return 0;
	if (status & STS_HALT)
		return 0;
	u32 cmd = ehci_readl(ehci, &ehci->op_regs->command);
	ehci_writel(ehci, cmd & ~CMD_RUN, &ehci->op_regs->command);
	// EHCI gives the controller 16 microframes to stop after the run bit clears, which is 2 ms,
	// the limit used here in microseconds.
	return ehci_wait_reg(ehci, &ehci->op_regs->status, STS_HALT, STS_HALT, 2000);
}

int ehci_reset_controller(struct ehci_hcd *ehci)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	u32 cmd = ehci_readl(ehci, &ehci->op_regs->command);
	ehci_writel(ehci, cmd | CMD_RESET, &ehci->op_regs->command);
	// Set before the wait, so that even a reset that times out leaves the state halted and the
	// interrupt handler ignores the controller.
	hcd->state = HC_STATE_HALT;
	int ret = ehci_wait_reg(ehci, &ehci->op_regs->command, CMD_RESET, 0, 250000);
	if (ret)
		return ret;
	// The reset also clears the mode register, so a dual-role controller must be put back into
	// host mode each time.
	if (hcd->has_tt) {
		u32 mode = ehci_readl(ehci, ehci_usbmode_reg(ehci));
		ehci_writel(ehci, (mode & ~USBMODE_CM_MASK) | USBMODE_CM_HOST, ehci_usbmode_reg(ehci));
	}
	return 0;
}

// For waits whose failure means the schedules can no longer be relied on. On a timeout the
// controller is halted and marked so, and the caller still gets the error.
int ehci_wait_reg_or_halt(struct ehci_hcd *ehci, u32 __iomem *reg, u32 mask, u32 done, int usec)
{
	int ret = ehci_wait_reg(ehci, reg, mask, done, usec);
	if (ret) {
		ehci_halt_controller(ehci);
		ehci_to_hcd(ehci)->state = HC_STATE_HALT;
		ehci_printk(KERN_ERR, ehci, "force halt; handhake %p %08x %08x -> %d\n", (void *)reg, mask, done,
			    ret);
	}
	return ret;
}

// Stops both schedules and leaves the controller running. The caller must expect a halted
// controller if either wait fails, since nothing is returned.
void ehci_quiesce_schedules(struct ehci_hcd *ehci)
{
	u32 cmd = ehci_readl(ehci, &ehci->op_regs->command);
	// The enable bits sit ten places below their status bits: the async enable 0x20 becomes the
	// async status 0x8000. The controller must first catch up with the last command, as EHCI
	// forbids changing an enable while its status disagrees.
	u32 want = (cmd & (CMD_ASE | CMD_PSE)) << 10;
	if (ehci_wait_reg_or_halt(ehci, &ehci->op_regs->status, STS_ASS | STS_PSS, want, 2000))
		return;
	cmd &= ~(CMD_ASE | CMD_PSE | CMD_IAAD);
	ehci_writel(ehci, cmd, &ehci->op_regs->command);
	ehci_wait_reg_or_halt(ehci, &ehci->op_regs->status, STS_ASS | STS_PSS, 0, 2000);
}

// Also cleans up after a partial allocation, so each resource is tested and each pointer cleared,
// which makes a second call harmless. Objects go back to their pools before the pools are
// destroyed.
void ehci_free_schedules(struct ehci_hcd *ehci)
{
	struct device *dev = ehci_to_hcd(ehci)->self.controller;
	// Cached descriptors hold their stream: give them back through it.
	ehci_flush_iso_caches(ehci);
	while (!list_empty(&ehci->itd_cache)) {
		struct ehci_itd *itd = list_entry(ehci->itd_cache.next, struct ehci_itd, itd_list);
		list_del(&itd->itd_list);
		dma_pool_free(ehci->pool_itd, itd, itd->itd_dma);
	}
	while (!list_empty(&ehci->sitd_cache)) {
		struct ehci_sitd *sitd = list_entry(ehci->sitd_cache.next, struct ehci_sitd, sitd_list);
		list_del(&sitd->sitd_list);
		dma_pool_free(ehci->pool_sitd, sitd, sitd->sitd_dma);
	}
	if (ehci->async_head) {
		// The head leaves the software ring before its reference is dropped, so it no longer
		// points at another queue head.
		ehci->async_head->next.ptr = nullptr;
		ehci_qh_put(ehci->async_head);
		ehci->async_head = nullptr;
	}
	if (ehci->dummy_qh) {
		ehci_qh_put(ehci->dummy_qh);
		ehci->dummy_qh = nullptr;
	}
	// The queue heads above return their dummy qTDs to the qTD pool.
	if (ehci->pool_qtd)
		dma_pool_destroy(ehci->pool_qtd);
	ehci->pool_qtd = nullptr;
	if (ehci->pool_qh)
		dma_pool_destroy(ehci->pool_qh);
	ehci->pool_qh = nullptr;
	if (ehci->pool_itd)
		dma_pool_destroy(ehci->pool_itd);
	ehci->pool_itd = nullptr;
	if (ehci->pool_sitd)
		dma_pool_destroy(ehci->pool_sitd);
	ehci->pool_sitd = nullptr;
	// The size is worked out again from frame_list_len, which must therefore not change after the
	// allocation.
	if (ehci->frame_list)
		dma_free_coherent(dev, ehci->frame_list_len * sizeof(le32), ehci->frame_list, ehci->frame_list_bus);
	ehci->frame_list = nullptr;
	kfree(ehci->shadow);
	ehci->shadow = nullptr;
}

// Returns at the first failure with the earlier pieces still in place; ehci_init_schedules then
// hands them all to ehci_free_schedules. The qTD pool comes before the first queue head because a
// queue head carries a dummy qTD from it.
static int ehci_alloc_schedules(struct ehci_hcd *ehci)
{
	struct device *dev = ehci_to_hcd(ehci)->self.controller;
	// The hardware drops the low five address bits and cannot follow a descriptor across a page,
	// hence the alignment of 32 and the boundary of 4096.
	ehci->pool_qtd = dma_pool_create("ehci_qtd", dev, sizeof(struct ehci_qtd), 32, 4096);
	if (!ehci->pool_qtd)
		return -ENOMEM;
	ehci->pool_qh = dma_pool_create("ehci_qh", dev, sizeof(struct ehci_qh_hw), 32, 4096);
	if (!ehci->pool_qh)
		return -ENOMEM;
	ehci->async_head = ehci_qh_alloc(ehci, GFP_KERNEL);
	if (!ehci->async_head)
		return -ENOMEM;
	ehci->pool_itd = dma_pool_create("ehci_itd", dev, sizeof(struct ehci_itd), 32, 4096);
	if (!ehci->pool_itd)
		return -ENOMEM;
	ehci->pool_sitd = dma_pool_create("ehci_sitd", dev, sizeof(struct ehci_sitd), 32, 4096);
	if (!ehci->pool_sitd)
		return -ENOMEM;
	ehci->frame_list =
		(le32 *)dma_alloc_coherent(dev, ehci->frame_list_len * sizeof(le32), &ehci->frame_list_bus, 0);
	if (!ehci->frame_list)
		return -ENOMEM;
	// With the quirk, each empty frame points at an idle queue head instead of carrying the end
	// mark. Its token is zero, so it is not active and the controller passes over it.
	if (ehci->dummy_qh_quirk) {
		ehci->dummy_qh = ehci_qh_alloc(ehci, GFP_KERNEL);
		if (!ehci->dummy_qh)
			return -ENOMEM;
		struct ehci_qh_hw *hw = ehci->dummy_qh->hw;
		hw->hw_next = EHCI_LIST_END(ehci);
		hw->hw_qtd_next = EHCI_LIST_END(ehci);
		hw->hw_alt_next = EHCI_LIST_END(ehci);
		hw->hw_token = 0;
		for (unsigned i = 0; i < ehci->frame_list_len; i++)
			ehci->frame_list[i] = QH_NEXT(ehci, ehci->dummy_qh->bus_addr);
	} else {
		for (unsigned i = 0; i < ehci->frame_list_len; i++)
			ehci->frame_list[i] = EHCI_LIST_END(ehci);
	}
	// The software twin of the frame list, with one entry for each frame. It is zeroed, so all
	// frames start empty.
	ehci->shadow = (union ehci_shadow *)kzalloc(ehci->frame_list_len * sizeof(union ehci_shadow), GFP_KERNEL);
	if (!ehci->shadow)
		return -ENOMEM;
	return 0;
}

// Prepares everything in memory and builds the command word, but starts nothing. It needs cap_regs
// to be set, and must run before code that takes the lock or arms a timer.
int ehci_init_schedules(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	__raw_spin_lock_init(&ehci->lock.rlock, "&(&ehci->lock)->rlock", nullptr);
	ehci->io_watchdog = 1;
	setup_timer(&ehci->io_timer, ehci_io_timer_fn, (unsigned long)ehci);
	setup_timer(&ehci->iaa_timer, ehci_iaa_timer_fn, (unsigned long)ehci);

	u32 hcc = ehci_readl(ehci, &ehci->cap_regs->hcc_params);
	// A controller with a programmable list length gets the 512-entry list, and the command word
	// below must tell it so; the others use the fixed 1024 entries.
	ehci->frame_list_len = HCC_PGM_FRAMELISTLEN(hcc) ? 512 : 1024;
	// Both lists must be valid before the allocation, because the failure path walks them.
	INIT_LIST_HEAD(&ehci->itd_cache);
	INIT_LIST_HEAD(&ehci->sitd_cache);

	if (ehci_alloc_schedules(ehci)) {
		ehci_free_schedules(ehci);
		return -ENOMEM;
	}

	// Counted in microframes: a controller that caches a whole frame needs its eight plus a margin
	// of two, the others their own threshold plus two.
	ehci->iso_threshold = HCC_ISOC_CACHE(hcc) ? 10 : 2 + HCC_ISOC_THRES(hcc);
	ehci->cache_frame = (unsigned)-1;
	// Minus one means that there is no periodic work to scan, and ehci_scan tests for exactly this
	// value.
	ehci->scan_uframe = -1;
	ehci->unlinking = nullptr;

	// The ring's head: always linked to itself, never active.
	struct ehci_qh *head = ehci->async_head;
	struct ehci_qh_hw *hw = head->hw;
	head->next.ptr = nullptr;
	hw->hw_next = QH_NEXT(ehci, head->bus_addr);
	// This mark lets the controller notice that it has gone once round the ring without finding
	// work. Exactly one queue head in the ring may carry it.
	hw->hw_info1 = cpu_to_hc32(ehci, QH_HEAD);
	hw->hw_token = cpu_to_hc32(ehci, QTD_STS_HALT);
	hw->hw_qtd_next = EHCI_LIST_END(ehci);
	hw->hw_alt_next = cpu_to_hc32(ehci, (u32)head->dummy_qtd->qtd_dma);
	head->state = QH_STATE_LINKED;

	u32 cmd;
	// The threshold is a power of two in microframes, placed at bit 16. A setting of 3 gives 8
	// microframes, or 1 ms, and so 0x080000; a value outside 0 to 6 falls back to one microframe.
	if (ehci_log2_irq_thresh >= 0 && ehci_log2_irq_thresh <= 6) {
		cmd = (1u << ehci_log2_irq_thresh) << 16;
	} else {
		ehci_log2_irq_thresh = 0;
		cmd = 1u << 16;
	}
	if (HCC_PER_PORT_CHANGE_EVENT(hcc)) {
		ehci->ppcd_enabled = 1;
		cmd |= CMD_PPCEE;
	}
	// The park count has two bits, so larger settings are cut to 3. Zero leaves park mode off.
	if (HCC_CANPARK(hcc) && ehci_park) {
		if (ehci_park > 3)
			ehci_park = 3;
		cmd |= ehci_park << 8;
		cmd |= CMD_PARK;
	}
	if (HCC_PGM_FRAMELISTLEN(hcc))
		cmd |= CMD_FLS_512;
	if (HCC_LPM(hcc)) {
		ehci->lpm_capable = 1;
		// The field is four bits wide at bit 24, so 5 becomes 0x05000000. A larger value would
		// spill into the bits above it and is replaced by zero.
		if (ehci_hird < 16)
			cmd |= ehci_hird << 24;
		else
			ehci_hird = 0;
	}
	// Kept in memory for now; ehci_start writes it to the register after its own reset.
	ehci->cmd = cmd;
	if (!(hcd->driver->flags & HCD_LOCAL_MEM))
		hcd->self.sg_tablesize = ~0;
	return 0;
}

// Sets the controller running, takes over the ports and enables interrupts last. If the reset
// fails, the schedules are freed here, so the caller has nothing more to release.
int ehci_start(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	hcd->uses_new_polling = 1;
	int ret = ehci_reset_controller(ehci);
	if (ret) {
		ehci_free_schedules(ehci);
		return ret;
	}
	// The list addresses are written after the reset, which would have wiped them, and before the
	// run bit, which makes the controller start using them.
	ehci_writel(ehci, (u32)ehci->frame_list_bus, &ehci->op_regs->frame_list);
	ehci_writel(ehci, (u32)ehci->async_head->bus_addr, &ehci->op_regs->async_next);
	u32 hcc = ehci_readl(ehci, &ehci->cap_regs->hcc_params);
	// A 64-bit controller takes the upper half of its descriptor addresses from this register.
	// Zero matches the 32-bit addresses written above.
	if (HCC_64BIT_ADDR(hcc))
		ehci_writel(ehci, 0, &ehci->op_regs->segment);

	ehci->cmd &= ~(CMD_LRESET | CMD_IAAD | CMD_PSE | CMD_ASE | CMD_RESET);
	ehci->cmd |= CMD_RUN;
	ehci_writel(ehci, ehci->cmd, &ehci->op_regs->command);

	// No port reset may run while the ports move over from the companions.
	anon_down_write(&ehci_cf_port_reset_rwsem);
	hcd->state = HC_STATE_RUNNING;
	ehci_writel(ehci, FLAG_CF, &ehci->op_regs->configured_flag);
	// The read forces the posted write out to the controller, so the pause that follows starts
	// after the ports have really been switched.
	ehci_readl(ehci, &ehci->op_regs->command);
	msleep(5);
	anon_up_write(&ehci_cf_port_reset_rwsem);
	ehci->periodic_on_time = ktime_get();

	u32 ver = HC_VERSION(ehci_readl(ehci, &ehci->cap_regs->hc_capbase));
	ehci_printk(KERN_INFO, ehci, "USB %x.%x started, EHCI %x.%02x%s\n", ehci->release_number >> 4,
		    ehci->release_number & 0x0f, ver >> 8, ver & 0xff, ehci_ignore_oc ? ", overcurrent ignored" : "");
	ehci_writel(ehci, INTR_MASK, &ehci->op_regs->intr_enable);
	if (!hcd->has_tt)
		device_create_file(hcd->self.controller, &ehci_companion_attr);
	return 0;
}

// Every port unpowered and handed back, from the last to the first.
static void ehci_unroute_ports(struct ehci_hcd *ehci)
{
	// Writing just the change bits clears them and puts zero in the other writable bits, among
	// them port power.
	for (int port = (int)ehci_n_ports(ehci) - 1; port >= 0; port--)
		ehci_writel(ehci, PORT_RWC_BITS, &ehci->op_regs->port_status[port]);
	ehci_writel(ehci, 0, &ehci->op_regs->configured_flag);
	ehci_readl(ehci, &ehci->op_regs->configured_flag);
}

// Ends in freed schedules, so the timers and the hardware must be finished with them first. The
// order is timers, schedules, halt, ports, reset, a last scan and then the memory.
void ehci_stop_controller(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags;
	// Waited for outside the lock, because both timer functions take it and would never finish
	// while it is held here.
	del_timer_sync(&ehci->io_timer);
	del_timer_sync(&ehci->iaa_timer);

	spin_lock_irqsave(&ehci->lock, flags);
	if (HC_IS_RUNNING(hcd->state))
		ehci_quiesce_schedules(ehci);
	ehci_halt_controller(ehci);
	ehci_unroute_ports(ehci);
	// The reset also sets the halted state, which keeps the last scan below from arming the
	// watchdog over memory about to be freed.
	ehci_reset_controller(ehci);
	spin_unlock_irqrestore(&ehci->lock, flags);

	if (!hcd->has_tt)
		device_remove_file(hcd->self.controller, &ehci_companion_attr);

	spin_lock_irqsave(&ehci->lock, flags);
	if (ehci->async_head)
		ehci_scan(ehci);
	spin_unlock_irqrestore(&ehci->lock, flags);
	ehci_free_schedules(ehci);
	if (ehci->amd_pll_quirk)
		usb_amd_dev_put();
}

// Quiets the hardware for a power-off or restart. The schedule memory stays allocated.
void ehci_shutdown_controller(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags;
	del_timer_sync(&ehci->io_timer);
	del_timer_sync(&ehci->iaa_timer);
	spin_lock_irqsave(&ehci->lock, flags);
	ehci_halt_controller(ehci);
	ehci_unroute_ports(ehci);
	spin_unlock_irqrestore(&ehci->lock, flags);
}

// A controller that is gone or has failed: stop it and let the framework
// give back every URB.
static void ehci_died(struct ehci_hcd *ehci) REQUIRES(ehci->lock)
{
	ehci_reset_controller(ehci);
	ehci_writel(ehci, 0, &ehci->op_regs->configured_flag);
	usb_hc_died(ehci_to_hcd(ehci));
	ehci_scan(ehci);
}

// Acknowledges the events, then handles unlinks, port changes and transfers in turn under the
// lock. It returns IRQ_NONE when the event is not ours, which a shared line depends on.
irqreturn_t ehci_interrupt(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	bool poll_rh = false;
	spin_lock(&ehci->lock);
	u32 status = ehci_readl(ehci, &ehci->op_regs->status);
	u32 cmd = ehci_readl(ehci, &ehci->op_regs->command);
	// All ones is what a read returns once the device has gone from the bus; no real status looks
	// like this.
	if (status == ~(u32)0) {
		ehci_died(ehci);
		spin_unlock(&ehci->lock);
		return IRQ_HANDLED;
	}
	u32 masked = status & INTR_MASK;
	if (!masked || hcd->state == HC_STATE_HALT) {
		spin_unlock(&ehci->lock);
		return IRQ_NONE;
	}
	// A one clears its bit. This happens before the work below, so an event that arrives meanwhile
	// raises a new interrupt.
	ehci_writel(ehci, masked, &ehci->op_regs->status);

	if (masked & STS_IAA) {
		// The doorbell should have dropped by itself when the event was raised; it is cleared by
		// hand if it is still set.
		if (cmd & CMD_IAAD)
			ehci_writel(ehci, cmd & ~CMD_IAAD, &ehci->op_regs->command);
		if (ehci->unlinking)
			ehci_end_unlink(ehci, ehci->unlinking);
	}

	if (masked & STS_PCD) {
		poll_rh = true;
		u32 ppcd = ~(u32)0;
		// With per-port change bits, a status of 0x00040004 gives 0x4, so just the port with index
		// 2 is read. Without them all ports are checked.
		if (ehci->ppcd_enabled)
			ppcd = status >> 16;
		for (int i = (int)ehci_n_ports(ehci) - 1; i >= 0; i--) {
			if (!(ppcd & (1u << i)))
				continue;
			u32 pstatus = ehci_readl(ehci, &ehci->op_regs->port_status[i]);
			if (pstatus & PORT_OWNER)
				continue;
			// A device we suspended signals resume: give it 25 ms.
			if (test_bit(i, &ehci->ports_suspended) &&
			    ((pstatus & PORT_RESUME) || !(pstatus & PORT_SUSPEND)) && (pstatus & PORT_PE) &&
			    ehci->port_deadline[i] == 0) {
				ehci->port_deadline[i] = jiffies + msecs_to_jiffies(25);
				// The root hub is polled again at the deadline, when ehci_hub_status reports the
				// port and ehci_get_port_status ends the resume.
				mod_timer(&hcd->rh_timer, ehci->port_deadline[i]);
			}
		}
	}

	if (masked & STS_FATAL) {
		ehci_printk(KERN_ERR, ehci, "fatal error\n");
		ehci_halt_controller(ehci);
		ehci_died(ehci);
	} else if (masked & (STS_INT | STS_ERR)) {
		ehci_scan(ehci);
	}
	spin_unlock(&ehci->lock);
	// Done after the unlock, because the poll leads to ehci_hub_status, which takes the same lock.
	if (poll_rh)
		usb_hcd_poll_rh_status(hcd);
	return IRQ_HANDLED;
}

int ehci_frame_number(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	// The register counts microframes, eight to a frame. A reading of 9029 is frame 1128, which is
	// 104 in a list of 1024.
	return (ehci_readl(ehci, &ehci->op_regs->frame_index) >> 3) % ehci->frame_list_len;
}

// Runs under the lock. While the controller runs and queues or periodic work remain, it arms the
// watchdog again, so a lost completion interrupt merely delays a transfer.
void ehci_scan(struct ehci_hcd *ehci)
{
	// Cleared first, since ehci_arm_timer does nothing for an action whose bit is still set.
	clear_bit(EHCI_ACTION_IO_WATCHDOG, &ehci->timer_actions);
	// Turns away a call made while a scan is already under way, so the lists are not walked twice
	// at once.
	if (ehci->in_scan)
		return;
	ehci->in_scan = 1;
	ehci_scan_async(ehci);
	if (ehci->scan_uframe != -1)
		ehci_scan_periodic(ehci);
	ehci->in_scan = 0;
	if (HC_IS_RUNNING(ehci_to_hcd(ehci)->state) &&
	    ((ehci->async_head && ehci->async_head->next.ptr) || ehci->periodic_count))
		ehci_arm_timer(ehci, EHCI_ACTION_IO_WATCHDOG);
}

void ehci_arm_timer(struct ehci_hcd *ehci, unsigned action)
{
	// One timer serves all the actions, so a pending shrink or switch-off must not have its expiry
	// moved by a later request.
	if (timer_pending(&ehci->io_timer) &&
	    (test_bit(EHCI_ACTION_SHRINK, &ehci->timer_actions) ||
	     test_bit(EHCI_ACTION_ASYNC_OFF, &ehci->timer_actions)))
		return;
	if (action == EHCI_ACTION_IO_WATCHDOG && !ehci->io_watchdog)
		return;
	if (test_and_set_bit(action, &ehci->timer_actions))
		return;
	// The delays are in jiffies: 100 for the watchdog, 50 for switching the async ring off and 6
	// for the remaining action.
	unsigned long delay = action == EHCI_ACTION_IO_WATCHDOG ? 100 : action == EHCI_ACTION_ASYNC_OFF ? 50 : 6;
	mod_timer(&ehci->io_timer, jiffies + delay);
}

void ehci_io_timer_fn(unsigned long data)
{
	struct ehci_hcd *ehci = (struct ehci_hcd *)data;
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	// Unlinking the head itself is the request to switch the async schedule off.
	if (test_and_clear_bit(EHCI_ACTION_ASYNC_OFF, &ehci->timer_actions))
		ehci_start_unlink(ehci, ehci->async_head);
	ehci_scan(ehci);
	spin_unlock_irqrestore(&ehci->lock, flags);
}

// Covers an unlink whose doorbell interrupt did not arrive. It finishes the unlink in the
// handler's place.
void ehci_iaa_timer_fn(unsigned long data)
{
	struct ehci_hcd *ehci = (struct ehci_hcd *)data;
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	// The timer may have been armed again while this call waited for the lock. It then belongs to
	// a newer unlink, and this expiry must leave that one alone.
	if (ehci->unlinking && !timer_pending(&ehci->iaa_timer) && HC_IS_RUNNING(hcd->state)) {
		u32 cmd = ehci_readl(ehci, &ehci->op_regs->command);
		if (cmd & CMD_IAAD)
			ehci_writel(ehci, cmd & ~CMD_IAAD, &ehci->op_regs->command);
		u32 status = ehci_readl(ehci, &ehci->op_regs->status);
		// A late acknowledgement is cleared here, so that the interrupt handler does not take it
		// for the end of the next unlink.
		if ((status & STS_IAA) || !(cmd & CMD_IAAD))
			ehci_writel(ehci, STS_IAA, &ehci->op_regs->status);
		ehci_end_unlink(ehci, ehci->unlinking);
	}
	spin_unlock_irqrestore(&ehci->lock, flags);
}

int ehci_boot_init(void)
{
	if (usb_disabled())
		return -ENODEV;
	printk(KERN_INFO "%s: USB 2.0 'Enhanced' Host Controller (EHCI) Driver\n", "ehci_hcd");
	set_bit(USB_EHCI_LOADED, &usb_hcds_loaded);
	if (test_bit(USB_UHCI_LOADED, &usb_hcds_loaded) || test_bit(USB_OHCI_LOADED, &usb_hcds_loaded))
		printk(KERN_WARNING "Warning! ehci_hcd should always be loaded before uhci_hcd and ohci_hcd, not after\n");
	// The three bus drivers register in turn, and a failure unregisters those before it in reverse
	// order.
	int ret = ehci_soc_register();
	if (ret)
		goto clear;
	ret = ehci_pci_register();
	if (ret)
		goto soc;
	ret = ehci_of_register();
	if (ret)
		goto pci;
	return 0;
pci:
	ehci_pci_unregister();
soc:
	ehci_soc_unregister();
clear:
	clear_bit(USB_EHCI_LOADED, &usb_hcds_loaded);
	return ret;
}
module_init(ehci_boot_init);

void ehci_exit(void)
{
	ehci_of_unregister();
	ehci_soc_unregister();
	ehci_pci_unregister();
	clear_bit(USB_EHCI_LOADED, &usb_hcds_loaded);
}
}
