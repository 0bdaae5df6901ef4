// OHCI life cycle and root hub: taking the controller from firmware,
// resetting it into the operational state, its interrupts, the restart of
// NEC parts after an unrecoverable error, and the hub requests.
#include "ohci.h"
#include "pci-quirks.h"
#include <asm/dma-mapping.h>
#include <orvane/dmapool.h>
#include <orvane/errno.h>
#include <orvane/interrupt.h>
#include <orvane/moduleparam.h>
#include <orvane/string.h>
#include <orvane/usb/ch9.h>
#include <asm/time.h>

extern "C" {

// ohci_init reads both switches. With the first set, as it is by default, OHCI_QUIRK_HUB_POWER is
// added to the quirks and ohci_bring_up treats port power as unswitched on parts without the
// SUPERIO quirk. The second skips the request to the firmware to give up the controller.
bool ohci_distrust_firmware = true;
bool ohci_no_handshake = false;
module_param_named(distrust_firmware, "ohci_hcd.distrust_firmware", ohci_distrust_firmware, bool, 0);
module_param_named(no_handshake, "ohci_hcd.no_handshake", ohci_no_handshake, bool, 0);

// Root-hub registers. AMD756 parts can return reserved bits set: read again.
static u32 rh_read(struct ohci_hcd *ohci, unsigned reg, u32 amd_mask)
{
	u32 v = ohci_readl(ohci, reg);
	// A controller that has dropped off the bus reads as all ones. The state goes to HALT so that
	// code testing HC_IS_RUNNING stops using it, but the caller still receives the ones as a
	// register value.
	if (v == 0xFFFFFFFF) {
		ohci_to_hcd(ohci)->state = HC_STATE_HALT;
		return v;
	}
	if (ohci->quirks & OHCI_QUIRK_AMD756) {
		// After ten rereads the last value is returned even if reserved bits are still set. RH_B
		// and the hub status pass a mask of 0, so their first read stands.
		for (int tries = 0; (v & amd_mask) && tries < 10; tries++) {
			v = ohci_readl(ohci, reg);
			if (v == 0xFFFFFFFF) {
				ohci_to_hcd(ohci)->state = HC_STATE_HALT;
				break;
			}
		}
	}
	return v;
}

u32 ohci_read_rh_a(struct ohci_hcd *ohci) { return rh_read(ohci, OHCI_RH_A, 0xFC0FE000); }
u32 ohci_read_rh_b(struct ohci_hcd *ohci) { return rh_read(ohci, OHCI_RH_B, 0); }
u32 ohci_read_rh_status(struct ohci_hcd *ohci) { return rh_read(ohci, OHCI_RH_STATUS, 0); }
u32 ohci_read_port_status(struct ohci_hcd *ohci, int port)
{
	return rh_read(ohci, OHCI_RH_PORT(port), 0xFFE0FCE0);
}

static void ohci_usb_reset(struct ohci_hcd *ohci)
{
	// Keeping just RWC zeroes the functional state bits, which is the bus reset state, and turns
	// the lists off. control_copy must match the register, because later code edits the copy and
	// writes it back whole.
	ohci->control_copy = ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_RWC;
	ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
}

static void busy_wait_ms(unsigned ms)
{
	while (ms--)
		udelay(1000);
}

void ohci_prepare(struct ohci_hcd *ohci)
{
	// This is kept apart from ohci_init because ohci_restart runs ohci_init again while URBs are
	// still on pending_urbs; setting up the list head there would lose them.
	spin_lock_init(&ohci->lock);
	INIT_LIST_HEAD(&ohci->pending_urbs);
	// Ready before any start can fail: stop deletes it.
	setup_timer(&ohci->zf_watchdog, ohci_zf_watchdog, (unsigned long)ohci);
}

// Runs at the first start and again from ohci_restart. On a restart hcca_area is already set, so
// the function returns after the register work and the existing HCCA and pools stay in use. It may
// sleep.
int ohci_init(struct ohci_hcd *ohci)
{
	struct usb_hcd *hcd = ohci_to_hcd(ohci);

	if (ohci_distrust_firmware)
		ohci->quirks |= OHCI_QUIRK_HUB_POWER;
	hcd->state = HC_STATE_HALT;
	ohci->reg_base = hcd->regs;

	// IR set means that the controller's interrupts go to the firmware. Writing OCR asks for the
	// handover, and the loop polls every 10 ms: 500 tries make 499 sleeps, about 5 seconds, before
	// -EBUSY.
	if (!ohci_no_handshake && (ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_IR)) {
		ohci_writel(ohci, OHCI_INTR_OC, OHCI_INTRENABLE);
		ohci_writel(ohci, OHCI_OCR, OHCI_CMDSTATUS);
		int tries = 500;
		while (ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_IR) {
			if (--tries == 0) {
				ohci_msg(KERN_ERR, ohci, "USB HC takeover failed!  (BIOS/SMM bug)\n");
				return -EBUSY;
			}
			msleep(10);
		}
		ohci_usb_reset(ohci);
	}

	ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRDISABLE);
	if (ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_RWC)
		ohci->control_copy |= OHCI_CTRL_RWC;

	if (ohci->port_count == 0)
		ohci->port_count = (int)(ohci_read_rh_a(ohci) & RH_A_NDP);

	if (ohci->hcca_area)
		return 0;
	ohci->hcca_area = (struct ohci_hcca *)dma_alloc_coherent(hcd->self.controller, sizeof(struct ohci_hcca),
								 &ohci->hcca_bus_addr, GFP_KERNEL);
	if (!ohci->hcca_area)
		return -ENOMEM;
	ohci->td_pool = dma_pool_create("ohci_td", hcd->self.controller, sizeof(struct ohci_td), 32, 0);
	if (ohci->td_pool)
		ohci->ed_pool = dma_pool_create("ohci_ed", hcd->self.controller, sizeof(struct ohci_ed), 16, 0);
	if (!ohci->td_pool || !ohci->ed_pool) {
		// Either pool may be missing at this point; ohci_stop tests each pool and the HCCA before
		// it frees them, and clears the pointers.
		ohci_stop(hcd);
		return -ENOMEM;
	}
	return 0;
}

// Takes the controller from the state recorded in control_copy to operational. It needs the HCCA
// from ohci_init and a context that may sleep. A reset that does not finish returns -1, and frame
// registers that stay zero return -EOVERFLOW.
int ohci_bring_up(struct ohci_hcd *ohci)
{
	struct usb_hcd *hcd = ohci_to_hcd(ohci);
	unsigned long flags;
	u32 mask, val;
	unsigned wait;

	hcd->state = HC_STATE_HALT;
	// The interval is read once and reused by later starts, since the software reset puts the
	// register back to its default. With fi = 11999, 6 * (11999 - 210) / 7 = 10104 = 0x2778, so
	// the saved value is 0x27782EDF.
	if (!ohci->saved_fm_interval) {
		u32 fi = ohci_readl(ohci, OHCI_FMINTERVAL) & OHCI_FI_MASK;
		u32 fsmps = ((6 * (fi - 210)) / 7) & 0x7FFF;
		ohci->saved_fm_interval = fi | (fsmps << 16);
	}

	// A running bus needs no wait, a suspended one gets 10 ms of resume, and otherwise reset is
	// held for 50 ms. After ohci_usb_reset the state bits are zero, so a restart takes the 50 ms
	// path.
	switch (ohci->control_copy & OHCI_CTRL_HCFS) {
	case OHCI_USB_OPER:
		wait = 0;
		break;
	case OHCI_USB_SUSPEND:
	case OHCI_USB_RESUME:
		ohci->control_copy &= OHCI_CTRL_RWC;
		ohci->control_copy |= OHCI_USB_RESUME;
		wait = 10;
		break;
	default:
		ohci->control_copy &= OHCI_CTRL_RWC;
		ohci->control_copy |= OHCI_USB_RESET;
		wait = 50;
		break;
	}
	ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
	(void)ohci_readl(ohci, OHCI_CONTROL);
	if (wait)
		msleep(wait);
	// This also wipes the interrupt table, so periodic EDs must be off the schedule before a
	// second bring-up; ohci_restart sees to that first.
	memset(ohci->hcca_area, 0, sizeof(struct ohci_hcca));

	spin_lock_irqsave(&ohci->lock, flags);
retry:
	ohci_writel(ohci, OHCI_HCR, OHCI_CMDSTATUS);
	{
		int t = 30;
		while (ohci_readl(ohci, OHCI_CMDSTATUS) & OHCI_HCR) {
			if (--t == 0) {
				spin_unlock_irqrestore(&ohci->lock, flags);
				ohci_msg(KERN_ERR, ohci, "USB HC reset timed out!\n");
				return -1;
			}
			udelay(1);
		}
	}
	// Suspended now: operational within 2 ms, so nothing sleeps until then.
	if (ohci->quirks & OHCI_QUIRK_INITRESET) {
		ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
		(void)ohci_readl(ohci, OHCI_CONTROL);
	}
	ohci_writel(ohci, 0, OHCI_ED_CONTROLHEAD);
	ohci_writel(ohci, 0, OHCI_ED_BULKHEAD);
	ohci_writel(ohci, (u32)ohci->hcca_bus_addr, OHCI_HCCA);

	{
		u32 fi = ohci->saved_fm_interval & OHCI_FI_MASK;
		// FIT is written back inverted, which tells the controller that a new interval was loaded.
		// The periodic start below is nine tenths of it, 9 * 11999 / 10 = 10799; the frame counter
		// runs down, so periodic work gets priority after the first tenth of a frame.
		ohci_writel(ohci, ((ohci_readl(ohci, OHCI_FMINTERVAL) & OHCI_FIT) ^ OHCI_FIT) | ohci->saved_fm_interval,
			    OHCI_FMINTERVAL);
		ohci_writel(ohci, ((9 * fi) / 10) & 0x3FFF, OHCI_PERIODICSTART);
	}
	// A zero read back means that the writes did not hold. The first time, INITRESET is set and
	// the reset is repeated with CONTROL rewritten straight after it. The same quirk bit prevents
	// a second retry.
	if ((ohci_readl(ohci, OHCI_FMINTERVAL) & 0x3FFF0000) == 0 || !ohci_readl(ohci, OHCI_PERIODICSTART)) {
		if (!(ohci->quirks & OHCI_QUIRK_INITRESET)) {
			ohci->quirks |= OHCI_QUIRK_INITRESET;
			goto retry;
		}
		spin_unlock_irqrestore(&ohci->lock, flags);
		ohci_msg(KERN_ERR, ohci, "init err (%08x %04x)\n", ohci_readl(ohci, OHCI_FMINTERVAL),
			 ohci_readl(ohci, OHCI_PERIODICSTART));
		return -EOVERFLOW;
	}

	// Root hub polling starts switched on; ohci_hub_status_data turns it off once the RHSC
	// interrupt can take over.
	set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	hcd->uses_new_polling = 1;
	ohci->control_copy &= OHCI_CTRL_RWC;
	ohci->control_copy |= OHCI_CTRL_CBSR | OHCI_USB_OPER;
	ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
	hcd->state = HC_STATE_RUNNING;
	ohci_writel(ohci, RH_HS_DRWE, OHCI_RH_STATUS);
	// Status bits are cleared by writing ones. Doing it before the enable keeps old events from
	// raising an interrupt at once.
	ohci_writel(ohci, 0xFFFFFFFF, OHCI_INTRSTATUS);
	ohci_writel(ohci, OHCI_INTR_INIT, OHCI_INTRENABLE);

	val = ohci_read_rh_a(ohci);
	val &= ~(RH_A_PSM | RH_A_OCPM);
	if (ohci->quirks & OHCI_QUIRK_SUPERIO) {
		val |= RH_A_NOCP;
		val &= ~(RH_A_POTPGT | RH_A_NPS);
		ohci_writel(ohci, val, OHCI_RH_A);
	} else if (ohci->quirks & (OHCI_QUIRK_AMD756 | OHCI_QUIRK_HUB_POWER)) {
		val |= RH_A_NPS;
		ohci_writel(ohci, val, OHCI_RH_A);
	}
	ohci_writel(ohci, RH_HS_LPSC, OHCI_RH_STATUS);
	ohci_writel(ohci, (val & RH_A_NPS) ? 0 : RH_B_PPCM, OHCI_RH_B);
	(void)ohci_readl(ohci, OHCI_CONTROL);
	spin_unlock_irqrestore(&ohci->lock, flags);

	// The top byte of RH_A is the power-on time in units of 2 ms. Shifting by 23 instead of 24
	// doubles it, so a field of 10 waits 20 ms. The SUPERIO branch has cleared the field and does
	// not wait.
	mask = (val >> 23) & 0x1FE;
	busy_wait_ms(mask);
	hcd->state = HC_STATE_RUNNING;

	if (ohci->quirks & OHCI_QUIRK_ZFMICRO) {
		ohci->zf_ed_count = 0;
		ohci->zf_suspect_ed = nullptr;
	}
	return 0;
}

// The order matters. Restart work is flushed first because it uses the HCCA freed below; then the
// controller is reset and masked, the handler removed, and del_timer_sync waits for a running
// watchdog before the pools go.
void ohci_stop(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);

	flush_scheduled_work();
	ohci_usb_reset(ohci);
	ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRDISABLE);
	if (hcd->irq >= 0) {
		free_irq((unsigned)hcd->irq, hcd);
		hcd->irq = -1;
	}
	if (ohci->quirks & OHCI_QUIRK_ZFMICRO)
		del_timer_sync(&ohci->zf_watchdog);
	if (ohci->quirks & OHCI_QUIRK_AMD_PLL)
		usb_amd_dev_put();
	if (ohci->td_pool)
		dma_pool_destroy(ohci->td_pool);
	if (ohci->ed_pool)
		dma_pool_destroy(ohci->ed_pool);
	ohci->td_pool = nullptr;
	ohci->ed_pool = nullptr;
	if (ohci->hcca_area) {
		dma_free_coherent(hcd->self.controller, sizeof(struct ohci_hcca), ohci->hcca_area, ohci->hcca_bus_addr);
		ohci->hcca_area = nullptr;
		ohci->hcca_bus_addr = 0;
	}
}

void ohci_shutdown(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRDISABLE);
	// Clearing the HCFS bits would put the bus into reset. Parts with the SHUTDOWN quirk keep
	// their present bus state, while the list enables are dropped in both cases.
	u32 keep = OHCI_CTRL_RWC;
	if (ohci->quirks & OHCI_QUIRK_SHUTDOWN)
		keep |= OHCI_CTRL_HCFS;
	ohci->control_copy = ohci_readl(ohci, OHCI_CONTROL) & keep;
	ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
	(void)ohci_readl(ohci, OHCI_CONTROL);
}

irqreturn_t ohci_irq(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	u32 ints = ohci_readl(ohci, OHCI_INTRSTATUS);

	if (ints == 0xFFFFFFFF) {
		hcd->state = HC_STATE_HALT;
		usb_hc_died(hcd);
		return IRQ_HANDLED;
	}
	// Status bits are also set for sources that are disabled, so they are masked first. If nothing
	// remains, IRQ_NONE lets other handlers on a shared line claim the interrupt.
	ints &= ohci_readl(ohci, OHCI_INTRENABLE);
	if (ints == 0 || hcd->state == HC_STATE_HALT)
		return IRQ_NONE;

	if (ints & OHCI_INTR_UE) {
		// The restart sleeps and so runs as work. UE is disabled meanwhile so that the same error
		// does not come straight back, and the state stays running until ohci_restart changes it.
		if (ohci->quirks & OHCI_QUIRK_NEC) {
			ohci_msg(KERN_ERR, ohci, "OHCI Unrecoverable Error, scheduling NEC chip restart\n");
			ohci_writel(ohci, OHCI_INTR_UE, OHCI_INTRDISABLE);
			schedule_work(&ohci->nec_restart_work);
		} else {
			ohci_msg(KERN_ERR, ohci, "OHCI Unrecoverable Error, disabled\n");
			hcd->state = HC_STATE_HALT;
			usb_hc_died(hcd);
		}
		ohci_usb_reset(ohci);
	}

	if (ints & OHCI_INTR_RHSC) {
		// RHSC stays disabled after this, or a lasting change would keep interrupting.
		// ohci_hub_status_data enables it again when it finds the ports quiet.
		ohci_writel(ohci, OHCI_INTR_RD | OHCI_INTR_RHSC, OHCI_INTRSTATUS);
		ohci_writel(ohci, OHCI_INTR_RHSC, OHCI_INTRDISABLE);
		usb_hcd_poll_rh_status(hcd);
	} else if (ints & OHCI_INTR_RD) {
		ohci_writel(ohci, OHCI_INTR_RD, OHCI_INTRSTATUS);
		set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	}

	if (ints & OHCI_INTR_WDH) {
		if (ohci->hcca_area && ohci->hcca_area->done_head) {
			spin_lock(&ohci->lock);
			ohci_done_list_scan(ohci);
			spin_unlock(&ohci->lock);
		} else {
			// Not written yet: leave it for the next interrupt.
			ints &= ~OHCI_INTR_WDH;
		}
	}

	if ((ohci->quirks & OHCI_QUIRK_ZFMICRO) && (ints & OHCI_INTR_SF)) {
		spin_lock(&ohci->lock);
		ohci_zf_frame(ohci);
		spin_unlock(&ohci->lock);
	}

	spin_lock(&ohci->lock);
	if (ohci->remove_list && ohci->hcca_area)
		ohci_reap_unlinked(ohci, ohci_frame_no(ohci));
	// SF fires once per frame, so it is turned off when no ED waits to be reaped and no suspect ED
	// is being timed.
	if ((ints & OHCI_INTR_SF) && !ohci->remove_list && !ohci->zf_suspect_ed && HC_IS_RUNNING(hcd->state))
		ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRDISABLE);
	spin_unlock(&ohci->lock);

	if (HC_IS_RUNNING(hcd->state)) {
		// WDH is acknowledged after ohci_done_list_scan has taken and cleared done_head. Until
		// then the controller posts no new done list, so an earlier write could let it replace one
		// that has not been read.
		ohci_writel(ohci, ints, OHCI_INTRSTATUS);
		ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRENABLE);
		(void)ohci_readl(ohci, OHCI_CONTROL);
	}
	return IRQ_HANDLED;
}

// Empties the schedule and then starts the controller as if new. If either ohci_init or
// ohci_bring_up fails, the error is logged and the state is left at HALT.
void ohci_restart(struct work *work)
{
	struct ohci_hcd *ohci = container_of(work, struct ohci_hcd, nec_restart_work);
	struct usb_hcd *hcd = ohci_to_hcd(ohci);
	unsigned long flags;
	int rc = ohci_init(ohci);
	if (rc) {
		ohci_msg(KERN_ERR, ohci, "Restarting NEC controller failed in %s, %d\n", "ohci_init", rc);
		return;
	}

	spin_lock_irqsave(&ohci->lock, flags);
	// With the state at HALT the reaper skips its frame test, so the 0 passed to it has no effect,
	// and reap_one does not put EDs back on the lists.
	hcd->state = HC_STATE_HALT;
	struct ohci_urb_priv *priv;
	list_for_each_entry(priv, &ohci->pending_urbs, pending_link)
	{
		struct ohci_ed *ed = priv->ed;
		if (ed->state == ED_OPER) {
			// Off the lists without touching the frame interrupt.
			ed->state = ED_UNLINK;
			ed->hw_info |= cpu_to_hc32(ohci, ED_DEQUEUE);
			ohci_begin_ed_unlink(ohci, ed);
		}
	}
	// Every URB still queued is given back.
	struct ohci_td *td;
	for (struct ohci_ed *ed = ohci->remove_list; ed; ed = ed->next_ed) {
		list_for_each_entry(td, &ed->td_queue, queue_link)
		{
			if (!td->urb->unlinked)
				td->urb->unlinked = -ESHUTDOWN;
		}
	}
	ohci_reap_unlinked(ohci, 0);
	spin_unlock_irqrestore(&ohci->lock, flags);

	for (int i = 0; i < OHCI_NUM_INTS; i++) {
		ohci->branch_load[i] = 0;
		ohci->int_shadow[i] = nullptr;
		ohci->hcca_area->int_table[i] = 0;
	}
	ohci->remove_list = nullptr;
	ohci->control_tail = nullptr;
	ohci->bulk_tail = nullptr;

	rc = ohci_bring_up(ohci);
	if (rc < 0) {
		ohci_msg(KERN_ERR, ohci, "can't restart, %d\n", rc);
		ohci_msg(KERN_ERR, ohci, "Restarting NEC controller failed in %s, %d\n", "ohci_restart", rc);
	}
}

// Root hub.

int ohci_hub_status_data(struct usb_hcd *hcd, char *buf)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	unsigned long flags;
	int length = 0;
	bool changed = false;

	spin_lock_irqsave(&ohci->lock, flags);
	if (!HC_IS_RUNNING(hcd->state))
		goto done;
	if ((ohci->quirks & OHCI_QUIRK_AMD756) && ohci->port_count > OHCI_MAX_PORTS) {
		ohci_msg(KERN_WARNING, ohci, "bogus NDP, rereads as NDP=%d\n", ohci_read_rh_a(ohci) & RH_A_NDP);
		goto done;
	}
	{
		int ports = ohci->port_count > OHCI_MAX_PORTS ? OHCI_MAX_PORTS : ohci->port_count;
		buf[0] = (ohci_read_rh_status(ohci) & (RH_HS_LPSC | RH_HS_OCIC)) ? 1 : 0;
		changed = buf[0] != 0;
		if (ports > 7) {
			buf[1] = 0;
			length = 2;
		} else {
			length = 1;
		}
		// RHSC is cleared before the ports are read, so a change that arrives during the scan sets
		// it again instead of being lost.
		ohci_writel(ohci, OHCI_INTR_RHSC, OHCI_INTRSTATUS);
		bool rhsc = ohci_readl(ohci, OHCI_INTRSTATUS) & OHCI_INTR_RHSC;
		// Bit 0 stands for the hub and the next bits for the ports: i = 2, the third port, sets 1
		// << 3 in buf[0], and i = 7, the eighth, sets bit 0 of buf[1].
		for (int i = 0; i < ports; i++) {
			u32 status = ohci_read_port_status(ohci, i);
			if (status & RH_PS_CHANGES) {
				changed = true;
				if (i < 7)
					buf[0] |= (char)(1 << (i + 1));
				else
					buf[1] |= (char)(1 << (i - 7));
			}
		}
		// With RHSC enabled, polling is not needed. While changes are outstanding, polling goes
		// on, since enabling the interrupt now would make it fire immediately. Once the ports are
		// quiet the interrupt is enabled and polling ends.
		if (ohci_readl(ohci, OHCI_INTRENABLE) & OHCI_INTR_RHSC) {
			clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
		} else if (changed || rhsc) {
			set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
		} else {
			ohci_writel(ohci, OHCI_INTR_RHSC, OHCI_INTRENABLE);
			clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
		}
	}
done:
	spin_unlock_irqrestore(&ohci->lock, flags);
	return changed ? length : 0;
}

static void put_le32(char *buf, u32 v)
{
	buf[0] = (char)v;
	buf[1] = (char)(v >> 8);
	buf[2] = (char)(v >> 16);
	buf[3] = (char)(v >> 24);
}

static int root_port_reset(struct ohci_hcd *ohci, int port)
{
	unsigned reg = OHCI_RH_PORT(port);
	u16 start = (u16)ohci_readl(ohci, OHCI_FMNUMBER);

	for (int pulse = 0; pulse < 2; pulse++) {
		u32 status;
		int limit = 20;
		// An earlier pulse gets 19 waits of 500 us, about 9.5 ms, to end. A timeout or an empty
		// port returns 0, so the caller has to read the outcome from the port status.
		for (;;) {
			status = ohci_readl(ohci, reg);
			if (status == 0xFFFFFFFF)
				return -ESHUTDOWN;
			if (!(status & RH_PS_PRS))
				break;
			if (--limit == 0)
				return 0;
			udelay(500);
		}
		if (!(status & RH_PS_CCS))
			return 0;
		if (status & RH_PS_PRSC)
			ohci_writel(ohci, RH_PS_PRSC, reg);
		ohci_writel(ohci, RH_PS_PRS, reg);
		msleep(10);
		u16 now = (u16)ohci_readl(ohci, OHCI_FMNUMBER);
		// The signed 16-bit difference survives the counter wrap: from start 65530 the target is
		// 4, and now = 5 gives 1, so the loop ends.
		if ((s16)(now - (u16)(start + 10)) >= 0)
			break;
	}
	return 0;
}

// The two closing bitmaps have a bit per port plus the reserved bit 0, so 4 ports give 7 + 2 * 1 =
// 9 bytes and 10 ports give 7 + 2 * 2 = 11.
static void hub_descriptor(struct ohci_hcd *ohci, u8 *desc)
{
	u32 a = ohci_read_rh_a(ohci);
	u32 b = ohci_read_rh_b(ohci);
	int ports = ohci->port_count;
	u16 chars = 0;
	desc[0] = (u8)(7 + 2 * (1 + ports / 8));
	desc[1] = USB_DT_HUB;
	desc[2] = (u8)ports;
	if (a & RH_A_NPS)
		chars |= 0x0002;
	if (a & RH_A_PSM)
		chars |= 0x0001;
	if (a & RH_A_NOCP)
		chars |= 0x0010;
	else if (a & RH_A_OCPM)
		chars |= 0x0008;
	desc[3] = (u8)chars;
	desc[4] = (u8)(chars >> 8);
	desc[5] = (u8)(a >> 24);
	desc[6] = 0;
	desc[7] = (u8)b;
	if (ports > 7) {
		desc[8] = (u8)(b >> 8);
		desc[9] = 0xFF;
	} else {
		desc[8] = 0xFF;
	}
}

// typeReq joins the request type and the request code: 0x2301 is type 0x23 with request 1. Ports
// count from 1 in wIndex and from 0 in the registers. Unsupported requests and bad port numbers
// return -EPIPE, a stall.
int ohci_hub_control(struct usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	int ports = ohci->port_count;
	u32 temp;

	if (!HC_IS_RUNNING(hcd->state))
		return -ESHUTDOWN;

	bool port_req = typeReq == 0x2301 || typeReq == 0x2303 || typeReq == 0xA300;
	if (port_req && (wIndex < 1 || wIndex > ports || wIndex > OHCI_MAX_PORTS))
		return -EPIPE;
	unsigned reg = port_req ? OHCI_RH_PORT(wIndex - 1) : 0;

	switch (typeReq) {
	case 0x2001: // clear hub feature
		if (wValue == C_HUB_LOCAL_POWER)
			return 0;
		if (wValue == C_HUB_OVER_CURRENT) {
			ohci_writel(ohci, RH_HS_OCIC, OHCI_RH_STATUS);
			return 0;
		}
		return -EPIPE;
	case 0x2003: // set hub feature
		return (wValue == C_HUB_LOCAL_POWER || wValue == C_HUB_OVER_CURRENT) ? 0 : -EPIPE;
	case 0x2301: // clear port feature
		// Writes to the port register are commands and differ from what the bits mean when read:
		// CCS disables the port, POCI ends a suspend and LSDA turns power off. The C_ cases write
		// a change bit to clear it. Zero bits have no effect.
		switch (wValue) {
		case USB_PORT_FEAT_ENABLE: temp = RH_PS_CCS; break;
		case USB_PORT_FEAT_SUSPEND: temp = RH_PS_POCI; break;
		case USB_PORT_FEAT_POWER: temp = RH_PS_LSDA; break;
		case USB_PORT_FEAT_C_CONNECTION: temp = RH_PS_CSC; break;
		case USB_PORT_FEAT_C_ENABLE: temp = RH_PS_PESC; break;
		case USB_PORT_FEAT_C_SUSPEND: temp = RH_PS_PSSC; break;
		case USB_PORT_FEAT_C_OVER_CURRENT: temp = RH_PS_OCIC; break;
		case USB_PORT_FEAT_C_RESET: temp = RH_PS_PRSC; break;
		default: return -EPIPE;
		}
		ohci_writel(ohci, temp, reg);
		return 0;
	case 0x2303: // set port feature
		switch (wValue) {
		case USB_PORT_FEAT_SUSPEND:
			ohci_writel(ohci, RH_PS_PSS, reg);
			return 0;
		case USB_PORT_FEAT_RESET:
			return root_port_reset(ohci, wIndex - 1);
		case USB_PORT_FEAT_POWER:
			ohci_writel(ohci, RH_PS_PPS, reg);
			return 0;
		default:
			return -EPIPE;
		}
	case 0xA000: // get hub status
		if (wLength < 4)
			return -EPIPE;
		// The mask drops bits 31 and 15, the remote wakeup controls, which have no place in a hub
		// status reply.
		put_le32(buf, ohci_read_rh_status(ohci) & 0x7FFF7FFF);
		return 0;
	case 0xA006: { // get hub descriptor
		u8 desc[11];
		hub_descriptor(ohci, desc);
		unsigned n = desc[0] < wLength ? desc[0] : wLength;
		memcpy(buf, desc, n);
		return 0;
	}
	case 0xA300: // get port status
		if (wLength < 4)
			return -EPIPE;
		put_le32(buf, ohci_read_port_status(ohci, wIndex - 1));
		return 0;
	default:
		return -EPIPE;
	}
}
}
