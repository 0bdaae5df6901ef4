// orvane:host-build
// Running a PHY: the once-a-second state machine that follows the link and
// tells the MAC driver, negotiation restarts, start and stop, PHY
// interrupts (turned into work, as register access sleeps), and the
// ethtool and MII-ioctl entry points.
#include <orvane/phy.h>
#include <orvane/netdevice.h>
#include <orvane/interrupt.h>
#include <orvane/abi/if.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/export.h>

namespace {

// Runs one PHY through its states from a delayed work that queues itself again after each step.
// phy_state_machine takes the PHY lock, lets phy_state_step do one step, and calls phy_start_aneg
// after dropping the lock, since that function takes it too. phy_interrupt holds the line off and
// queues phy_change, which marks a link change and runs the next step at once. phy_start and
// phy_stop set the state and the power bit, and later steps carry out the rest. With negotiation
// off, the table of settings turns a wished speed and duplex into one the PHY supports.
struct phy_setting {
	int speed;
	int duplex;
	u32 setting;
};

// In order of preference.
const struct phy_setting settings[] = {
	{SPEED_10000, DUPLEX_FULL, SUPPORTED_10000baseT_Full},
	{SPEED_1000, DUPLEX_FULL, SUPPORTED_1000baseT_Full},
	{SPEED_1000, DUPLEX_HALF, SUPPORTED_1000baseT_Half},
	{SPEED_100, DUPLEX_FULL, SUPPORTED_100baseT_Full},
	{SPEED_100, DUPLEX_HALF, SUPPORTED_100baseT_Half},
	{SPEED_10, DUPLEX_FULL, SUPPORTED_10baseT_Full},
	{SPEED_10, DUPLEX_HALF, SUPPORTED_10baseT_Half},
};
// Seven entries, so the last index is 6, 10 Mb/s half duplex, which both searches below fall back
// to.
constexpr int MAX_NUM_SETTINGS = (int)ARRAY_SIZE(settings);

// The entry of that speed and duplex, or the last one.
int phy_find_setting(int speed, int duplex)
{
	int idx = 0;
	// 100/full stops at index 3. A pair not in the table, such as speed 0 of a new PHY, runs off
	// the end and becomes index 6.
	while (idx < MAX_NUM_SETTINGS && (settings[idx].speed != speed || settings[idx].duplex != duplex))
		idx++;
	return idx < MAX_NUM_SETTINGS ? idx : MAX_NUM_SETTINGS - 1;
}

// The first entry from idx on that the PHY supports, or the last one.
int phy_find_valid(int idx, u32 features)
{
	// The search goes towards slower modes and never back to one faster than idx. From index 1
	// with just the two 100 Mb/s modes supported it passes 1 and 2 and stops at 3.
	while (idx < MAX_NUM_SETTINGS && !(settings[idx].setting & features))
		idx++;
	return idx < MAX_NUM_SETTINGS ? idx : MAX_NUM_SETTINGS - 1;
}

// Takes the PHY lock, so the caller must not hold it. The next step finds PHY_HALTED, drops the
// link and tells the MAC.
void phy_error(struct phy_device *phydev)
{
	mutex_lock(&phydev->lock);
	phydev->state = PHY_HALTED;
	mutex_unlock(&phydev->lock);
}

// A driver without the hook has nothing to acknowledge, which counts as success.
int phy_clear_interrupt(struct phy_device *phydev)
{
	return phydev->drv->ack_interrupt ? phydev->drv->ack_interrupt(phydev) : 0;
}

// The hook gets no argument but the PHY, so the wanted setting is stored in the PHY before the
// call.
int phy_config_interrupt(struct phy_device *phydev, u32 interrupts)
{
	phydev->interrupts = interrupts;
	return phydev->drv->config_intr ? phydev->drv->config_intr(phydev) : 0;
}

int phy_read_status(struct phy_device *phydev) { return phydev->drv->read_status(phydev); }

// >0 when negotiation is done, 0 when not yet, <0 on a read error.
int phy_aneg_done(struct phy_device *phydev)
{
	int bmsr = phy_read(phydev, MII_BMSR);
	if (bmsr < 0)
		return bmsr;
	if (bmsr & BMSR_ANEGCOMPLETE)
		return 1;
	// A PHY that does not show the end of negotiation in the status register can report it through
	// its driver.
	return phydev->drv->aneg_complete ? phydev->drv->aneg_complete(phydev) : 0;
}

// Does nothing for a PHY without a MAC, as the state work may outlive an attachment's net device
// pointer being cleared.
void phy_carrier(struct phy_device *phydev, bool on)
{
	if (!phydev->attached_dev)
		return;
	if (on)
		netif_carrier_on(phydev->attached_dev);
	else
		netif_carrier_off(phydev->attached_dev);
}

void phy_set_running(struct phy_device *phydev)
{
	phydev->state = PHY_RUNNING;
	phy_carrier(phydev, true);
}

// Called from phy_state_step, so the MAC's handler runs with the PHY lock held and must not call
// functions that take it, such as phy_stop or phy_start_aneg.
void phy_tell_mac(struct phy_device *phydev)
{
	if (phydev->adjust_link)
		phydev->adjust_link(phydev->attached_dev);
}

// Sets or clears the power-down bit of the control register.
void phy_power(struct phy_device *phydev, bool down)
{
	// Reads first so that the other control bits survive; after a failed read nothing is written,
	// as the old bits are unknown.
	int bmcr = phy_read(phydev, MII_BMCR);
	if (bmcr < 0)
		return;
	phy_write(phydev, MII_BMCR, (u16)(down ? bmcr | BMCR_PDOWN : bmcr & ~BMCR_PDOWN));
}

irqreturn_t phy_interrupt(int, void *phy_dat)
{
	auto *phydev = (struct phy_device *)phy_dat;
	// The lock is a mutex and cannot be taken in an interrupt handler, so the state is read
	// without it.
	if (phydev->state == PHY_HALTED)
		return IRQ_NONE;
	// The registers are read in process context: hold the line off until
	// the work has looked.
	disable_irq_nosync((unsigned)phydev->irq);
	// Counts the holds on the line, so that phy_stop_interrupts can give back those whose work
	// never ran.
	atomic_inc(&phydev->irq_disable);
	schedule_work(&phydev->phy_queue);
	return IRQ_HANDLED;
}

// Undoes one hold of phy_interrupt: the count and the line's disable depth must go down together.
void phy_irq_reenable(struct phy_device *phydev)
{
	atomic_dec(&phydev->irq_disable);
	enable_irq((unsigned)phydev->irq);
}

void phy_change(struct work *work)
{
	struct phy_device *phydev = container_of(work, struct phy_device, phy_queue);

	// A driver without did_interrupt cannot tell, so the interrupt is taken as this PHY's own.
	if (phydev->drv->did_interrupt && !phydev->drv->did_interrupt(phydev)) {
		// Another device on the shared line.
		phy_irq_reenable(phydev);
		return;
	}
	// On failure the PHY is halted and the line stays held; the hold remains counted, and
	// phy_stop_interrupts releases it.
	if (phy_disable_interrupts(phydev))
		return; // halted already

	mutex_lock(&phydev->lock);
	// Other states keep their course: PHY_AN and PHY_FORCING look at the link on each step anyway,
	// and a halted PHY must stay halted.
	if (phydev->state == PHY_RUNNING || phydev->state == PHY_NOLINK)
		phydev->state = PHY_CHANGELINK;
	mutex_unlock(&phydev->lock);

	phy_irq_reenable(phydev);
	if (phydev->state != PHY_HALTED && phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED)) {
		// The hold was given back just above, so it is taken and counted again before the PHY is
		// halted, leaving line and count in balance for phy_stop_interrupts.
		disable_irq_nosync((unsigned)phydev->irq);
		atomic_inc(&phydev->irq_disable);
		phy_error(phydev);
		return;
	}

	// Look at the link now rather than at the next tick.
	cancel_delayed_work_sync(&phydev->state_queue);
	// The cancel before this waits for a running step, which needs the PHY lock, so the lock must
	// be free by then.
	schedule_delayed_work(&phydev->state_queue, 0);
}

// One state-machine step under the PHY lock; *needs_aneg asks for a
// negotiation restart once the lock is dropped.
int phy_state_step(struct phy_device *phydev, bool *needs_aneg) REQUIRES(phydev->lock)
{
	int err = 0;

	switch (phydev->state) {
	case PHY_DOWN:
	case PHY_STARTING:
	case PHY_READY:
	case PHY_PENDING:
		break;
	// The state does not change here: phy_start_aneg moves it to PHY_AN or PHY_FORCING once the
	// lock is dropped.
	case PHY_UP:
		*needs_aneg = true;
		phydev->link_timeout = PHY_AN_TIMEOUT;
		break;
	case PHY_AN:
		err = phy_read_status(phydev);
		if (err < 0)
			break;
		if (!phydev->link) {
			phydev->state = PHY_NOLINK;
			phy_carrier(phydev, false);
			phy_tell_mac(phydev);
			break;
		}
		err = phy_aneg_done(phydev);
		if (err < 0)
			break;
		if (err > 0) {
			// The 1 meant that negotiation is done; it is not an error to hand back.
			err = 0;
			phy_set_running(phydev);
			phy_tell_mac(phydev);
			break;
		}
		// Tests before it counts down: a timeout of 2 is seen as 2, 1 and 0, so the third step
		// without a result acts. A PHY with PHY_HAS_MAGICANEG then just negotiates again.
		if (phydev->link_timeout-- == 0) {
			*needs_aneg = true;
			if (phydev->drv->flags & PHY_HAS_MAGICANEG)
				break;
			// Negotiation did not finish: force the best we can do.
			int idx = phy_find_valid(0, phydev->supported);
			// Index 0 is the fastest mode, so this is the fastest one supported. With autoneg off,
			// the phy_start_aneg that follows writes it and goes to PHY_FORCING.
			phydev->speed = settings[idx].speed;
			phydev->duplex = settings[idx].duplex;
			phydev->autoneg = AUTONEG_DISABLE;
			printk(KERN_INFO "Trying %d/%s\n", phydev->speed, phydev->duplex == DUPLEX_FULL ? "FULL" : "HALF");
		}
		break;
	case PHY_NOLINK:
		err = phy_read_status(phydev);
		if (err < 0)
			break;
		// Must come after the status read, which sets link from the hardware.
		if (phydev->forced_link)
			phydev->link = 1;
		if (phydev->link) {
			phy_set_running(phydev);
			phy_tell_mac(phydev);
		}
		break;
	case PHY_FORCING:
		// Reads the link alone, so the speed and duplex being forced are not overwritten.
		err = genphy_update_link(phydev);
		if (err < 0)
			break;
		if (phydev->forced_link)
			phydev->link = 1;
		// The count stops at -1, so the carrier is dropped once when time runs out and not on each
		// later step.
		if (phydev->link) {
			phy_set_running(phydev);
		} else if (phydev->link_timeout >= 0 && phydev->link_timeout-- == 0) {
			// Keep the setting and keep trying; the MAC just sees no carrier.
			phy_carrier(phydev, false);
		}
		phy_tell_mac(phydev);
		break;
	case PHY_RUNNING:
		// Only a polled PHY needs asking; an interrupt says when.
		if (phydev->irq == PHY_POLL && !phydev->forced_link)
			phydev->state = PHY_CHANGELINK;
		break;
	// A polled PHY with its link up goes between this state and PHY_RUNNING, so its link is read
	// on every second step.
	case PHY_CHANGELINK:
		err = phy_read_status(phydev);
		if (err < 0)
			break;
		if (phydev->link) {
			phy_set_running(phydev);
		} else {
			phydev->state = PHY_NOLINK;
			phy_carrier(phydev, false);
		}
		phy_tell_mac(phydev);
		if (phydev->irq != PHY_POLL)
			err = phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
		break;
	case PHY_HALTED:
		// Clearing link makes this happen once per halt; later steps in this state do nothing.
		if (phydev->link) {
			phydev->link = 0;
			phy_carrier(phydev, false);
			phy_tell_mac(phydev);
		}
		break;
	case PHY_RESUMING:
		err = phy_clear_interrupt(phydev);
		if (err)
			break;
		err = phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
		if (err)
			break;
		if (phydev->autoneg == AUTONEG_ENABLE) {
			err = phy_aneg_done(phydev);
			if (err < 0)
				break;
			// Negotiation is still under way, so PHY_AN takes over with a fresh timeout.
			if (err == 0) {
				phydev->state = PHY_AN;
				phydev->link_timeout = PHY_AN_TIMEOUT;
				break;
			}
		}
		err = phy_read_status(phydev);
		if (err < 0)
			break;
		if (phydev->link) {
			phy_set_running(phydev);
		} else {
			phydev->state = PHY_NOLINK;
		}
		phy_tell_mac(phydev);
		break;
	}
	return err;
}

} // namespace

extern "C" {

void phy_print_status(struct phy_device *) {}

// Example: 1000/full on a PHY that supports 100 and 10 Mb/s starts at index 1 and ends at index 3,
// 100/full. phy_start_aneg calls this with the lock held.
void phy_sanitize_settings(struct phy_device *phydev)
{
	u32 features = phydev->supported;

	if (!(features & SUPPORTED_Autoneg))
		phydev->autoneg = AUTONEG_DISABLE;
	int idx = phy_find_valid(phy_find_setting(phydev->speed, phydev->duplex), features);
	phydev->speed = settings[idx].speed;
	phydev->duplex = settings[idx].duplex;
}

int phy_start_aneg(struct phy_device *phydev)
{
	mutex_lock(&phydev->lock);
	if (phydev->autoneg == AUTONEG_DISABLE)
		phy_sanitize_settings(phydev);
	int err = phydev->drv->config_aneg(phydev);
	// A halted PHY is still configured but keeps its state, so a restart cannot wake a PHY that
	// phy_stop has halted.
	if (err >= 0 && phydev->state != PHY_HALTED) {
		phydev->state = phydev->autoneg == AUTONEG_ENABLE ? PHY_AN : PHY_FORCING;
		phydev->link_timeout = PHY_AN_TIMEOUT;
	}
	mutex_unlock(&phydev->lock);
	return err;
}

// The first step comes one period later. The handler, which may be null, runs before each step
// with the PHY lock held.
void phy_start_machine(struct phy_device *phydev, void (*handler)(struct net_device *))
{
	phydev->adjust_state = handler;
	schedule_delayed_work(&phydev->state_queue, PHY_STATE_TIME);
}

void phy_stop_machine(struct phy_device *phydev)
{
	// Must come before the lock is taken: it waits for a running step, and that step needs the
	// lock.
	cancel_delayed_work_sync(&phydev->state_queue);
	mutex_lock(&phydev->lock);
	// Relies on the order of the state enum. A machine started again from PHY_UP begins with a new
	// negotiation.
	if (phydev->state > PHY_UP)
		phydev->state = PHY_UP;
	mutex_unlock(&phydev->lock);
	phydev->adjust_state = nullptr;
}

void phy_state_machine(struct work *work)
{
	struct phy_device *phydev = container_of(to_delayed_work(work), struct phy_device, state_queue);
	bool needs_aneg = false;

	mutex_lock(&phydev->lock);
	if (phydev->adjust_state)
		phydev->adjust_state(phydev->attached_dev);
	int err = phy_state_step(phydev, &needs_aneg);
	mutex_unlock(&phydev->lock);

	if (needs_aneg)
		err = phy_start_aneg(phydev);
	if (err < 0)
		phy_error(phydev);
	// Queued again even after an error or a halt: the PHY_HALTED step has still to drop the link,
	// and a later phy_start is noticed here.
	schedule_delayed_work(&phydev->state_queue, PHY_STATE_TIME);
}

int phy_enable_interrupts(struct phy_device *phydev)
{
	// Acknowledge first, so that an old event does not raise an interrupt as soon as they are
	// enabled.
	int err = phy_clear_interrupt(phydev);
	if (err < 0)
		return err;
	return phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
}

// Switches off before acknowledging, so that no new event follows the acknowledge. A failure halts
// the PHY through phy_error, so the lock must not be held.
int phy_disable_interrupts(struct phy_device *phydev)
{
	int err = phy_config_interrupt(phydev, PHY_INTERRUPT_DISABLED);
	if (!err)
		err = phy_clear_interrupt(phydev);
	if (err)
		phy_error(phydev);
	return err;
}

int phy_start_interrupts(struct phy_device *phydev)
{
	// Work and count must be ready before request_irq, since the shared line may call the handler
	// at once.
	INIT_WORK(&phydev->phy_queue, phy_change);
	atomic_set(&phydev->irq_disable, 0);
	if (request_irq((unsigned)phydev->irq, phy_interrupt, IRQF_SHARED_LINE, "phy_interrupt", phydev) < 0) {
		printk(KERN_WARNING "%s: Can't get IRQ %d (PHY)\n", phydev->bus->name, phydev->irq);
		// Without an interrupt the PHY is polled: PHY_RUNNING then checks the link itself, and
		// this is no failure to the caller.
		phydev->irq = PHY_POLL;
		return 0;
	}
	return phy_enable_interrupts(phydev);
}

int phy_stop_interrupts(struct phy_device *phydev)
{
	int err = phy_disable_interrupts(phydev);
	// After this no handler can queue the work, so the cancel that follows is final.
	free_irq((unsigned)phydev->irq, phydev);
	cancel_work_sync(&phydev->phy_queue);
	// Give back the holds of interrupts whose work will not run now.
	while (atomic_read(&phydev->irq_disable) > 0) {
		atomic_dec(&phydev->irq_disable);
		enable_irq((unsigned)phydev->irq);
	}
	return err;
}

void phy_start(struct phy_device *phydev)
{
	mutex_lock(&phydev->lock);
	switch (phydev->state) {
	case PHY_STARTING:
		phydev->state = PHY_PENDING;
		break;
	case PHY_READY:
		phydev->state = PHY_UP;
		break;
	// The next step turns interrupts on again and reads the link, so a resumed PHY need not
	// negotiate anew.
	case PHY_HALTED:
		phydev->state = PHY_RESUMING;
		break;
	default:
		break;
	}
	mutex_unlock(&phydev->lock);
	phy_power(phydev, false);
}

void phy_stop(struct phy_device *phydev)
{
	mutex_lock(&phydev->lock);
	if (phydev->state != PHY_HALTED) {
		phy_power(phydev, true);
		phy_carrier(phydev, false);
		// Both steps are done directly, as phy_disable_interrupts would take the held lock again
		// on an error.
		if (phydev->irq != PHY_POLL) {
			phy_config_interrupt(phydev, PHY_INTERRUPT_DISABLED);
			phy_clear_interrupt(phydev);
		}
		phydev->state = PHY_HALTED;
	}
	mutex_unlock(&phydev->lock);
}

int phy_ethtool_gset(struct phy_device *phydev, struct ethtool_cmd *cmd)
{
	cmd->supported = phydev->supported;
	cmd->advertising = phydev->advertising;
	cmd->speed = (u16)phydev->speed;
	cmd->duplex = (u8)phydev->duplex;
	cmd->port = PORT_MII;
	cmd->phy_address = (u8)phydev->addr;
	cmd->transceiver = XCVR_EXTERNAL;
	cmd->autoneg = (u8)phydev->autoneg;
	return 0;
}

int phy_ethtool_sset(struct phy_device *phydev, struct ethtool_cmd *cmd)
{
	if (cmd->phy_address != phydev->addr)
		return -EINVAL;
	// Only what the PHY can do is taken.
	cmd->advertising &= phydev->supported;
	if (cmd->autoneg != AUTONEG_ENABLE && cmd->autoneg != AUTONEG_DISABLE)
		return -EINVAL;
	// Tested after the masking: offering just modes the PHY lacks leaves 0 and is refused.
	if (cmd->autoneg == AUTONEG_ENABLE && cmd->advertising == 0)
		return -EINVAL;
	if (cmd->autoneg == AUTONEG_DISABLE &&
	    ((cmd->speed != SPEED_1000 && cmd->speed != SPEED_100 && cmd->speed != SPEED_10) ||
	     (cmd->duplex != DUPLEX_HALF && cmd->duplex != DUPLEX_FULL)))
		return -EINVAL;

	mutex_lock(&phydev->lock);
	phydev->autoneg = cmd->autoneg;
	phydev->speed = cmd->speed;
	phydev->advertising = cmd->advertising;
	if (cmd->autoneg == AUTONEG_ENABLE)
		phydev->advertising |= SUPPORTED_Autoneg;
	else
		phydev->advertising &= ~SUPPORTED_Autoneg;
	phydev->duplex = cmd->duplex;
	mutex_unlock(&phydev->lock);

	// Called after the unlock because it takes the lock itself. Positive results of the driver
	// count as success.
	int err = phy_start_aneg(phydev);
	return err < 0 ? err : 0;
}

int phy_mii_ioctl(struct phy_device *phydev, struct mii_ioctl_data *mii_data, int cmd)
{
	u16 val = mii_data->val_in;

	switch (cmd) {
	// Fills in this PHY's own address and goes on to read the register asked for at that address.
	case SIOCGMIIPHY:
		mii_data->phy_id = (u16)phydev->addr;
		[[fallthrough]];
	case SIOCGMIIREG: {
		// A wider number would reach another PHY or register on the bus.
		if (mii_data->phy_id >= PHY_MAX_ADDR || mii_data->reg_num >= 32)
			return -EINVAL;
		int r = mdiobus_read(phydev->bus, mii_data->phy_id, mii_data->reg_num);
		if (r < 0)
			return r;
		mii_data->val_out = (u16)r;
		return 0;
	}
	case SIOCSMIIREG: {
		if (mii_data->phy_id >= PHY_MAX_ADDR || mii_data->reg_num >= 32)
			return -EINVAL;
		// A raw write to this PHY also updates the stored settings, or the next negotiation would
		// work from stale ones. Writes to other PHYs on the bus leave them alone.
		if (mii_data->phy_id == phydev->addr) {
			switch (mii_data->reg_num) {
			case MII_BMCR:
				if (val & (BMCR_RESET | BMCR_ANENABLE)) {
					phydev->autoneg = AUTONEG_ENABLE;
				} else {
					phydev->autoneg = AUTONEG_DISABLE;
					phydev->duplex = (val & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
					if (val & BMCR_SPEED1000)
						phydev->speed = SPEED_1000;
					else if (val & BMCR_SPEED100)
						phydev->speed = SPEED_100;
				}
				break;
			case MII_ADVERTISE:
				phydev->advertising = val;
				break;
			default:
				break;
			}
		}
		int err = mdiobus_write(phydev->bus, mii_data->phy_id, mii_data->reg_num, val);
		if (err < 0)
			return err;
		// A reset lost what the set-up wrote: write it again.
		if (mii_data->phy_id == phydev->addr && mii_data->reg_num == MII_BMCR && (val & BMCR_RESET) &&
		    phydev->drv && phydev->drv->config_init) {
			// Fix-ups come before config_init, the same order as in phy_attach_direct.
			phy_scan_fixups(phydev);
			phydev->drv->config_init(phydev);
		}
		return 0;
	}
	default:
		return -EOPNOTSUPP;
	}
}

}

EXPORT_SYMBOL(phy_print_status);
EXPORT_SYMBOL(phy_sanitize_settings);
EXPORT_SYMBOL(phy_start_aneg);
EXPORT_SYMBOL(phy_start_machine);
EXPORT_SYMBOL(phy_stop_machine);
EXPORT_SYMBOL(phy_state_machine);
EXPORT_SYMBOL(phy_enable_interrupts);
EXPORT_SYMBOL(phy_disable_interrupts);
EXPORT_SYMBOL(phy_start_interrupts);
EXPORT_SYMBOL(phy_stop_interrupts);
EXPORT_SYMBOL(phy_start);
EXPORT_SYMBOL(phy_stop);
EXPORT_SYMBOL(phy_ethtool_gset);
EXPORT_SYMBOL(phy_ethtool_sset);
EXPORT_SYMBOL(phy_mii_ioctl);
