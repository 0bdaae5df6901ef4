// drivers/sata/mv_edma.cpp: a channel's EDMA engine: the channel record,
// command slots and tags, the request ring in the chip generation's entry
// format, the EDMA modes, and the start, stop, flush and issue of commands.
// Everything runs under the host layer's adapter lock.
#include "mv_core.h"
#include <orvane/byteorder.h>
#include <orvane/printk.h>
#include <orvane/string.h>

// The device-tag stack a port draws from: every port has its own on
// generation 2, the older chips share port 0's.
static struct mv_tag_stack *dev_stack(struct mv_sata_channel *ch, u8 port)
{
	// Generation 2 gives port 5 stack 5, while on older chips port 5 uses stack 0, so a tag must
	// be returned through this same lookup.
	return &ch->dev_tags[ch->adapter->generation == MV_GEN2 ? (port & 0xF) : 0];
}

// Makes the cached mask the chip's unless interrupts are held masked.
static void write_cached_mask(struct mv_sata_adapter *a)
{
	// While interrupts are held masked, the change stays in main_mask and the register is left
	// alone.
	if (a->irq_masked)
		return;
	mv_wr(a, a->main_mask_reg, a->main_mask);
	// The read back pushes the posted write out to the chip before the caller goes on.
	mv_rd(a, a->main_mask_reg);
}

static void clear_hc_dev_irq(struct mv_sata_adapter *a, u32 channel)
{
	// The bit to clear is written as 0 and the others as 1, which leaves them alone. Channel 6
	// belongs to host controller 1 and clears bit 10, so ~0x400 is written.
	mv_wr(a, mv_hc_base(channel >> 2) + MV_HC_IRQ_CAUSE, ~(0x100u << (channel & 3)));
}

// Refills both kinds of tag stack as if no command held a tag. It reads queue_128, index_mask and
// slot_count, so those have to be set first.
extern "C" void mv_channel_reset_tags(struct mv_sata_channel *ch)
{
	for (u32 p = 0; p < MV_PM_PORTS; p++) {
		ch->dev_tags[p].tags = ch->dev_tag_store[p];
		// Filled in descending order because tags are popped from the top: tag 0 sits last and is
		// handed out first.
		for (u32 i = 0; i < MV_DEVICE_TAGS; i++)
			ch->dev_tag_store[p][i] = (u8)(MV_DEVICE_TAGS - 1 - i);
		ch->dev_tags[p].count = MV_DEVICE_TAGS;
	}
	// 127 host tags only once the ring really has 128 entries: a tag
	// above the index mask could not be told apart in a response.
	u32 n = ch->queue_128 && ch->index_mask == 127 && ch->slot_count >= MV_SLOTS_127 ? MV_SLOTS_127 : MV_SLOTS_31;
	ch->host_tags.tags = ch->host_tag_store;
	// The count stays one below the ring size, 31 tags for 32 entries or 127 for 128, so the in
	// pointer cannot run all the way round onto an entry still in use.
	for (u32 i = 0; i < n; i++)
		ch->host_tag_store[i] = (u8)(n - 1 - i);
	ch->host_tags.count = (u8)n;
}

// Puts both rings back to index 0 in the record and in the chip together. If just one side were
// reset, the next request would be written to an entry the engine does not fetch.
extern "C" void mv_channel_reset_queue_pointers(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 base = ch->reg_offset;
	ch->req_in = 0;
	ch->resp_out = 0;
	ch->req_outstanding = 0;
	mv_wr(a, base + MV_EDMA_REQ_BASE_HIGH, ch->req_bus_high);
	// The in pointer register holds the ring's low address bits as well as the index, so index 0
	// is written as the bare base address.
	mv_wr(a, base + MV_EDMA_REQ_IN_PTR, ch->req_bus_low & ~0x3FFu);
	mv_wr(a, base + MV_EDMA_REQ_OUT_PTR, 0);
	mv_wr(a, base + MV_EDMA_RESP_BASE_HIGH, ch->resp_bus_high);
	mv_wr(a, base + MV_EDMA_RESP_IN_PTR, 0);
	mv_wr(a, base + MV_EDMA_RESP_OUT_PTR, ch->resp_bus_low);
}

// Returns the channel to an empty, disabled state. No callbacks run here, so a caller that owes
// them must call mv_channel_abort_all first, while the active list still exists.
extern "C" void mv_channel_reset_edma_state(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 cmd = ch->reg_offset + MV_EDMA_CMD;
	// If the channel is being held in ATA reset, the write that follows also drops the reset bit.
	// The phy then gets 1000 microseconds before its settings are applied again.
	if (mv_rd(a, cmd) & MV_EDMA_CMD_ATA_RESET) {
		mv_wr(a, cmd, MV_EDMA_CMD_DISABLE);
		mv_rd(a, cmd);
		mv_os_delay_us(a, 1000);
		mv_channel_apply_phy_settings(a, ch->channel_number);
	} else {
		mv_wr(a, cmd, MV_EDMA_CMD_DISABLE);
	}
	ch->outstanding = 0;
	memset(ch->port_outstanding, 0, sizeof(ch->port_outstanding));
	ch->tf_outstanding = 0;
	ch->edma_running = 0;
	mv_channel_reset_tags(ch);
	for (u32 i = 0; i < ch->slot_count; i++) {
		ch->slots[i].free = 1;
		// A slot's index and its host tag are the same number; mv_channel_queue_command depends on
		// this to find the slot from a popped tag.
		ch->slots[i].host_tag = (u8)i;
		ch->slots[i].queue_flags = 0;
		ch->slots[i].next = ch->slots[i].prev = nullptr;
	}
	ch->vendor_fis_log = 0;
	ch->active_head = ch->active_tail = nullptr;
	ch->edma_enabled = 0;
	ch->recovery_state = MV_RECOVERY_NONE;
	ch->recovery_ports = 0;
	ch->recovery_port = 0;
	ch->error_count = 0;
	mv_channel_reset_queue_pointers(a, ch);
}

// Sets up the channel record from nothing, non-queued and with a 32-entry ring. Returns 0 for an
// unknown channel or when its slots would not fit in the adapter's shared storage.
extern "C" int mv_channel_configure(struct mv_sata_adapter *a, u32 channel)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch)
		return 0;
	u32 per_channel = a->generation == MV_GEN2 ? MV_SLOTS_127 : MV_SLOTS_31;
	// Channels take consecutive runs of slots, so channel 3 on generation 2 needs room for 4 * 127
	// = 508.
	if ((channel + 1) * per_channel > MV_SLOT_STORAGE)
		return 0;
	ch->channel_number = (u8)channel;
	ch->reg_offset = mv_channel_base(channel);
	ch->adapter = a;
	ch->edma_running = 0;
	ch->edma_enabled = 0;
	ch->edma_mode = MV_EDMA_MODE_NON_QUEUED;
	ch->pm_capable = a->generation != MV_GEN0;
	ch->slots = &a->slot_storage[channel * per_channel];
	ch->slot_count = (u8)per_channel;
	ch->index_mask = 31;
	// This is index_mask shifted left by five, 31 << 5 = 0x3E0, and the two must change together.
	ch->in_ptr_mask = 0x3E0;
	ch->sectors_per_drq = 1;
	ch->fbs = 0;
	ch->queue_128 = 0;
	ch->device_type = MV_DEVICE_NONE;
	ch->recovery_slot = nullptr;
	ch->recovery_buffer = nullptr;
	// Comes after the fields above because the reset uses the register offset, the slot array and
	// the ring size.
	mv_channel_reset_edma_state(a, ch);
	mv_adapter_mask_channel_done(a, channel);
	return 1;
}

// Programs the queueing mode together with the switching choices stored by
// mv_channel_set_switching_mode. It is refused while EDMA is enabled. Commands still queued should
// be flushed beforehand, since the tag stacks are refilled here.
extern "C" int mv_channel_config_edma_mode(struct mv_sata_adapter *a, u32 channel, u32 mode, u32 depth)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch || ch->edma_enabled || mode > MV_EDMA_MODE_NCQ)
		return 0;
	if (mode == MV_EDMA_MODE_NCQ && a->generation == MV_GEN0)
		return 0;
	// Depth is stored as depth - 1 in the low five bits, so 1 becomes 0 and 32 becomes 31. A depth
	// of 0 would wrap round and spill into the other bits. Non-queued mode ignores depth.
	if (mode != MV_EDMA_MODE_NON_QUEUED && (depth < 1 || depth > 32))
		return 0;
	u32 base = ch->reg_offset;
	u32 v = mv_rd(a, base + MV_EDMA_CFG);
	if (mode == MV_EDMA_MODE_NCQ)
		v = (v & ~0x1Fu) | (depth - 1) | MV_EDMA_CFG_NCQ;
	else if (mode == MV_EDMA_MODE_QUEUED)
		v = (v & ~0x3Fu) | (depth - 1) | MV_EDMA_CFG_QUEUED;
	else
		v &= ~0x23Fu;
	ch->edma_mode = mode;

	bool on_bus = a->bus_type != MV_BUS_INTEGRATED;
	if (a->generation == MV_GEN0)
		v |= MV_EDMA_CFG_G0;
	else if (on_bus)
		v |= MV_EDMA_CFG_BUS;
	if (a->generation == MV_GEN2) {
		if (ch->fbs) {
			mv_wr(a, base + MV_FIS_CFG, mv_rd(a, base + MV_FIS_CFG) | MV_FIS_CFG_FBS);
			mv_wr(a, base + MV_LTMODE, mv_rd(a, base + MV_LTMODE) | (1u << 8));
			v |= MV_EDMA_CFG_FBS | MV_EDMA_CFG_BIT23;
		} else {
			v = (v & ~MV_EDMA_CFG_FBS) | MV_EDMA_CFG_BIT23;
		}
	}
	// The 128-entry ring needs generation 2 and 127 slots; otherwise the request is quietly
	// dropped and the ring stays at 32 entries.
	if (ch->queue_128 && a->generation == MV_GEN2 && ch->slot_count >= MV_SLOTS_127) {
		ch->index_mask = 127;
		ch->in_ptr_mask = 0xFE0;
		v |= MV_EDMA_CFG_Q128;
	} else {
		ch->index_mask = 31;
		ch->in_ptr_mask = 0x3E0;
		// The value started from the register, so a bit left by an earlier 128-entry setup has to
		// be cleared explicitly.
		v &= ~MV_EDMA_CFG_Q128;
	}
	if (a->generation == MV_GEN2) {
		if (on_bus) {
			// The pattern includes bit 17, which is taken out again on a conventional PCI bus, not
			// PCI-X, when bit 7 of the command register is set.
			v |= 0x460000;
			if (a->bus_type == MV_BUS_PCI && !(mv_rd(a, MV_PCI_MODE) & MV_PCI_MODE_PCIX) &&
			    (mv_rd(a, MV_PCI_COMMAND) & (1u << 7)))
				v &= ~MV_EDMA_CFG_BIT17;
		} else {
			v |= MV_EDMA_CFG_BIT22;
		}
	}
	// Has to follow the index_mask update, which decides whether 31 or 127 host tags are handed
	// out.
	mv_channel_reset_tags(ch);
	// Written before the mode-specific part below, which reads this register back and changes
	// single bits in it.
	mv_wr(a, base + MV_EDMA_CFG, v);

	// NCQ finishes in this branch. Generation 0 was turned away above, so the inner else is not
	// reached by it.
	if (mode == MV_EDMA_MODE_NCQ) {
		mv_wr(a, base + MV_EDMA_ERR_MASK, mv_rd(a, base + MV_EDMA_ERR_MASK) | MV_EDMA_ERR_DEV);
		if (a->generation == MV_GEN1) {
			mv_wr(a, base + MV_EDMA_CFG, mv_rd(a, base + MV_EDMA_CFG) | MV_EDMA_CFG_NCQ_G1);
			mv_wr(a, MV_GPIO_PORT_CTRL, mv_rd(a, MV_GPIO_PORT_CTRL) | 0x400000);
		} else {
			mv_wr(a, base + MV_G2_PORT_060, mv_rd(a, base + MV_G2_PORT_060) & ~4u);
			mv_wr(a, base + MV_FIS_CFG, mv_rd(a, base + MV_FIS_CFG) & ~0x500u);
		}
		return 1;
	}
	// Undoes what an earlier NCQ setup may have left behind, so that modes can be switched in
	// either direction.
	mv_wr(a, base + MV_EDMA_CFG, mv_rd(a, base + MV_EDMA_CFG) & ~MV_EDMA_CFG_NCQ_G1);
	if (a->generation == MV_GEN1)
		mv_wr(a, MV_GPIO_PORT_CTRL, mv_rd(a, MV_GPIO_PORT_CTRL) & ~0x400000u);
	u32 mask = mv_rd(a, base + MV_EDMA_ERR_MASK);
	if (ch->fbs) {
		mv_wr(a, base + MV_EDMA_ERR_MASK,
			mode == MV_EDMA_MODE_QUEUED ? mask | MV_EDMA_ERR_DEV : mask & ~MV_EDMA_ERR_DEV);
		mv_wr(a, base + MV_G2_PORT_060, mv_rd(a, base + MV_G2_PORT_060) & ~4u);
		mv_wr(a, base + MV_FIS_CFG, mv_rd(a, base + MV_FIS_CFG) | 0x100);
		mv_wr(a, base + MV_FIS_CFG, mv_rd(a, base + MV_FIS_CFG) & ~0x400u);
	} else {
		mv_wr(a, base + MV_EDMA_ERR_MASK, mask & ~MV_EDMA_ERR_DEV);
		if (a->generation == MV_GEN2) {
			mv_wr(a, base + MV_G2_PORT_060, mv_rd(a, base + MV_G2_PORT_060) | 4);
			mv_wr(a, base + MV_FIS_CFG, mv_rd(a, base + MV_FIS_CFG) & ~0x500u);
		}
	}
	return 1;
}

// Just records the choice; the chip and the ring size change at the next
// mv_channel_config_edma_mode. Asking for 128 entries without fbs turns both off and returns 0.
extern "C" int mv_channel_set_switching_mode(struct mv_sata_adapter *a, u32 channel, u32 fbs, u32 queue_128)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch || ch->edma_enabled)
		return 0;
	if (!fbs) {
		ch->fbs = 0;
		ch->queue_128 = 0;
		return queue_128 == 1 ? 0 : 1;
	}
	if (a->generation != MV_GEN2) {
		ch->fbs = 0;
		return 0;
	}
	ch->fbs = 1;
	ch->queue_128 = queue_128 ? 1 : 0;
	return 1;
}

// Clears old interrupt causes, makes sure the device is idle and then enables the engine. The ring
// pointers are left as they are, so a caller that needs them at zero must reset them first.
extern "C" void mv_channel_start_edma(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 c = ch->channel_number;
	u32 base = ch->reg_offset;
	ch->edma_running = 1;
	// Clears two cause bits for the channel, bits n and n + 8 for its place n within the host
	// controller. For n = 2 the mask is 0x404.
	mv_wr(a, mv_hc_base(c >> 2) + MV_HC_IRQ_CAUSE, ~(0x101u << (c & 3)));
	mv_wr(a, base + MV_EDMA_ERR_CAUSE, a->generation == MV_GEN0 ? 0 : 0x100);
	mv_adapter_mask_channel_done(a, c);
	u8 st = (u8)mv_rd(a, base + MV_ATA_STATUS);
	// Ready must be set, with busy and data request clear. Generation 0 also wants device fault
	// and error clear: status 0x50 passes on every chip, but 0x51 gives 0x41 on generation 0 and
	// forces a soft reset.
	bool idle = a->generation == MV_GEN0 ? (st & 0xE9) == 0x40 : (st & 0xC8) == 0x40;
	if (!idle) {
		if (ch->pm_capable)
			mv_channel_select_port(ch, MV_PM_CONTROL_PORT);
		mv_channel_soft_reset(ch);
	}
	mv_wr(a, base + MV_EDMA_CMD, MV_EDMA_CMD_ENABLE);
}

// Stops the engine and opens the channel's done interrupt for taskfile commands. Commands stay
// queued unless the engine refuses to stop, in which case they are all aborted and the channel is
// left disabled.
extern "C" void mv_channel_stop_edma(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 c = ch->channel_number;
	u32 cmd = ch->reg_offset + MV_EDMA_CMD;
	ch->edma_running = 0;
	mv_wr(a, cmd, MV_EDMA_CMD_DISABLE);
	bool stopped = false;
	// Polls up to 1000 times at 1000 microseconds apart, so a stuck engine holds the caller, and
	// the adapter lock, for about a second.
	for (u32 i = 0; i < 1000; i++) {
		if (!(mv_rd(a, cmd) & MV_EDMA_CMD_ENABLE)) {
			stopped = true;
			break;
		}
		mv_os_delay_us(a, 1000);
	}
	if (!stopped) {
		printk(KERN_ERR "mvsata%u: channel %u: EDMA does not stop, queue flushed\n", a->adapter_id, c);
		// Cleared before the callbacks run, so one that tries to queue a new command is refused
		// with 1 instead of getting a slot that the reset below would wipe.
		ch->edma_enabled = 0;
		mv_channel_abort_all(ch, 0);
		mv_channel_reset_edma_state(a, ch);
		if (a->event)
			a->event(a, MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, c);
	}
	a->main_mask |= mv_main_done_bit(c);
	// Reading the status register drops the device's pending interrupt. The cause bit is cleared
	// next and the mask opened last, so a stale interrupt is not delivered.
	mv_rd(a, ch->reg_offset + MV_ATA_STATUS);
	clear_hc_dev_irq(a, c);
	write_cached_mask(a);
}

extern "C" int mv_channel_enable_edma(struct mv_sata_adapter *a, u32 channel)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch || ch->edma_enabled)
		return 0;
	ch->edma_enabled = 1;
	mv_channel_start_edma(a, ch);
	return 1;
}

// Leaves queued commands on the active list; mv_channel_flush_queue is what reports and reclaims
// them.
extern "C" int mv_channel_disable_edma(struct mv_sata_adapter *a, u32 channel)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch)
		return 0;
	ch->edma_enabled = 0;
	mv_channel_stop_edma(a, ch);
	return 1;
}

// The taskfile flag tells which of tf and edma describes the command, so it is tested before
// either is read.
static bool lba48_of(const struct mv_ata_command *c)
{
	return c->taskfile ? c->tf.lba48 : c->edma.lba48;
}

// Reports each active command as aborted without freeing anything. The walk reads s->next after
// the callback returns, so a callback must not release or unlink slots.
extern "C" void mv_channel_abort_all(struct mv_sata_channel *ch, u16 flags)
{
	struct mv_sata_adapter *a = ch->adapter;
	// The slots stay linked: the state reset that follows reclaims them.
	for (struct mv_cmd_slot *s = ch->active_head; s; s = s->next) {
		if (s->free || !s->command)
			continue;
		struct mv_ata_regs regs = {};
		mv_channel_read_registers(a, ch->channel_number, lba48_of(s->command), &regs);
		mv_command_callback cb = mv_command_cb(s->command);
		if (cb)
			cb(a, ch->channel_number, MV_CMD_ABORTED, mv_command_arg(s->command), flags, 0, &regs);
	}
}

// Works only on a disabled channel. With no_callbacks set, the commands vanish without their
// owners being told.
extern "C" int mv_channel_flush_queue(struct mv_sata_adapter *a, u32 channel, u32 no_callbacks)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch || ch->edma_enabled)
		return 0;
	if (!no_callbacks)
		mv_channel_abort_all(ch, 0);
	mv_channel_reset_edma_state(a, ch);
	return 1;
}

// Appends the slot to the active list, whose order is the order of issue that
// mv_channel_resume_queue follows.
extern "C" void mv_channel_record_command(struct mv_sata_channel *ch, struct mv_cmd_slot *slot,
	const struct mv_ata_command *command)
{
	// The slot keeps its own copy, so the caller's command need not outlive the call.
	slot->copy = *command;
	slot->command = &slot->copy;
	slot->next = nullptr;
	slot->prev = ch->active_tail;
	if (ch->active_tail)
		ch->active_tail->next = slot;
	else
		ch->active_head = slot;
	ch->active_tail = slot;
	slot->free = 0;
	ch->outstanding++;
	ch->port_outstanding[command->port & 0xF]++;
	if (command->taskfile)
		ch->tf_outstanding++;
}

// The head and tail are moved only when they point at this slot, so a slot that is not linked
// leaves the list unchanged.
static void unlink_slot(struct mv_sata_channel *ch, struct mv_cmd_slot *slot)
{
	if (slot->prev)
		slot->prev->next = slot->next;
	else if (ch->active_head == slot)
		ch->active_head = slot->next;
	if (slot->next)
		slot->next->prev = slot->prev;
	else if (ch->active_tail == slot)
		ch->active_tail = slot->prev;
	slot->next = slot->prev = nullptr;
}

// Gives back the slot's tags, list position and counts in one step. The recovery slot is passed
// over because its tag does not come from the stacks.
extern "C" void mv_channel_release_slot(struct mv_sata_channel *ch, struct mv_cmd_slot *slot)
{
	// A slot released twice would push its tags twice and hand one tag
	// to two commands.
	if (slot->free || slot->host_tag == MV_RECOVERY_TAG)
		return;
	// The port comes from the stored copy, so the device tag returns to the stack it was drawn
	// from.
	u8 port = slot->copy.port & 0xF;
	if (slot->copy.taskfile && ch->tf_outstanding)
		ch->tf_outstanding--;
	unlink_slot(ch, slot);
	if (ch->host_tags.count < MV_SLOTS_127)
		ch->host_tags.tags[ch->host_tags.count++] = slot->host_tag;
	struct mv_tag_stack *ds = dev_stack(ch, port);
	if (ds->count < MV_DEVICE_TAGS)
		ds->tags[ds->count++] = slot->device_tag;
	slot->free = 1;
	slot->queue_flags = 0;
	if (ch->outstanding)
		ch->outstanding--;
	if (ch->port_outstanding[port])
		ch->port_outstanding[port]--;
}

// One command word of a generation-0/1 request entry.
static inline u16 cmd_word(u32 reg, u32 value, bool last = false)
{
	return (u16)((value & 0xFF) | reg << MV_CMDW_REG_SHIFT | MV_CMDW_CS | (last ? MV_CMDW_LAST : 0));
}

// Picks the ATA opcode from mode, address size and direction. The NCQ opcodes have no 28-bit form,
// which is why mv_channel_queue_command forces lba48 in that mode.
static u8 edma_opcode(u32 mode, const struct mv_edma_command *e)
{
	if (mode == MV_EDMA_MODE_NCQ)
		return e->write ? 0x61 : 0x60;
	if (mode == MV_EDMA_MODE_QUEUED)
		return e->lba48 ? (e->write ? 0x36 : 0x26) : (e->write ? 0xCC : 0xC7);
	return e->lba48 ? (e->write ? 0x35 : 0x25) : (e->write ? 0xCA : 0xC8);
}

static void build_g0(struct mv_sata_channel *ch, struct mv_cmd_slot *slot, struct mv_request_entry_g0 *r)
{
	const struct mv_edma_command *e = &slot->copy.edma;
	u32 mode = ch->edma_mode;
	u64 lba = (u64)e->lba_high16 << 32 | e->lba_low32;
	u16 count = e->sector_count;
	bool queued = mode != MV_EDMA_MODE_NON_QUEUED;
	// The longest case, a queued 48-bit command, fills exactly 11 words: two for the count, one
	// for the tag, six for the address, then device and command. Adding a word means growing this
	// array.
	u16 w[11];
	u32 n = 0;

	r->prd_low = cpu_to_le32(e->prd_low);
	r->prd_high = cpu_to_le32(e->prd_high);
	r->control = cpu_to_le16((u16)((e->write ? 0 : MV_CTRL_READ) | (slot->host_tag & 0x1F) << MV_CTRL_TAG_SHIFT |
		(slot->copy.port & 0xF) << MV_CTRL_PM_SHIFT));
	if (e->lba48) {
		// Queued commands carry the sector count in the features register, because the sector
		// count register is taken by the tag, shifted left by three.
		u32 count_reg = queued ? MV_CMDW_REG_FEATURES : MV_CMDW_REG_NSECT;
		w[n++] = cmd_word(count_reg, count >> 8);
		w[n++] = cmd_word(count_reg, count);
		if (queued)
			w[n++] = cmd_word(MV_CMDW_REG_NSECT, slot->device_tag << 3);
		// A 48-bit register is written twice, high-order byte first. LBA 0x123456789A puts 0x34
		// then 0x9A in the low register, 0x12 then 0x78 in the middle one and 0x00 then 0x56 in
		// the high one.
		w[n++] = cmd_word(MV_CMDW_REG_LBAL, (u32)(lba >> 24));
		w[n++] = cmd_word(MV_CMDW_REG_LBAL, (u32)lba);
		w[n++] = cmd_word(MV_CMDW_REG_LBAM, (u32)(lba >> 32));
		w[n++] = cmd_word(MV_CMDW_REG_LBAM, (u32)(lba >> 8));
		w[n++] = cmd_word(MV_CMDW_REG_LBAH, (u32)(lba >> 40));
		w[n++] = cmd_word(MV_CMDW_REG_LBAH, (u32)(lba >> 16));
		w[n++] = cmd_word(MV_CMDW_REG_DEVICE, mode == MV_EDMA_MODE_NCQ && e->fua ? 0xC0 : 0x40);
	} else {
		if (queued) {
			w[n++] = cmd_word(MV_CMDW_REG_FEATURES, count);
			w[n++] = cmd_word(MV_CMDW_REG_NSECT, slot->device_tag << 3);
		} else {
			w[n++] = cmd_word(MV_CMDW_REG_NSECT, count);
		}
		w[n++] = cmd_word(MV_CMDW_REG_LBAL, (u32)lba);
		w[n++] = cmd_word(MV_CMDW_REG_LBAM, (u32)(lba >> 8));
		w[n++] = cmd_word(MV_CMDW_REG_LBAH, (u32)(lba >> 16));
		// A 28-bit address has its top four bits in the low half of the device register.
		w[n++] = cmd_word(MV_CMDW_REG_DEVICE, 0x40 | ((u32)(lba >> 24) & 0xF));
	}
	// The last flag ends the list. Shorter commands leave the remaining words of the entry
	// untouched, so they may still hold an older request.
	w[n++] = cmd_word(MV_CMDW_REG_COMMAND, edma_opcode(mode, e), true);
	for (u32 i = 0; i < n; i++)
		r->words[i] = cpu_to_le16(w[i]);
}

// Fills the generation 2 entry, which has a named field for each register byte in place of command
// words. The host tag gets seven bits here, enough for 127 tags, against five in the older format.
static void build_g2(struct mv_sata_channel *ch, struct mv_cmd_slot *slot, struct mv_request_entry_g2 *r)
{
	const struct mv_edma_command *e = &slot->copy.edma;
	u32 mode = ch->edma_mode;
	u64 lba = (u64)e->lba_high16 << 32 | e->lba_low32;
	u16 count = e->sector_count;
	u32 flags = (e->write ? 0u : (u32)MV_G2_FLAG_READ) | (slot->device_tag & 0x1Fu) << MV_G2_FLAG_DEV_TAG_SHIFT |
		(slot->copy.port & 0xFu) << MV_G2_FLAG_PM_SHIFT | (u32)(slot->host_tag & 0x7F) << MV_G2_FLAG_HOST_TAG_SHIFT;

	r->prd_low = cpu_to_le32(e->prd_low);
	r->prd_high = cpu_to_le32(e->prd_high);
	if (e->single_segment) {
		flags |= MV_G2_FLAG_SINGLE;
		r->byte_count = cpu_to_le16(e->single_byte_count);
	}
	r->flags = cpu_to_le32(flags);
	r->command = edma_opcode(mode, e);
	r->lba_low = (u8)lba;
	r->lba_mid = (u8)(lba >> 8);
	r->lba_high = (u8)(lba >> 16);
	if (e->lba48) {
		r->device = mode == MV_EDMA_MODE_NCQ && e->fua ? 0xC0 : 0x40;
		r->lba_low_prev = (u8)(lba >> 24);
		r->lba_mid_prev = (u8)(lba >> 32);
		r->lba_high_prev = (u8)(lba >> 40);
	} else {
		r->device = (u8)(0x40 | ((lba >> 24) & 0xF));
		r->lba_low_prev = r->lba_mid_prev = r->lba_high_prev = 0;
	}
	// As in the older format, queued modes move the count to features. Tag 5 then puts 0x28 in the
	// sector count.
	if (mode == MV_EDMA_MODE_NON_QUEUED) {
		r->features = r->features_prev = 0;
		r->sector_count = (u8)count;
		r->sector_count_prev = e->lba48 ? (u8)(count >> 8) : 0;
	} else {
		r->features = (u8)count;
		r->features_prev = e->lba48 ? (u8)(count >> 8) : 0;
		r->sector_count = (u8)(slot->device_tag << 3);
		r->sector_count_prev = 0;
	}
}

// Writes the slot's request at req_in and tells the chip about it. The caller must have recorded
// the command already, as the builders read slot->copy.
extern "C" void mv_channel_build_request(struct mv_sata_adapter *a, struct mv_sata_channel *ch,
	struct mv_cmd_slot *slot)
{
	void *entry = (u8 *)ch->req_queue + (u32)ch->req_in * MV_REQ_ENTRY_SIZE;
	if (a->generation == MV_GEN2)
		build_g2(ch, slot, (struct mv_request_entry_g2 *)entry);
	else
		build_g0(ch, slot, (struct mv_request_entry_g0 *)entry);
	// Wraps at the ring size: after entry 31 of a 32-entry ring the index returns to 0.
	ch->req_in = (u8)((ch->req_in + 1) & ch->index_mask);
	ch->req_outstanding++;
	// Drops the failed mark from an earlier attempt, since a resume may issue the same slot again.
	slot->queue_flags = (u16)((slot->queue_flags | MV_SLOT_IN_RING) & ~MV_SLOT_FAILED);
	// Comes last because the engine may fetch the entry as soon as the pointer moves. Index 6 adds
	// 6 << 5 = 0xC0 to the base, whose index bits must therefore be zero.
	mv_wr(a, ch->reg_offset + MV_EDMA_REQ_IN_PTR, ch->req_bus_low | (((u32)ch->req_in << 5) & ch->in_ptr_mask));
}

// Hands a taskfile command at the head of the queue to the device.
static int start_tf(struct mv_sata_channel *ch, struct mv_cmd_slot *slot)
{
	mv_channel_select_port(ch, slot->copy.port);
	if (!mv_channel_start_taskfile(ch, slot))
		return 0;
	// Set only after a successful start; it keeps mv_channel_resume_queue from starting the same
	// command twice.
	slot->queue_flags |= MV_SLOT_TF_STARTED;
	return 1;
}

// Returns 0 when the command is accepted, 1 when the channel is disabled or a taskfile will not
// start, 2 when tags have run out and 4 for a bad argument. After a nonzero return its callback is
// not called.
extern "C" int mv_channel_queue_command(struct mv_sata_adapter *a, u32 channel, const struct mv_ata_command *command)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch || !command || command->port >= MV_PM_PORTS)
		return 4;
	// The older request format has no place for a single-segment byte count.
	if (a->generation != MV_GEN2 && !command->taskfile && command->edma.single_segment)
		return 4;
	if (!ch->edma_enabled)
		return 1;
	struct mv_tag_stack *ds = dev_stack(ch, command->port);
	// Both stacks are checked before either is popped, so a refusal does not lose a tag.
	if (!ch->host_tags.count || !ds->count)
		return 2;
	u8 host_tag = ch->host_tags.tags[--ch->host_tags.count];
	u8 dev_tag = ds->tags[--ds->count];
	struct mv_cmd_slot *slot = &ch->slots[host_tag];
	slot->host_tag = host_tag;
	slot->device_tag = dev_tag;
	slot->queue_flags = 0;

	if (command->taskfile) {
		mv_channel_record_command(ch, slot, command);
		// With EDMA commands ahead of it, or a recovery under way, it
		// waits for the resume.
		if (ch->outstanding != 1 || ch->recovery_state != MV_RECOVERY_NONE)
			return 0;
		// The device registers are used directly for a taskfile, so the engine has to be stopped
		// first.
		if (ch->edma_running) {
			mv_channel_stop_edma(a, ch);
			// An engine that would not stop aborted the channel, this
			// command's callback included.
			if (slot->free)
				return 0;
		}
		if (!start_tf(ch, slot)) {
			mv_channel_release_slot(ch, slot);
			mv_channel_soft_reset(ch);
			return 1;
		}
		return 0;
	}

	struct mv_ata_command copy = *command;
	if (ch->edma_mode == MV_EDMA_MODE_NCQ)
		copy.edma.lba48 = 1;
	// Recorded but not put in the ring, so it cannot overtake the taskfile or disturb recovery.
	// mv_channel_resume_queue builds its request later.
	if (ch->tf_outstanding || ch->recovery_state != MV_RECOVERY_NONE) {
		mv_channel_record_command(ch, slot, &copy);
		return 0;
	}
	// The engine can be stopped on an enabled channel, for instance after a taskfile that failed
	// to start.
	if (!ch->edma_running)
		mv_channel_start_edma(a, ch);
	mv_channel_record_command(ch, slot, &copy);
	mv_channel_build_request(a, ch, slot);
	return 0;
}

// Restarts work from the head of the active list. Leading EDMA commands are all built afresh, so
// none of them may still be in the ring when this is called.
extern "C" void mv_channel_resume_queue(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	struct mv_cmd_slot *head = ch->active_head;
	if (head && head->copy.taskfile) {
		// A failed start is completed as a failure, which can lead back here through
		// mv_channel_reenable_edma. Each round releases one slot, and the channel is disabled
		// during the callback, so the recursion ends.
		if (!(head->queue_flags & MV_SLOT_TF_STARTED) && !start_tf(ch, head))
			mv_channel_complete_taskfile(ch, head, 1);
		return;
	}
	mv_channel_start_edma(a, ch);
	// Stops at the first taskfile. With two reads, a taskfile and another read queued, the two
	// reads are issued and the rest wait for a later resume.
	for (struct mv_cmd_slot *s = head; s && !s->copy.taskfile; s = s->next)
		mv_channel_build_request(a, ch, s);
}

// Brings a channel back after an error and issues its queue again. If the soft reset fails,
// edma_enabled is not set and the commands stay on the list.
extern "C" int mv_channel_reenable_edma(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 c = ch->channel_number;
	if ((a->generation == MV_GEN0 || ch->edma_mode == MV_EDMA_MODE_QUEUED) && !mv_channel_soft_reset(ch)) {
		printk(KERN_ERR "mvsata%u: channel %u: soft reset timed out, channel left disabled\n", a->adapter_id, c);
		return 0;
	}
	ch->edma_enabled = 1;
	// The done interrupt is opened before the resume because the head may be a taskfile; if it is
	// not, mv_channel_start_edma masks it again.
	a->main_mask |= mv_main_done_bit(c);
	mv_rd(a, ch->reg_offset + MV_ATA_STATUS);
	clear_hc_dev_irq(a, c);
	write_cached_mask(a);
	// The resume builds requests from the start of the ring, so both sides must be at index 0
	// first.
	mv_channel_reset_queue_pointers(a, ch);
	mv_channel_resume_queue(a, ch);
	return 1;
}

// Finishes a taskfile command: reads the result registers, frees the slot, runs the callback and
// gets the queue moving. The registers are read first because restarting the queue puts the device
// to other work.
extern "C" void mv_channel_complete_taskfile(struct mv_sata_channel *ch, struct mv_cmd_slot *slot, u32 failed)
{
	struct mv_sata_adapter *a = ch->adapter;
	u32 c = ch->channel_number;
	struct mv_ata_regs regs = {};
	mv_channel_read_registers(a, c, slot->copy.tf.lba48, &regs);
	if (failed)
		ch->edma_enabled = 0;
	else
		ch->error_count = 0;
	// Callback and argument are taken out before the slot is released, since it may be reused from
	// then on.
	mv_command_callback cb = slot->copy.tf.callback;
	void *arg = slot->copy.tf.arg;
	u32 status = failed ? MV_CMD_FAILED : MV_CMD_COMPLETED;
	// The recovery slot holds no pool tags and is just unlinked. The queue is not resumed here, so
	// the next step is left to the callback.
	if (slot->host_tag == MV_RECOVERY_TAG) {
		unlink_slot(ch, slot);
		slot->queue_flags = 0;
		if (cb)
			cb(a, c, status, arg, 0, 0, &regs);
		return;
	}
	mv_channel_release_slot(ch, slot);
	if (cb)
		cb(a, c, status, arg, 0, 0, &regs);
	if (failed)
		mv_channel_reenable_edma(a, ch);
	else
		mv_channel_resume_queue(a, ch);
}

extern "C" int mv_channel_set_device_type(struct mv_sata_adapter *a, u32 channel, u32 type)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch)
		return 0;
	ch->device_type = type;
	return 1;
}

// An unknown channel gives 0, so the result alone does not show whether the channel exists.
extern "C" u32 mv_channel_get_device_type(struct mv_sata_adapter *a, u32 channel)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	return ch ? ch->device_type : 0;
}
