// cdrom_env.h: a drive of the test's own behind the CD-ROM layer. Its
// operations table records every call; its tray, disc and table of
// contents are plain fields; its packets are answered from a table of
// replies keyed by command (and, for GET CONFIGURATION and MODE SENSE, by
// feature or page), the way an MMC drive would.
#pragma once
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "fake_printk.h"
#include <orvane/cdrom.h>
#include <orvane/errno.h>
#include "../../drivers/cdrom/cdrom_priv.h"

struct packet_reply {
	int err = 0;
	int key = -1; // sense key on failure, -1 none
	u8 asc = 0, ascq = 0;
	std::vector<u8> data;
};

struct sent_packet {
	std::vector<u8> cdb;
	std::vector<u8> out; // data written to the drive
	u32 length;
	u8 direction;
	int quiet;
	int timeout;
};

struct fake_drive {
	struct cdrom_drive cdi {};
	struct cdrom_drive_ops ops {};

	// The drive's state.
	int status = CDSTAT_DISC_OK;      // drive_status while the tray is as it is
	bool tray_open = false;
	bool tray_stuck = false;          // move_tray fails
	bool disc_after_close = true;     // a disc is found once the tray closes
	int open_err = 0;
	int toc_err = 0;                  // the TOC header's answer
	u8 first_track = 1;
	std::vector<u8> track_ctrl{4};    // control nibble per track: one data track
	int changed = 0;                  // media_changed's next answer
	int lock_err = 0;

	// What the layer did.
	std::vector<int> opens;           // purposes
	int releases = 0;
	std::vector<int> locks;           // lock_tray arguments
	std::vector<int> moves;           // move_tray positions
	std::vector<int> speeds;
	std::vector<std::pair<unsigned, std::vector<u8>>> audio; // audio requests and their argument bytes
	std::vector<sent_packet> packets;
	std::map<u32, std::vector<packet_reply>> replies; // queued per key, the last one repeats

	// Fills cdi and ops with every operation and the given capability.
	explicit fake_drive(const char *name, int capability = 0x3BFBFF);
	fake_drive(const fake_drive &) = delete;

	static u32 key(u8 op, u16 sel = 0) { return (u32)op << 16 | sel; }
	void reply(u8 op, u16 sel, packet_reply r) { replies[key(op, sel)].push_back(r); }
	void reply_data(u8 op, u16 sel, std::vector<u8> data)
	{
		packet_reply r;
		r.data = std::move(data);
		reply(op, sel, r);
	}
	void reply_fail(u8 op, u16 sel, int err, int sense_key = -1, u8 asc = 0, u8 ascq = 0)
	{
		packet_reply r;
		r.err = err;
		r.key = sense_key;
		r.asc = asc;
		r.ascq = ascq;
		reply(op, sel, r);
	}
	// Packets sent with this opcode.
	std::vector<sent_packet> sent(u8 op) const;
	int answer(struct cdrom_packet *pkt);
};

fake_drive *fake_of(struct cdrom_drive *cdi);

// GET CONFIGURATION replies: the header with a profile, and a first
// feature descriptor of a code with its byte 2 (current bit) and byte 4.
std::vector<u8> config_reply(u16 profile, u16 feature, u8 byte2 = 1, u8 byte4 = 0);

// The layer's settings are module parameters and sysctl entries: the
// entries of dev/cdrom as /proc/sys finds them.
struct sysctl_table *cdrom_sysctl_entry(const char *name);
int sysctl_write_text(const char *name, const char *value);
std::string sysctl_read_text(const char *name, loff_t pos = 0, size_t len = 4096);

// Boots what the layer runs over, once.
void cdrom_env_boot();
