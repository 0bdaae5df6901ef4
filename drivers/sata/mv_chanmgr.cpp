// drivers/sata/mv_chanmgr.cpp: the channel manager. Each channel is brought
// from nothing attached to ready by a state machine the host layer's timer
// advances once per pass (link, signature, port multiplier and its ports,
// IDENTIFY and set-up, EDMA mode); it never sleeps. Requests that arrive
// while a channel is on its way up wait on the channel's pending list and go
// back BUSY when it settles, and changes of the attached devices are
// reported to the host layer.
#include <orvane/kernel.h>
#include <orvane/string.h>
#include "mv_core.h"

// Drives SATA channels through a switch on channel_state, one step per call of
// mv_channel_manager_step, with waits kept as elapsed and timeout counts in the port record.
// Devices that come up are collected in found_ports and found_serial; on entry to ready,
// mv_channel_set_state compares them with known_ports if a restart asked for it, then makes them
// the known set. This table picks the EDMA mode just before ready. A restart keeps the channel
// record and the known set, while a stop releases both. mv_adapter_start_init must run first,
// because it wipes the whole ext.
extern "C" constinit const struct mv_mode_rule mv_mode_rules[17] = {
	// row gen type pmid ncq tcq max mode switching q128
	{1, 0, 1, 0, 0, 1, 1, 0, 0, 0},
	{2, 0, 1, 0, 0, 0, 1, 1, 0, 0},
	{3, 1, 1, 0, 1, 0, 1, 2, 0, 0},
	{4, 1, 1, 0, 0, 1, 1, 0, 0, 0},
	{5, 1, 1, 0, 0, 0, 1, 1, 0, 0},
	{9, 1, 3, 0, 1, 0, 1, 2, 1, 0},
	{10, 1, 3, 0, 0, 1, 1, 0, 1, 0},
	{11, 1, 3, 0, 0, 0, 15, 1, 1, 0},
	{12, 2, 1, 0, 1, 0, 1, 2, 0, 0},
	{13, 2, 1, 0, 0, 1, 1, 0, 0, 0},
	{14, 2, 1, 0, 0, 0, 1, 1, 0, 0},
	{15, 2, 3, 1, 1, 0, 15, 2, 1, 0},
	{16, 2, 3, 0, 1, 0, 15, 2, 3, 1},
	{17, 2, 3, 1, 0, 1, 1, 0, 1, 0},
	{18, 2, 3, 0, 0, 1, 15, 0, 3, 1},
	{19, 2, 3, 1, 0, 0, 15, 1, 1, 0},
	{20, 2, 3, 0, 0, 0, 15, 1, 3, 0},
};

namespace {

// Port-multiplier registers and values the bring-up uses.
enum : u8 {
	PM_SSTATUS = 0,
	PM_SERROR = 1,
	GSCR_ERROR = 32,
	GSCR_ERROR_ENABLE = 33,
	GSCR_FEATURES = 64,
	GSCR_FEATURES_ON = 96,
	PM_REG_0x89 = 0x89,
	ATA_READ_PM = 0xE4,
};

enum : u32 {
	GSCR_FEAT_ASYNC_NOTIFY = 1u << 3,
	// These are bits 16 and 26, the same positions as SERR_PHYRDY_CHANGE and SERR_EXCHANGED below,
	// so the multiplier reports a port when either SError bit is set there.
	GSCR_ERROR_ENABLE_VALUE = 0x04010000,	// PHY-ready change and device exchanged
	PM_REG_0x89_VALUE = 0x8000003F,
	SERR_PHYRDY_CHANGE = 1u << 16,
	SERR_EXCHANGED = 1u << 26,
	SERR_CLEAR = 0xFFFFFFFF,
	SSTATUS_DET_ESTABLISHED = 3,
};

// The port multiplier whose own switching the rule table prefers.
constexpr u16 PM_ID_VENDOR = 0x11ab;
constexpr u16 PM_ID_DEVICE = 0x1116;

// Works out to 0x7FFF, ports 0 to 14; bit 15, the control port, stays out so that it is never
// brought up as a device.
constexpr u16 ALL_PORTS = (1u << MV_PM_DEVICE_PORTS) - 1;

struct mv_sata_adapter *ext_adapter(struct mv_adapter_ext *ext)
{
	return ext->adapter;
}

// The clamp keeps loops over channels inside the arrays of MV_MAX_CHANNELS entries, whatever count
// the adapter record carries.
u32 channel_count(struct mv_adapter_ext *ext)
{
	return min<u32>(ext->adapter->channel_count, MV_MAX_CHANNELS);
}

struct mv_sata_channel *channel_record(struct mv_adapter_ext *ext, u32 c)
{
	return ext->adapter->channels[c];
}

// Held requests go back BUSY, so that the mid-layer sends them again.
void flush_pending(struct mv_adapter_ext *ext, u32 c)
{
	struct mv_scsi_request *req = ext->ports[c].pending;
	// The list is detached before any callback runs, so a request that a callback puts on the
	// channel again starts a new list and is not walked here.
	ext->ports[c].pending = nullptr;
	while (req) {
		// The link is read before the callback, after which the request may belong to someone
		// else.
		struct mv_scsi_request *next = req->link;
		req->link = nullptr;
		req->scsi_status = MV_SCSI_BUSY;
		req->data_transferred = 0;
		req->sense_length = 0;
		req->completion_status = MV_REQ_BUSY;
		if (req->callback)
			req->callback(ext->adapter, req);
		req = next;
	}
}

// Port 0xFF stands for every port of the channel. Without a table nothing is cleared, found_ports
// included.
void clear_targets(struct mv_adapter_ext *ext, struct mv_target_table *table, u32 c)
{
	if (table)
		mv_channel_update_target(ext, table, c, 0xFF, 0, nullptr);
}

// The port record but its pending list.
void clear_port_record(struct mv_adapter_ext *ext, u32 c)
{
	struct mv_channel_ports *p = &ext->ports[c];
	struct mv_scsi_request *pending = p->pending;
	memset(p, 0, sizeof(*p));
	// Zero would name port 0, so the wiped record needs the explicit "none" value.
	p->current_port = MV_NO_PORT;
	p->pending = pending;
}

// A port cleared from both sets takes no part in the removed/added comparison that
// mv_channel_set_state makes.
void forget_port(struct mv_channel_ports *p, u8 port)
{
	p->known_ports &= ~(1u << port);
	p->found_ports &= ~(1u << port);
	memset(p->known_serial[port], 0, MV_SERIAL_HEAD);
	memset(p->found_serial[port], 0, MV_SERIAL_HEAD);
}

// Outstanding commands of a record that is about to go are completed as
// aborted, never left behind.
void quiesce(struct mv_sata_adapter *adapter, u32 c)
{
	if (!adapter->channels[c])
		return;
	// EDMA goes off before the queue is flushed, so the engine is not running while its commands
	// are completed. The 0 in the flush lets their callbacks run.
	mv_channel_disable_edma(adapter, c);
	mv_channel_flush_queue(adapter, c, 0);
}

void release_record(struct mv_adapter_ext *ext, u32 c)
{
	struct mv_sata_adapter *adapter = ext_adapter(ext);
	if (!adapter->channels[c])
		return;
	mv_ial_channel_free(adapter, c);
	// The other functions take a non-null pointer here as a live record, so it must not outlast
	// the free.
	adapter->channels[c] = nullptr;
}

bool pm_identity(const struct mv_pm_info *info)
{
	return info->vendor_id == PM_ID_VENDOR && info->device_id == PM_ID_DEVICE && info->revision == 0;
}

// Returns the first row that fits, so the table's order is the preference: NCQ, then TCQ, then
// non-queued within each generation and device type. For generation 1 with a port multiplier and
// two NCQ disks, rows 9 and 10 fail on their limit of one device and row 11 gives non-queued mode.
// ATAPI has no row, nor has a multiplier on generation 0; the result is then null.
const struct mv_mode_rule *find_rule(u32 gen, u32 type, bool identity, bool ncq, bool tcq, u32 count)
{
	for (const auto &r : mv_mode_rules) {
		if (r.generation != gen || r.device_type != type)
			continue;
		if ((r.pm_identity && !identity) || (r.all_ncq && !ncq) || (r.all_tcq && !tcq))
			continue;
		if (count > r.max_devices)
			continue;
		return &r;
	}
	return nullptr;
}

// Finishing the bring-up: to ready, or the channel is stopped.
void finish_or_stop(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table)
{
	// Ready is set only once EDMA is enabled, because entering it sends the held requests back to
	// be tried again. Callers read channel_state afterwards to learn which way it went.
	if (mv_channel_finish_bringup(ext, c, table))
		mv_channel_set_state(ext, c, MV_CHANNEL_READY);
	else
		mv_channel_stop(ext, c, table);
}

// A device that answered IDENTIFY and took its settings becomes a target.
bool bring_up_device(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table, u8 port)
{
	struct mv_target_info *t = &table->entries[c][port];
	if (!mv_ata_configure_device(ext->adapter, c, port, &t->identify, (u16 *)t->identify_buffer))
		return false;
	// The identify buffer belongs to the channel and is shared by its ports, so the serial number
	// has to be copied out now, before the next port's IDENTIFY overwrites it.
	mv_channel_update_target(ext, table, c, port, 1, t->identify_buffer);
	mv_target_set_unit_attention(table, c, port);
	return true;
}

void start_timeout(struct mv_channel_ports *p)
{
	// Starting at 1 makes the wait run out on the 62nd counted pass: 1 + 62 x 500 = 31001, which
	// exceeds 31000, while the 61st gives only 30501.
	p->elapsed = 1;
	p->timeout = MV_BRINGUP_TIMEOUT_MS;
}

void count_pass(struct mv_channel_ports *p)
{
	// A timeout of 0 means no wait is running, and elapsed then stays as it is.
	if (p->timeout)
		p->elapsed += MV_PASS_MS;
}

bool control_port_reset(struct mv_adapter_ext *ext, u32 c)
{
	return mv_channel_port_soft_reset(ext->adapter, c, MV_PM_CONTROL_PORT, nullptr);
}

bool pm_read(struct mv_adapter_ext *ext, u32 c, u8 port, u8 reg, u32 *value)
{
	return mv_pm_read_register(ext->adapter, c, port, reg, value, nullptr);
}

bool pm_write(struct mv_adapter_ext *ext, u32 c, u8 port, u8 reg, u32 value)
{
	return mv_pm_write_register(ext->adapter, c, port, reg, value, nullptr);
}

enum class next_port { started, none_left, failed };

// From the current port upwards, starts the software reset of the first
// port still to bring up; ports whose reset does not start are dropped.
// A port whose SError cannot be cleared gets the control port reset: while
// probing, a reset that cures it lets the port go on; during the per-port
// bring-up the failure counts all the same.
next_port start_next_port(struct mv_adapter_ext *ext, u32 c, bool probing)
{
	struct mv_channel_ports *p = &ext->ports[c];
	// With current_port at MV_NO_PORT (16) the loop does not run at all, since port_count is at
	// most 15, and the answer is none_left.
	for (u32 i = p->current_port; i < p->port_count; i++) {
		if (!(p->port_bitmap & (1u << i)))
			continue;
		p->current_port = i;
		if (!pm_write(ext, c, i, PM_SERROR, SERR_CLEAR)) {
			bool cured = control_port_reset(ext, c);
			if (!probing || !cured)
				return next_port::failed;
		}
		if (mv_channel_start_soft_reset(ext->adapter, c, i)) {
			// Each port gets a full wait of its own, whatever the ports before it used up.
			start_timeout(p);
			return next_port::started;
		}
		p->port_bitmap &= ~(1u << i);
	}
	return next_port::none_left;
}

int step_start(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table)
{
	struct mv_sata_adapter *adapter = ext->adapter;
	// After a restart the record is still there and is used again; only a channel without one
	// allocates.
	if (!adapter->channels[c] && !mv_ial_channel_alloc(adapter, c)) {
		// A record left half made is the host layer's to free. What the
		// channel held goes back now: in state 0 nothing would return it.
		release_record(ext, c);
		clear_port_record(ext, c);
		mv_channel_set_state(ext, c, MV_CHANNEL_NO_DEVICE);
		flush_pending(ext, c);
		return 0;
	}
	// The reset is addressed to the control port so that a port multiplier answers with its own
	// signature, not with that of a device behind it.
	if (mv_channel_configure(adapter, c) && mv_channel_start_soft_reset(adapter, c, MV_PM_CONTROL_PORT)) {
		start_timeout(&ext->ports[c]);
		mv_channel_set_state(ext, c, MV_CHANNEL_SIGNATURE);
		return 1;
	}
	mv_channel_stop(ext, c, table);
	return 0;
}

int step_probe_ports(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table)
{
	struct mv_channel_ports *p = &ext->ports[c];
	p->current_port = MV_NO_PORT;
	for (u32 i = 0; i < p->port_count; i++) {
		u16 bit = 1u << i;
		if (!(p->port_bitmap & bit))
			continue;
		// The bit is taken out first and put back only for an established link, so a port that
		// cannot be read or is empty drops out. With bitmap 0x7 and links on ports 0 and 2, the
		// result is 0x5 and current_port 0.
		p->port_bitmap &= ~bit;
		u32 sstatus;
		if (!pm_read(ext, c, i, PM_SSTATUS, &sstatus)) {
			if (!control_port_reset(ext, c)) {
				mv_channel_stop(ext, c, table);
				return 0;
			}
			// The control port reset worked, so only this port is lost and the probe goes on with
			// the next one.
			continue;
		}
		if ((sstatus & MV_SSTATUS_DET) == SSTATUS_DET_ESTABLISHED) {
			p->port_bitmap |= bit;
			if (p->current_port == MV_NO_PORT)
				p->current_port = i;
		} else {
			// Old SError bits on an empty port would be reported as a change as soon as the error
			// bits are enabled. The result is not checked, as the port is already dropped.
			pm_write(ext, c, i, PM_SERROR, SERR_CLEAR);
		}
	}
	switch (start_next_port(ext, c, true)) {
	case next_port::started:
		mv_channel_set_state(ext, c, MV_CHANNEL_PORT_BRINGUP);
		return 1;
	case next_port::failed:
		mv_channel_stop(ext, c, table);
		return 0;
	case next_port::none_left:
		break;
	}
	// Reporting was switched off in step_port_multiplier and comes back only now, so that the
	// resets of the bring-up do not show up as hotplug events. A multiplier with no devices also
	// gets this far and can become ready.
	if (!pm_write(ext, c, MV_PM_CONTROL_PORT, GSCR_ERROR_ENABLE, GSCR_ERROR_ENABLE_VALUE)) {
		mv_channel_stop(ext, c, table);
		return 0;
	}
	finish_or_stop(ext, c, table);
	return ext->channel_state[c] == MV_CHANNEL_READY;
}

int step_port_multiplier(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table)
{
	struct mv_sata_adapter *adapter = ext->adapter;
	struct mv_channel_ports *p = &ext->ports[c];
	mv_channel_set_device_type(adapter, c, MV_DEVICE_PM);
	// Stays 0 unless the multiplier accepts asynchronous notification below; step_ready polls the
	// error register for as long as it is 0.
	p->async_notify = 0;
	struct mv_pm_info info;
	u32 features, enabled;
	u16 bitmap = 0;
	bool ok = mv_pm_read_info(adapter, c, &info);
	if (ok) {
		// Ports 0 to 14 at most: 15 is the multiplier's own.
		p->port_count = min<u8>(info.spec_ports & 0x0F, MV_PM_DEVICE_PORTS);
		ok = pm_write(ext, c, MV_PM_CONTROL_PORT, GSCR_ERROR_ENABLE, 0) &&
			pm_read(ext, c, MV_PM_CONTROL_PORT, GSCR_FEATURES, &features) &&
			pm_read(ext, c, MV_PM_CONTROL_PORT, GSCR_FEATURES_ON, &enabled);
	}
	if (ok) {
		if (features & GSCR_FEAT_ASYNC_NOTIFY) {
			ok = pm_write(ext, c, MV_PM_CONTROL_PORT, GSCR_FEATURES_ON, enabled | GSCR_FEAT_ASYNC_NOTIFY);
			p->async_notify = ok;
		} else {
			ok = pm_write(ext, c, MV_PM_CONTROL_PORT, GSCR_FEATURES_ON, enabled & ~GSCR_FEAT_ASYNC_NOTIFY);
		}
	}
	if (ok)
		ok = mv_pm_enable_ports(adapter, c, p->port_count, &bitmap);
	if (!ok) {
		p->port_bitmap = 0;
		mv_channel_stop(ext, c, table);
		return 0;
	}
	p->port_bitmap = bitmap & ALL_PORTS;
	mv_channel_set_state(ext, c, MV_CHANNEL_PROBE_PORTS);
	// Probing starts in the same pass; the separate state exists for the step function to dispatch
	// on.
	return step_probe_ports(ext, c, table);
}

int step_signature(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table)
{
	struct mv_sata_adapter *adapter = ext->adapter;
	struct mv_channel_ports *p = &ext->ports[c];
	count_pass(p);
	struct mv_ata_regs regs = {};
	if (!mv_channel_read_status(adapter, c, &regs)) {
		// No status yet: stay in this state and look again next pass until the wait runs out.
		if (p->elapsed <= p->timeout)
			return 1;
		mv_channel_stop(ext, c, table);
		return 0;
	}
	u32 sig = mv_ata_classify_signature(&regs);
	// On generation 0 a multiplier's signature falls through to the next test and stops the
	// channel, as does ATAPI or an unknown one.
	if (sig == MV_SIG_PM && adapter->generation != MV_GEN0)
		return step_port_multiplier(ext, c, table);
	if (sig != MV_SIG_ATA) {
		mv_channel_stop(ext, c, table);
		return 0;
	}
	// A directly attached disk is handled as port 0 of its channel.
	mv_channel_set_device_type(adapter, c, MV_DEVICE_ATA);
	if (!bring_up_device(ext, c, table, 0)) {
		forget_port(p, 0);
		mv_channel_stop(ext, c, table);
		return 0;
	}
	finish_or_stop(ext, c, table);
	return ext->channel_state[c] == MV_CHANNEL_READY;
}

// Deals with the port whose reset is in flight, then starts the next. Its bit leaves port_bitmap
// on answer or timeout, so start_next_port moves past it. A port that times out is skipped; a
// failed register access sets error, which stops the channel unless the wait has also run out, in
// which case it finishes with the ports already up.
int step_port_bringup(struct mv_adapter_ext *ext, u32 c, struct mv_target_table *table)
{
	struct mv_sata_adapter *adapter = ext->adapter;
	struct mv_channel_ports *p = &ext->ports[c];
	u8 a = p->current_port;
	bool error = false, classify = false;
	struct mv_ata_regs regs = {};
	count_pass(p);
	if (a >= MV_PM_DEVICE_PORTS) {
		// No port in flight: nothing to wait for.
		p->port_bitmap = 0;
	} else if (!mv_channel_read_status(adapter, c, &regs)) {
		if (p->elapsed <= p->timeout)
			return 1;
		p->port_bitmap &= ~(1u << a);
		control_port_reset(ext, c);
	} else {
		p->port_bitmap &= ~(1u << a);
		u32 serr;
		classify = true;
		if (!pm_read(ext, c, a, PM_SERROR, &serr)) {
			control_port_reset(ext, c);
			error = true;
			classify = false;
		} else if (serr) {
			if (!pm_write(ext, c, a, PM_SERROR, SERR_CLEAR)) {
				control_port_reset(ext, c);
				error = true;
				classify = false;
			} else if (serr & SERR_EXCHANGED) {
				u32 sstatus;
				if (!pm_read(ext, c, a, PM_SSTATUS, &sstatus)) {
					control_port_reset(ext, c);
					error = true;
				} else if ((sstatus & MV_SSTATUS_DET) == SSTATUS_DET_ESTABLISHED) {
					// The device was exchanged and its link is up again, so what was learnt so far
					// may be out of date. The whole channel starts over.
					mv_channel_restart(ext, c, table, 0);
					return 1;
				}
				classify = false;
			} else if (serr & SERR_PHYRDY_CHANGE) {
				// The link changed during the reset, so the signature in regs is not used and the
				// port gets no target.
				classify = false;
			}
		}
	}
	// Other SError bits do not count against the port once they are cleared: its signature is
	// still judged here.
	if (classify) {
		if (mv_ata_classify_signature(&regs) != MV_SIG_ATA || !bring_up_device(ext, c, table, a))
			forget_port(p, a);
	}
	if (!error) {
		switch (start_next_port(ext, c, false)) {
		case next_port::started:
			return 1;
		case next_port::failed:
			error = true;
			break;
		case next_port::none_left:
			if (pm_write(ext, c, MV_PM_CONTROL_PORT, GSCR_ERROR_ENABLE, GSCR_ERROR_ENABLE_VALUE)) {
				finish_or_stop(ext, c, table);
				return ext->channel_state[c] == MV_CHANNEL_READY;
			}
			break;
		}
	}
	// Tested before error, so after a timeout the channel keeps the devices it has, even if the
	// next port could not be started.
	if (p->elapsed > p->timeout) {
		finish_or_stop(ext, c, table);
		return ext->channel_state[c] == MV_CHANNEL_READY;
	}
	if (error) {
		mv_channel_stop(ext, c, table);
		return 0;
	}
	return 1;
}

int step_ready(struct mv_adapter_ext *ext, u32 c)
{
	struct mv_sata_adapter *adapter = ext->adapter;
	struct mv_channel_ports *p = &ext->ports[c];
	struct mv_sata_channel *ch = channel_record(ext, c);
	if (!p->poll_in_flight && ch && ch->device_type == MV_DEVICE_PM && !p->async_notify) {
		u8 tick = p->poll_tick++;
		// One pass in four sends a poll, which is every 2000 ms at 500 ms a pass. The u8 counter
		// wraps at 256, a multiple of 4, so the rhythm holds. The early return also passes over
		// the stall check.
		if (tick % 4)
			return 1;
		struct mv_ata_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.taskfile = 1;
		cmd.port = MV_PM_CONTROL_PORT;
		cmd.tf.protocol = MV_PROTO_NON_DATA;
		cmd.tf.lba48 = 1;
		// READ PORT MULTIPLIER takes the register number in the features field and the port number
		// in the device field.
		cmd.tf.features = GSCR_ERROR;
		cmd.tf.device = MV_PM_CONTROL_PORT;
		cmd.tf.command = ATA_READ_PM;
		cmd.tf.callback = mv_channel_pm_poll_done;
		cmd.tf.arg = ext;
		p->poll_command = ATA_READ_PM;
		p->poll_register = GSCR_ERROR;
		// Set before queueing, since the completion clears it: set afterwards, it could overwrite
		// a completion that had already run, and polling would end.
		p->poll_in_flight = 1;
		if (mv_channel_queue_command(adapter, c, &cmd) != 0)
			p->poll_in_flight = 0;
	}
	mv_channel_check_stall(adapter, c);
	return 1;
}

} // namespace

extern "C" {

// Does nothing when the state is unchanged, so the work of entering ready is done once per entry.
// Going to no device clears the wait but leaves the pending list to the caller.
void mv_channel_set_state(struct mv_adapter_ext *ext, u32 channel, u32 state)
{
	if (channel >= MV_MAX_CHANNELS || ext->channel_state[channel] == state)
		return;
	struct mv_channel_ports *p = &ext->ports[channel];
	if (state == MV_CHANNEL_NO_DEVICE) {
		p->timeout = 0;
		p->elapsed = 0;
		ext->channel_state[channel] = state;
		return;
	}
	if (state != MV_CHANNEL_READY) {
		ext->channel_state[channel] = state;
		return;
	}
	p->timeout = 0;
	p->elapsed = 0;
	p->poll_in_flight = 0;
	p->error_noted = 0;
	// The state changes before the held requests go back, so a callback that sends its request
	// again finds the channel ready.
	ext->channel_state[channel] = state;
	flush_pending(ext, channel);
	// Only a restart asks for the comparison; a first bring-up reports nothing here. If ports 0
	// and 1 were known and 1 and 2 are found, with the same serial on 1, removed is 0x1 and added
	// is 0x4.
	if (p->rescan) {
		p->rescan = 0;
		u16 removed = 0, added = 0;
		for (u32 i = 0; i < MV_PM_DEVICE_PORTS; i++) {
			u16 bit = 1u << i;
			bool found = p->found_ports & bit, known = p->known_ports & bit;
			if (found && known) {
				// A different serial number on the same port means another device, reported as
				// both removed and added.
				if (memcmp(p->found_serial[i], p->known_serial[i], MV_SERIAL_HEAD)) {
					removed |= bit;
					added |= bit;
				}
			} else if (found) {
				added |= bit;
			} else if (known) {
				removed |= bit;
			}
		}
		if (removed || added)
			mv_ial_report_targets(ext->adapter, channel, removed, added);
	}
	// The found set becomes the known one and is emptied for the next bring-up.
	p->known_ports = p->found_ports;
	memcpy(p->known_serial, p->found_serial, sizeof(p->known_serial));
	p->found_ports = 0;
	memset(p->found_serial, 0, sizeof(p->found_serial));
}

// Port 0xFF clears the found set and every target of the channel and needs a table. Port 15 and
// other numbers above 14 are ignored. The known set is left alone, so that a later comparison
// still has the old devices.
void mv_channel_update_target(struct mv_adapter_ext *ext, struct mv_target_table *table, u32 channel, u8 port,
	u32 present, const u8 *identify)
{
	if (channel >= MV_MAX_CHANNELS)
		return;
	struct mv_channel_ports *p = &ext->ports[channel];
	if (port == 0xFF) {
		p->found_ports = 0;
		memset(p->found_serial, 0, sizeof(p->found_serial));
		for (auto &t : table->entries[channel])
			t.present = 0;
		return;
	}
	if (port >= MV_PM_DEVICE_PORTS)
		return;
	struct mv_target_info *t = &table->entries[channel][port];
	if (present) {
		p->found_ports |= 1u << port;
		// Bytes 20-29: the head of the serial number (words 10-14).
		if (identify)
			memcpy(p->found_serial[port], identify + 20, MV_SERIAL_HEAD);
		t->present = 1;
		t->command_count = 0;
		t->sector_count = 0;
	} else {
		p->found_ports &= ~(1u << port);
		p->found_serial[port][0] = 0;
		t->present = 0;
	}
}

int mv_channel_finish_bringup(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table)
{
	// Refuses unless the adapter is running, which is why mv_adapter_manager_pass sets that state
	// before it steps any channel.
	if (!table || !ext || channel >= MV_MAX_CHANNELS || ext->adapter_state != MV_ADAPTER_RUNNING ||
	    !ext->channel_state[channel] || !channel_record(ext, channel))
		return 0;
	struct mv_sata_adapter *adapter = ext->adapter;
	u32 count = 0;
	bool ncq = true, tcq = true;
	for (const auto &t : table->entries[channel]) {
		if (!t.present)
			continue;
		count++;
		// One device without the capability rules the mode out for the whole channel.
		ncq = ncq && (t.identify.sata_caps & MV_SATA_CAP_NCQ);
		tcq = tcq && (t.identify.flags & MV_ID_TCQ);
	}
	u32 type = channel_record(ext, channel)->device_type;
	if (type == MV_DEVICE_NONE)
		return 0;
	bool identity = false;
	if (type == MV_DEVICE_PM) {
		struct mv_pm_info info;
		if (!mv_pm_read_info(adapter, channel, &info))
			return 0;
		identity = pm_identity(&info);
	}
	// Both flags start as true, so without the count a channel with no devices would pass as
	// all-NCQ. For generation 2 and three NCQ disks behind a multiplier of another identity, row
	// 16 is chosen: NCQ, switching 3, 128-entry queues.
	const struct mv_mode_rule *r = find_rule(adapter->generation, type, identity, ncq && count, tcq && count, count);
	u32 mode = r ? (u32)r->mode : (u32)MV_EDMA_MODE_NON_QUEUED;
	u32 switching = r ? r->switching : 0;
	u32 q128 = r ? r->queue_128 : 0;
	if (switching == 2 && !pm_write(ext, channel, MV_PM_CONTROL_PORT, PM_REG_0x89, PM_REG_0x89_VALUE))
		return 0;
	if (switching == 3 && !mv_channel_set_switching_mode(adapter, channel, 1, q128))
		return 0;
	// The mode has to be in place before EDMA is enabled in the next step.
	mv_ial_channel_set_mode(adapter, channel, mode, switching, q128);
	return mv_channel_enable_edma(adapter, channel);
}

// Returns 0 when the channel number is out of range or a bring-up step ended without a usable
// channel; waiting counts as 1. Only the first pass of the adapter acts on the result.
int mv_channel_manager_step(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table)
{
	if (!ext || channel >= channel_count(ext))
		return 0;
	struct mv_sata_adapter *adapter = ext->adapter;
	switch (ext->channel_state[channel]) {
	case MV_CHANNEL_NO_DEVICE:
		// A record can still be here if the state was set to no device without a stop; it is
		// emptied and released once, and later passes find nothing to do.
		if (adapter->channels[channel]) {
			clear_targets(ext, table, channel);
			flush_pending(ext, channel);
			quiesce(adapter, channel);
			release_record(ext, channel);
		}
		return 1;
	case MV_CHANNEL_START:
		return step_start(ext, channel, table);
	case MV_CHANNEL_SIGNATURE:
		return step_signature(ext, channel, table);
	case MV_CHANNEL_PROBE_PORTS:
		return step_probe_ports(ext, channel, table);
	case MV_CHANNEL_PORT_BRINGUP:
		return step_port_bringup(ext, channel, table);
	case MV_CHANNEL_READY:
		return step_ready(ext, channel);
	// Set by the poll's completion, so that the reset runs from a pass and not inside the
	// callback. The next pass then continues from the start state.
	case MV_CHANNEL_RESET:
		mv_channel_disable_edma(adapter, channel);
		mv_channel_flush_queue(adapter, channel, 0);
		mv_channel_hard_reset(adapter, channel);
		mv_channel_restart(ext, channel, table, 0);
		return 1;
	}
	return 1;
}

int mv_adapter_manager_pass(struct mv_adapter_ext *ext, struct mv_target_table *table)
{
	if (!ext || !ext->adapter)
		return 0;
	struct mv_sata_adapter *adapter = ext->adapter;
	// The first pass initialises the links before it asks which channels have a device, and each
	// connected channel takes its first step at once. Later passes step every channel, including
	// empty ones; in the failed state nothing is done.
	if (ext->adapter_state == MV_ADAPTER_STARTING) {
		mv_adapter_link_init_all(adapter);
		mv_adapter_unmask_interrupts(adapter);
		ext->adapter_state = MV_ADAPTER_RUNNING;
		for (u32 c = 0; c < channel_count(ext); c++) {
			flush_pending(ext, c);
			if (!mv_channel_is_device_connected(adapter, c)) {
				mv_channel_set_state(ext, c, MV_CHANNEL_NO_DEVICE);
				continue;
			}
			mv_channel_set_state(ext, c, MV_CHANNEL_START);
			if (mv_channel_manager_step(ext, c, table))
				continue;
			mv_channel_set_state(ext, c, MV_CHANNEL_NO_DEVICE);
			flush_pending(ext, c);
			// Much of this has already been done if the step went through mv_channel_stop; quiesce
			// and release_record return at once when there is no record.
			quiesce(adapter, c);
			release_record(ext, c);
			clear_port_record(ext, c);
			clear_targets(ext, table, c);
		}
		return 1;
	}
	if (ext->adapter_state == MV_ADAPTER_RUNNING) {
		for (u32 c = 0; c < channel_count(ext); c++)
			mv_channel_manager_step(ext, c, table);
	}
	return 1;
}

int mv_adapter_start_init(struct mv_sata_adapter *adapter, struct mv_adapter_ext *ext, struct mv_target_table *table)
{
	if (!adapter || !ext)
		return 0;
	// This also drops the heads of the pending lists without completing anything, so no request
	// may be held on ext at this point.
	memset(ext, 0, sizeof(*ext));
	ext->adapter = adapter;
	ext->adapter_state = MV_ADAPTER_STARTING;
	for (auto &p : ext->ports)
		p.current_port = MV_NO_PORT;
	return mv_adapter_manager_pass(ext, table);
}

int mv_adapter_timer_tick(struct mv_adapter_ext *ext, struct mv_target_table *table)
{
	return mv_adapter_manager_pass(ext, table);
}

// Sends the channel back to the start state but keeps its record and known_ports, so that the next
// entry to ready can report what changed. A notify of 1 holds back the host layer's notice unless
// a port multiplier was attached.
void mv_channel_restart(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table, u32 notify)
{
	if (!ext || channel >= channel_count(ext))
		return;
	struct mv_sata_adapter *adapter = ext->adapter;
	struct mv_channel_ports *p = &ext->ports[channel];
	p->rescan = 1;
	clear_targets(ext, table, channel);
	bool was_pm = false;
	if (adapter->channels[channel]) {
		was_pm = adapter->channels[channel]->device_type == MV_DEVICE_PM;
		mv_channel_disable_edma(adapter, channel);
		mv_channel_flush_queue(adapter, channel, 0);
	}
	flush_pending(ext, channel);
	p->timeout = 0;
	p->elapsed = 0;
	ext->channel_state[channel] = MV_CHANNEL_START;
	if (notify != 1 || was_pm)
		mv_ial_channel_changed(adapter, channel);
}

void mv_channel_stop(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table)
{
	if (!ext || channel >= channel_count(ext))
		return;
	struct mv_sata_adapter *adapter = ext->adapter;
	struct mv_channel_ports *p = &ext->ports[channel];
	// Saved before it is cleared, for the report at the end: a value of 0x5 reports ports 0 and 2
	// as removed.
	u16 known = p->known_ports;
	p->known_ports = 0;
	p->found_ports = 0;
	memset(p->known_serial, 0, sizeof(p->known_serial));
	memset(p->found_serial, 0, sizeof(p->found_serial));
	clear_targets(ext, table, channel);
	// The state goes first, so callbacks run by the flushes below see a channel with no device.
	// The record is released only after its commands are completed.
	mv_channel_set_state(ext, channel, MV_CHANNEL_NO_DEVICE);
	quiesce(adapter, channel);
	flush_pending(ext, channel);
	release_record(ext, channel);
	mv_ial_channel_changed(adapter, channel);
	if (known)
		mv_ial_report_targets(adapter, channel, known, 0);
}

void mv_channel_pm_hotplug(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table)
{
	// In the start and signature states the bring-up has yet to look at the ports, so an event
	// there needs no reset.
	if (!ext || channel >= channel_count(ext) || ext->channel_state[channel] < MV_CHANNEL_PROBE_PORTS)
		return;
	struct mv_sata_adapter *adapter = ext->adapter;
	mv_channel_disable_edma(adapter, channel);
	mv_channel_flush_queue(adapter, channel, 0);
	mv_channel_hard_reset(adapter, channel);
	mv_channel_restart(ext, channel, table, 0);
}

int mv_channel_remove_pending(struct mv_adapter_ext *ext, u32 channel, struct mv_scsi_request *request)
{
	if (!ext || channel >= MV_MAX_CHANNELS || !request)
		return 0;
	// Walking by the address of the link lets the head and later entries be unlinked in the same
	// way. The request's callback is not run; completing it is left to the caller.
	for (struct mv_scsi_request **pp = &ext->ports[channel].pending; *pp; pp = &(*pp)->link) {
		if (*pp == request) {
			*pp = request->link;
			request->link = nullptr;
			return 1;
		}
	}
	return 0;
}

void mv_channel_note_error(struct mv_adapter_ext *ext, u32 channel)
{
	if (!ext || channel >= channel_count(ext) || ext->channel_state[channel] != MV_CHANNEL_READY)
		return;
	struct mv_sata_channel *ch = channel_record(ext, channel);
	if (ch && ch->device_type == MV_DEVICE_PM && !ext->ports[channel].async_notify)
		ext->ports[channel].error_noted = 1;
}

int mv_channel_pm_poll_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg,
	u16 response_flags, u32 timestamp, struct mv_ata_regs *regs)
{
	(void)adapter;
	(void)response_flags;
	(void)timestamp;
	struct mv_adapter_ext *ext = (struct mv_adapter_ext *)arg;
	if (!ext || channel >= MV_MAX_CHANNELS)
		return 0;
	struct mv_channel_ports *p = &ext->ports[channel];
	p->poll_in_flight = 0;
	// Commands flushed by a restart or stop come here as aborted; they only clear the in-flight
	// flag and cannot ask for another reset.
	if (status == MV_CMD_COMPLETED && regs && p->poll_command == ATA_READ_PM && p->poll_register == GSCR_ERROR) {
		// The register value comes back in the taskfile, lowest byte in the sector count. A sector
		// count of 0x04 with the rest 0 means port 2 has an event. Ports 0 to 14 fit in the low
		// two bytes.
		u32 value = (u32)(regs->sector_count & 0xFF) | (u32)(regs->lba_low & 0xFF) << 8 |
			(u32)(regs->lba_mid & 0xFF) << 16;
		if (value) {
			p->port_bitmap = value & ALL_PORTS;
			mv_channel_set_state(ext, channel, MV_CHANNEL_RESET);
		}
	}
	return status <= MV_CMD_ABORTED;
}

} // extern "C"
