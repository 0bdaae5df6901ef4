/*
 * Stands in for a CD-ROM drive under the driver layer. The constructor fills an ops table whose
 * callbacks find their fake_drive through driver_data, log what they were asked and answer from
 * fields the test sets; packet commands go through answer, which picks scripted replies by opcode
 * and selector. The sysctl helpers search the registered tables for a cdrom entry and call its
 * handler directly, so cdrom_env_boot has to run before them.
 */
#include "cdrom_env.h"
#include <cstring>
#include "../block/block_env.h"
#include <orvane/sysctl.h>
#include <orvane/io_buf.h>

fake_drive *fake_of(struct cdrom_drive *cdi)
{
	return (fake_drive *)cdi->driver_data;
}

static int op_open(struct cdrom_drive *cdi, int purpose)
{
	fake_drive *d = fake_of(cdi);
	d->opens.push_back(purpose);
	return d->open_err;
}

static void op_release(struct cdrom_drive *cdi)
{
	fake_of(cdi)->releases++;
}

static int op_drive_status(struct cdrom_drive *cdi, int slot)
{
	fake_drive *d = fake_of(cdi);
	EXPECT_EQ(slot, CDSLOT_CURRENT);
	return d->tray_open ? CDSTAT_TRAY_OPEN : d->status;
}

static int op_media_changed(struct cdrom_drive *cdi, int slot)
{
	fake_drive *d = fake_of(cdi);
	// A change is reported once: the first query clears it, and later ones get 0 until the test
	// sets it again.
	int c = d->changed;
	d->changed = 0;
	return c;
}

static int op_move_tray(struct cdrom_drive *cdi, int position)
{
	fake_drive *d = fake_of(cdi);
	d->moves.push_back(position);
	// A stuck tray fails after the attempt is logged but before any state moves. Closing without
	// disc_after_close sets CDSTAT_NO_DISC, which later moves do not undo.
	if (d->tray_stuck)
		return -EIO;
	d->tray_open = position != 0;
	if (!d->tray_open && !d->disc_after_close)
		d->status = CDSTAT_NO_DISC;
	return 0;
}

static int op_lock_tray(struct cdrom_drive *cdi, int lock)
{
	fake_drive *d = fake_of(cdi);
	d->locks.push_back(lock);
	return d->lock_err;
}

static int op_set_speed(struct cdrom_drive *cdi, int speed)
{
	fake_of(cdi)->speeds.push_back(speed);
	return 0;
}

static int op_last_session(struct cdrom_drive *cdi, struct cdrom_session_info *info)
{
	EXPECT_EQ(info->addr_format, CDADDR_LBA);
	info->addr.lba = 12345;
	info->xa_flag = 1;
	return 0;
}

static int op_read_mcn(struct cdrom_drive *cdi, struct cdrom_catalogue *mcn)
{
	memcpy(mcn->mcn, "0123456789012", 14);
	return 0;
}

static int op_reset(struct cdrom_drive *cdi)
{
	return 0;
}

// TOC entries: track t starts at LBA 1000 * (t - first), answered in MSF
// (the layer always asks so); the lead-out after the last.
static int op_audio_request(struct cdrom_drive *cdi, unsigned int cmd, void *arg)
{
	fake_drive *d = fake_of(cdi);
	size_t size = cmd == CDROM_READ_TOC_HEADER ? sizeof(struct cdrom_toc_header)
		      : cmd == CDROM_READ_TOC_ENTRY ? sizeof(struct cdrom_toc_entry)
		      : cmd == CDROM_READ_SUBCHANNEL ? sizeof(struct cdrom_subchannel)
		      : cmd == CDROMPLAYTRKIND || cmd == CDROMVOLCTRL || cmd == CDROMVOLREAD ? 4
		      : cmd == CDROMPLAYMSF ? 6 : 0;
	// Copied before the switch writes its reply into arg, so audio keeps the request as it was
	// sent. A command not listed above has size 0 and logs no bytes.
	std::vector<u8> bytes;
	if (arg)
		bytes.assign((u8 *)arg, (u8 *)arg + size);
	d->audio.push_back({cmd, bytes});
	switch (cmd) {
	case CDROM_READ_TOC_HEADER: {
		if (d->toc_err)
			return d->toc_err;
		auto *h = (struct cdrom_toc_header *)arg;
		h->first_track = d->first_track;
		h->last_track = (u8)(d->first_track + d->track_ctrl.size() - 1);
		return 0;
	}
	case CDROM_READ_TOC_ENTRY: {
		auto *e = (struct cdrom_toc_entry *)arg;
		EXPECT_EQ(e->cdte_format, CDADDR_MSF);
		// The lead-out takes the index one past the last track, so idx may equal the track count;
		// it then has no track_ctrl entry and reports 0.
		int idx = e->cdte_track == CDROM_LEADOUT ? (int)d->track_ctrl.size() : e->cdte_track - d->first_track;
		if (idx < 0 || idx > (int)d->track_ctrl.size())
			return -EIO;
		// 150 frames are the two seconds by which MSF runs ahead of LBA. Index 5 gives 5150:
		// minute 1, second 8, frame 50.
		int lba = 1000 * idx + 150;
		e->cdte_addr.msf.frame = (u8)(lba % 75);
		e->cdte_addr.msf.second = (u8)(lba / 75 % 60);
		e->cdte_addr.msf.minute = (u8)(lba / 75 / 60);
		e->cdte_ctrl = idx < (int)d->track_ctrl.size() ? d->track_ctrl[idx] : 0;
		e->cdte_adr = 1;
		return 0;
	}
	case CDROMVOLREAD: {
		auto *v = (struct cdrom_volume *)arg;
		for (int i = 0; i < 4; i++)
			v->channel[i] = (u8)(0x10 * (i + 1));
		return 0;
	}
	}
	return 0;
}

int fake_drive::answer(struct cdrom_packet *pkt)
{
	sent_packet s;
	s.cdb.assign(pkt->cdb, pkt->cdb + CDROM_PACKET_SIZE);
	s.length = pkt->length;
	s.direction = pkt->direction;
	s.quiet = pkt->quiet;
	s.timeout = pkt->timeout;
	if (pkt->direction == CDROM_DATA_WRITE && pkt->buffer)
		s.out.assign(pkt->buffer, pkt->buffer + pkt->length);
	packets.push_back(s);
	u16 sel = 0;
	// These two commands ask for different things under one opcode, so the feature number (bytes 2
	// and 3, high byte first) or the mode page byte joins the key. Other opcodes use 0.
	if (pkt->cdb[0] == CDCMD_GET_CONFIGURATION)
		sel = (u16)(pkt->cdb[2] << 8 | pkt->cdb[3]);
	else if (pkt->cdb[0] == CDCMD_MODE_SENSE_10)
		sel = pkt->cdb[2];
	auto it = replies.find(key(pkt->cdb[0], sel));
	packet_reply r;
	if (it == replies.end()) {
		// A drive that knows nothing beyond what the test taught it.
		r.err = -EIO;
		r.key = 5;
		r.asc = 0x20;
	} else {
		// Replies are used up in order, but the last one stays: A, B answers A, B, B and so on. A
		// registered list must hold at least one.
		r = it->second.front();
		if (it->second.size() > 1)
			it->second.erase(it->second.begin());
	}
	if (pkt->buffer && pkt->direction == CDROM_DATA_READ && !r.data.empty())
		memcpy(pkt->buffer, r.data.data(), std::min<size_t>(r.data.size(), pkt->length));
	// A negative key means an error without sense data. Otherwise this is fixed-format sense,
	// where byte 7 counts the 10 bytes that follow it.
	if (r.err && r.key >= 0 && pkt->sense) {
		memset(pkt->sense, 0, CDROM_SENSE_SIZE);
		pkt->sense[0] = 0x70;
		pkt->sense[2] = (u8)r.key;
		pkt->sense[7] = 10;
		pkt->sense[12] = r.asc;
		pkt->sense[13] = r.ascq;
	}
	pkt->status = r.err;
	return r.err;
}

static int op_send_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt)
{
	return fake_of(cdi)->answer(pkt);
}

fake_drive::fake_drive(const char *name, int capability)
{
	ops.open = op_open;
	ops.release = op_release;
	ops.drive_status = op_drive_status;
	ops.media_changed = op_media_changed;
	ops.move_tray = op_move_tray;
	ops.lock_tray = op_lock_tray;
	ops.set_speed = op_set_speed;
	ops.last_session = op_last_session;
	ops.read_mcn = op_read_mcn;
	ops.reset = op_reset;
	ops.audio_request = op_audio_request;
	ops.capability = capability;
	ops.send_packet = op_send_packet;
	// Both pointers lead back into this object, so it must stay at its address while the layer
	// uses cdi.
	cdi.ops = &ops;
	cdi.driver_data = this;
	cdi.slots = 1;
	cdi.max_speed = 24;
	strncpy(cdi.name, name, sizeof(cdi.name) - 1);
}

std::vector<sent_packet> fake_drive::sent(u8 op) const
{
	std::vector<sent_packet> v;
	for (const auto &p : packets)
		if (p.cdb[0] == op)
			v.push_back(p);
	return v;
}

std::vector<u8> config_reply(u16 profile, u16 feature, u8 byte2, u8 byte4)
{
	// The length field holds 28, the bytes after its own four. The profile ends the 8-byte header;
	// the feature descriptor starts at byte 8, so byte2 and byte4 are offsets within it.
	std::vector<u8> b(32, 0);
	b[3] = 28;
	b[6] = (u8)(profile >> 8);
	b[7] = (u8)profile;
	b[8] = (u8)(feature >> 8);
	b[9] = (u8)feature;
	b[10] = byte2;
	b[11] = 4;
	b[12] = byte4;
	return b;
}

static struct sysctl_table *find_in(struct sysctl_table *t, const char *dir, const char *name, bool in_dir)
{
	for (; t && (t->name || t->number); t++) {
		// in_dir holds only for direct children of a table named dir, so an entry of the same name
		// elsewhere, or one that is itself a directory, is passed over.
		if (in_dir && t->name && !strcmp(t->name, name) && !t->child)
			return t;
		if (t->child) {
			struct sysctl_table *e = find_in(t->child, dir, name, t->name && !strcmp(t->name, dir));
			if (e)
				return e;
		}
	}
	return nullptr;
}

struct sysctl_table *cdrom_sysctl_entry(const char *name)
{
	struct sysctl_table *found = nullptr;
	// The first match is kept, but the iterator still runs to its null end.
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h))
		if (!found)
			found = find_in(h->table, "cdrom", name, false);
	return found;
}

int sysctl_write_text(const char *name, const char *value)
{
	struct sysctl_table *e = cdrom_sysctl_entry(name);
	EXPECT_TRUE(e) << name;
	if (!e)
		return -ENOENT;
	char buf[64] = {};
	strncpy(buf, value, sizeof(buf) - 1);
	size_t len = strlen(buf);
	loff_t pos = 0;
	return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
}

std::string sysctl_read_text(const char *name, loff_t pos, size_t len)
{
	struct sysctl_table *e = cdrom_sysctl_entry(name);
	EXPECT_TRUE(e) << name;
	if (!e)
		return "";
	std::vector<char> buf(len + 1, 0);
	EXPECT_EQ(e->handler(e, 0, io_buf::kernel(buf.data()), &len, &pos), 0);
	// The handler sets len to what it produced, so the string may be shorter than the length asked
	// for.
	return std::string(buf.data(), len);
}

void cdrom_env_boot()
{
	static bool done;
	if (done)
		return;
	// Later calls return early, so any fixture may call this.
	done = true;
	block_boot_once();
	sysctl_boot_init();
}
