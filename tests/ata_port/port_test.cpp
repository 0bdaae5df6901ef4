// port_test.cpp: ports as SCSI hosts (control requests, queue depth,
// attributes, attach retries) and the error handler's strategy, autopsy,
// report and finish.
#include <gtest/gtest.h>
#include "port_fixture.h"
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/scsi/scsi.h>
#include <asm/host-user.h>
#include <orvane/blkdev.h>
#include <cstdlib>
#include <cstring>

using atp::port_env;

// Calls the library's entry points on a port_env and checks return codes, port state, printed
// messages and the calls the fixture recorded. A test fills a device slot, often with this helper,
// sets hooks for the answers of the neighbours, makes the call and then reads the results. The EH
// tests put commands into the port's slots by hand and run analysis, report and return singly, or
// the whole strategy on the host. The helper sets the class and the few IDENTIFY words the tests
// depend on; bit 0x2000 of the CFSSE word is the one that offers head unloading, and a disk
// without it is configured near the end.
static void make_ata_disk(struct ata_dev *dev)
{
	dev->class_ = ATA_CLASS_ATA;
	memset(dev->id, 0, sizeof(dev->id));
	dev->id[ATA_ID_MAJOR_VER] = 0x00F0; // ATA-7
	dev->id[ATA_ID_CFSSE] = 0x4000 | 0x2000;
	dev->max_sectors = 256;
}

// The last two rows are opcodes without a name, for which the lookup must give null and not some
// placeholder text.
TEST(ata_port, command_names)
{
	static const struct {
		u8 op;
		const char *name;
	} rows[] = {
		{0x08, "DEVICE RESET"}, {0xB0, "SMART"}, {0x10, "RECALIBRATE"}, {0xEC, "IDENTIFY DEVICE"},
		{0x60, "READ FPDMA QUEUED"}, {0x00, "NOP"}, {0x33, "WRITE LONG (without retries)"},
		{0xFF, nullptr}, {0x01, nullptr},
	};
	for (auto &r : rows) {
		const char *n = ata_cmd_name(r.op);
		if (!r.name)
			EXPECT_EQ(n, nullptr) << std::hex << (int)r.op;
		else
			EXPECT_STREQ(n, r.name) << std::hex << (int)r.op;
	}
}

TEST(ata_port, bios_geometry)
{
	int geom[3];
	// A cylinder has 255 * 63 = 16065 sectors. The capacity is one sector short of 70001
	// cylinders, so the division must round down, and 70000 would not fit in 16 bits.
	EXPECT_EQ(ata_std_bios_param(nullptr, nullptr, 16065ull * 70000 + 16064, geom), 0);
	EXPECT_EQ(geom[0], 255);
	EXPECT_EQ(geom[1], 63);
	EXPECT_EQ(geom[2], 70000);
}

TEST(ata_port, io32_and_unknown_requests)
{
	port_env env;
	// This page plays the caller's user memory. The mapping outlives env unless it is undone,
	// hence the unmap at the end of each test that makes one.
	u8 *user = (u8 *)host_user_map(4096);
	static const int unknown[] = {0x0308, 0x030A, 0x0310, 0x0325, 0x5331};
	for (int cmd : unknown)
		EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], cmd, user), -ENOTTY) << std::hex << cmd;

	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0309, user), 0);
	EXPECT_EQ(user[0], 0);
	env.ap->flags |= ATA_PCAP_PIO_DMA;
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0309, user), 0);
	EXPECT_EQ(user[0], 1);
	// A result pointer that cannot be written to gives -EFAULT, not a crash.
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0309, (void *)0xd0000000ul), -EFAULT);

	// The setting cannot change on this port: only the current value passes.
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0324, (void *)1), -EINVAL);
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0324, (void *)0), 0);
	// With this flag the same request is accepted and switches ATA_PSTATE_PIO32 on and off.
	env.ap->pstate |= ATA_PSTATE_PIO32CHANGE;
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0324, (void *)1), 0);
	EXPECT_TRUE(env.ap->pstate & ATA_PSTATE_PIO32);
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x0324, (void *)0), 0);
	EXPECT_FALSE(env.ap->pstate & ATA_PSTATE_PIO32);
	host_user_unmap();
}

TEST(ata_port, identity_strings_in_reading_order)
{
	port_env env;
	u8 *user = (u8 *)host_user_map(4096);
	// The slot is still ATA_CLASS_NONE, so there is no identity to return.
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x030D, user), -ENOMSG);
	make_ata_disk(env.dev(0));
	// IDENTIFY strings hold two characters a word, the first in the high byte.
	const char model[] = "ORVANE DISK ";
	// sizeof counts the terminating zero, 13 in all, so the loop stores six pairs and leaves the
	// terminator out.
	for (unsigned int i = 0; i + 1 < sizeof(model); i += 2)
		env.dev(0)->id[ATA_ID_PROD + i / 2] = (u16)(model[i] << 8 | model[i + 1]);
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x030D, user), 0);
	// ATA_ID_PROD is a word index, hence the doubling for a byte offset. The text comes back in
	// reading order although each stored word has its first character in the high byte.
	EXPECT_EQ(memcmp(user + ATA_ID_PROD * 2, "ORVANE DISK ", 12), 0);
	// Words that are not text keep their order: 0x00F0 has its low byte, 0xF0, first.
	EXPECT_EQ(user[ATA_ID_MAJOR_VER * 2], 0xF0);
	host_user_unmap();
}

TEST(ata_port, drive_command_smart_read_data)
{
	port_env env;
	make_ata_disk(env.dev(0));
	u8 *user = (u8 *)host_user_map(4096);
	// The caller's four bytes are command, sector number, feature and sector count. The count of 1
	// makes the transfer 512 bytes.
	const u8 args[4] = {ATA_CMD_SMART, 0, 0xD0, 1};
	memcpy(user, args, 4);
	env.execute = [](const u8 *cdb, void *buf, unsigned len, u8 *sense) {
		// 0x85 is ATA PASS-THROUGH (16). Byte 1 holds the protocol shifted left by one, so PIO
		// data-in, 4, gives 0x08. Byte 2 is 8 (from the device) + 4 (length in blocks) + 2 (length
		// in the sector count) = 0x0E. 0x4F and 0xC2 are the signature SMART commands carry in the
		// LBA registers.
		EXPECT_EQ(cdb[0], 0x85);
		EXPECT_EQ(cdb[1], 0x08);
		EXPECT_EQ(cdb[2], 0x0E);
		EXPECT_EQ(cdb[4], 0xD0);
		EXPECT_EQ(cdb[6], 1);
		EXPECT_EQ(cdb[10], 0x4F);
		EXPECT_EQ(cdb[12], 0xC2);
		EXPECT_EQ(cdb[14], ATA_CMD_SMART);
		EXPECT_EQ(len, 512u);
		memset(buf, 0x5A, len);
		// Descriptor sense with no error: only the ATA return descriptor.
		sense[0] = 0x72;
		// The additional length covers the descriptor's two header bytes and the 12 that follow
		// them.
		sense[7] = 14;
		sense[8] = 0x09;
		sense[9] = 12;
		// Within the descriptor at byte 8, sense[11] is the error register, sense[13] the sector
		// count and sense[21] the status. They come back as user[1], user[2] and user[0].
		sense[11] = 0x00;
		sense[13] = 0x01;
		sense[21] = 0x50;
		// The driver byte sits in the top eight bits and the SCSI status in the lowest. The call
		// must still return 0, as the sense key is 0.
		return (int)(DRV_SENSE << 24 | SAM_STAT_CHECK_CONDITION);
	};
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x031F, user), 0);
	EXPECT_EQ(user[0], 0x50);
	EXPECT_EQ(user[1], 0x00);
	EXPECT_EQ(user[2], 0x01);
	EXPECT_EQ(user[3], 1); // left as the caller gave it
	// The data follows the four register bytes, so the caller's buffer needs 4 + 512 bytes.
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(user[4 + i], 0x5A) << i;

	// Both pass-through requests need the capability that the fixture answers from admin.
	env.admin = false;
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x031F, user), -EACCES);
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x031E, user), -EACCES);
	host_user_unmap();
}

TEST(ata_port, drive_task_failure_still_returns_registers)
{
	port_env env;
	make_ata_disk(env.dev(0));
	u8 *user = (u8 *)host_user_map(4096);
	// Seven registers this time: command, feature, sector count, the three LBA bytes and device.
	const u8 args[7] = {0xEF, 0x03, 0x45, 1, 2, 3, 0xFF};
	memcpy(user, args, 7);
	env.execute = [](const u8 *cdb, void *, unsigned len, u8 *sense) {
		// Non-data is protocol 3, shifted to 0x06. In byte 2, 0x20 asks for the registers to be
		// returned whatever the outcome.
		EXPECT_EQ(cdb[1], 0x06);
		EXPECT_EQ(cdb[2], 0x20);
		// 0xFF & 0x4F = 0x4F: the bit that selects the second device, 0x10, is among those the
		// caller cannot set.
		EXPECT_EQ(cdb[13], 0x4F); // device masked
		EXPECT_EQ(cdb[14], 0xEF);
		EXPECT_EQ(len, 0u);
		sense[0] = 0x72;
		sense[1] = 0x0B; // aborted command
		sense[8] = 0x09;
		sense[11] = 0x04;
		sense[21] = 0x51;
		return (int)(DRV_SENSE << 24 | SAM_STAT_CHECK_CONDITION);
	};
	// The call fails, yet status and error are copied out, so the caller can see why the drive
	// refused.
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x031E, user), -EIO);
	EXPECT_EQ(user[0], 0x51);
	EXPECT_EQ(user[1], 0x04);
	EXPECT_EQ(ata_sas_scsi_ioctl(env.ap, &env.sdev[0], 0x031E, nullptr), -EINVAL);
	host_user_unmap();
}

TEST(ata_port, queue_depth_turns_ncq_off_and_on)
{
	port_env env;
	make_ata_disk(env.dev(0));
	env.dev(0)->flags |= ATA_DEVF_NCQ;
	env.dev(0)->id[ATA_ID_QUEUE_DEPTH] = 31; // 32 slots
	env.sdev[0].queue_depth = 31;

	// A depth of 1 leaves nothing to queue, so NCQ is switched off by its own flag while
	// ATA_DEVF_NCQ stays set; a larger depth can then bring it back.
	EXPECT_EQ(ata_scsi_change_queue_depth(&env.sdev[0], 1), 1);
	EXPECT_TRUE(env.dev(0)->flags & ATA_DEVF_NCQ_OFF);
	// 64 is cut to 31, the can_queue of the fixture's host, although the disk offers 32 slots.
	EXPECT_EQ(ata_scsi_change_queue_depth(&env.sdev[0], 64), 31);
	EXPECT_FALSE(env.dev(0)->flags & ATA_DEVF_NCQ_OFF);
	// A depth below 1 is no error: nothing changes and the current depth comes back.
	EXPECT_EQ(ata_scsi_change_queue_depth(&env.sdev[0], 0), 31);

	// A device without NCQ stays at one command.
	env.dev(0)->flags &= ~ATA_DEVF_NCQ;
	EXPECT_EQ(ata_scsi_change_queue_depth(&env.sdev[0], 8), 1);
	EXPECT_EQ(ata_scsi_change_queue_depth(&env.sdev[0], 8), -EINVAL); // no change possible
	EXPECT_EQ(ata_scsi_change_queue_depth(&env.sdev[1], 8), 1); // no device
}

// Passes the length without the terminating zero. A store that succeeds returns that length, so
// "medium_power\n" gives 13.
static ssize_t store(struct device_attribute *a, struct device *d, const char *text)
{
	return a->store(d, a, text, strlen(text));
}

TEST(ata_port, link_power_policy_attribute)
{
	port_env env;
	struct device *hd = &env.shost->class_device;
	char buf[64];
	// A known name without its newline is refused just as an unknown name is. lpm_policy still
	// being -1 shows that neither got as far as a request.
	EXPECT_EQ(store(&dev_attr_link_power_management_policy, hd, "max_performance"), -EINVAL);
	EXPECT_EQ(store(&dev_attr_link_power_management_policy, hd, "fast\n"), -EINVAL);
	EXPECT_EQ(env.lpm_policy, -1);
	EXPECT_EQ(store(&dev_attr_link_power_management_policy, hd, "medium_power\n"), 13);
	EXPECT_EQ(env.lpm_policy, ATA_LPM_MEDIUM_POWER);
	// A port without link power management reads as max_performance: 15 characters and a newline
	// make 16.
	env.ap->pm_policy = ATA_LPM_NOT_AVAILABLE;
	EXPECT_EQ(dev_attr_link_power_management_policy.show(hd, &dev_attr_link_power_management_policy, buf), 16);
	EXPECT_STREQ(buf, "max_performance\n");
	// A value that matches no named policy is an error rather than an empty line.
	env.ap->pm_policy = 9;
	EXPECT_EQ(dev_attr_link_power_management_policy.show(hd, &dev_attr_link_power_management_policy, buf), -EINVAL);
	// No enclosure or activity operations on this port.
	EXPECT_EQ(dev_attr_em_message.show(hd, &dev_attr_em_message, buf), -EINVAL);
	EXPECT_EQ(dev_attr_sw_activity.show(&env.sdev[0].bus_device, &dev_attr_sw_activity, buf), -EINVAL);
}

TEST(ata_port, unload_heads_attribute)
{
	port_env env;
	struct device *d = &env.sdev[0].bus_device;
	char buf[32];
	EXPECT_EQ(store(&dev_attr_unload_heads, d, "100"), -ENODEV);
	make_ata_disk(env.dev(0));

	u32 before = jiffies;
	// 40000 is above the limit of 30000 ms. The store reports the overflow but still parks the
	// heads for the longest time allowed, as the deadline, the EH action and the scheduled EH
	// show.
	EXPECT_EQ(store(&dev_attr_unload_heads, d, "40000\n"), -EOVERFLOW);
	// One jiffy is one millisecond here, and subtracting as u32 gives the right distance even if
	// the counter wraps.
	EXPECT_EQ((u32)env.dev(0)->park_until - before, 30000u);
	EXPECT_TRUE(env.ap->link.eh_request.dev_action[0] & ATA_EHACT_PARK);
	EXPECT_EQ(env.schedule_eh, 1);

	// Negative numbers other than -1 and -2, trailing characters and empty text are all refused.
	static const char *const bad[] = {"-3", "abc", "12x", ""};
	for (const char *t : bad)
		EXPECT_EQ(store(&dev_attr_unload_heads, d, t), -EINVAL) << t;

	// -2 turns head unloading off for the device, so reading and parking both fail until -1 turns
	// it on again.
	EXPECT_EQ(store(&dev_attr_unload_heads, d, "-2"), 2);
	EXPECT_EQ(dev_attr_unload_heads.show(d, &dev_attr_unload_heads, buf), -EOPNOTSUPP);
	EXPECT_EQ(store(&dev_attr_unload_heads, d, "10"), -EOPNOTSUPP);
	EXPECT_EQ(store(&dev_attr_unload_heads, d, "-1"), 2);
	EXPECT_EQ(dev_attr_unload_heads.show(d, &dev_attr_unload_heads, buf), 2);
	EXPECT_STREQ(buf, "0\n");
	// While EH has the heads unloaded, the time left is shown.
	env.ap->pstate |= ATA_PSTATE_EH_IN_PROGRESS;
	// Bit 0 stands for device 0. Outside of EH the attribute has just shown 0.
	env.ap->link.eh_state.unloaded_mask = 1;
	env.dev(0)->park_until = jiffies + 5000;
	dev_attr_unload_heads.show(d, &dev_attr_unload_heads, buf);
	EXPECT_STREQ(buf, "5000\n");

	env.dev(0)->class_ = ATA_CLASS_ATAPI;
	EXPECT_EQ(store(&dev_attr_unload_heads, d, "10"), -EOPNOTSUPP);
}

TEST(ata_port, sync_attach_gives_up_without_progress)
{
	port_env env;
	make_ata_disk(env.dev(0));
	fake_printk_clear();
	ata_scsi_attach_devices(env.ap, 1);
	// The first scan sets the mark; five more without progress give up.
	EXPECT_EQ(env.add_calls, 6);
	// One sleep goes before each of the five retries and none before the first scan.
	EXPECT_EQ(env.sleeps, 5);
	EXPECT_NE(strstr(fake_printk_log, "synchronous SCSI scan failed without making any progress"), nullptr);
	// Giving up is not final: the scan is handed to the hotplug work, with a delay rounded so that
	// it expires on a whole second, a multiple of 1000 jiffies.
	EXPECT_EQ(env.queued_hotplug, 1);
	EXPECT_EQ((jiffies + env.hotplug_delay) % 1000, 0u);

	// A disabled port adds nothing.
	env.ap->flags |= ATA_PCAP_DISABLED;
	ata_scsi_attach_devices(env.ap, 0);
	EXPECT_EQ(env.add_calls, 6);
}

// --- Error handling ---

static struct ata_qc *failed_qc(port_env &env, unsigned int tag, unsigned int flags)
{
	// The slots lie in the port's zeroed memory, so err_mask starts at 0 and what a test finds
	// there was put in by the analysis or by the test itself.
	struct ata_qc *qc = &env.ap->qc_slots[tag];
	qc->ap = env.ap;
	qc->dev = env.dev(0);
	qc->tag = tag;
	qc->flags = ATA_QCF_ACTIVE | ATA_QCF_FAILED | flags;
	qc->tf.command = ATA_CMD_FPDMA_READ;
	qc->tf.protocol = ATA_PROTO_NCQ;
	qc->result_taskfile.command = ATA_STAT_DRDY | ATA_STAT_ERR;
	return qc;
}

TEST(ata_eh, phy_ready_change_probes_both_devices)
{
	port_env env;
	make_ata_disk(env.dev(0));
	env.serror = ATA_SERR_PHYRDY_CHG;
	ata_eh_analyze_link(&env.ap->link);
	struct ata_eh_state *ehc = &env.ap->link.eh_state;
	// Both slots are probed although only slot 0 held a disk, since after a change of the link
	// either may have a new device.
	EXPECT_EQ(ehc->i.probe_mask, 0x3u);
	EXPECT_TRUE(ehc->i.flags & ATA_EHIF_HOTPLUGGED);
	EXPECT_EQ(ehc->i.action & (ATA_EHACT_RESET | ATA_EHACT_ENABLE_LINK), ATA_EHACT_RESET | ATA_EHACT_ENABLE_LINK);
	EXPECT_TRUE(ehc->i.err_mask & ATA_EMASK_ATA_BUS);
	EXPECT_EQ(ehc->i.serror, ATA_SERR_PHYRDY_CHG);

	// A link whose SError cannot be read is probed and reset too.
	port_env env2;
	// env2 is now cur, so its scr_rc is the one that makes reading SError fail.
	env2.scr_rc = -EIO;
	ata_eh_analyze_link(&env2.ap->link);
	EXPECT_EQ(env2.ap->link.eh_state.i.probe_mask, 0x3u);
	EXPECT_EQ(env2.ap->link.eh_state.i.err_mask, (unsigned int)ATA_EMASK_OTHER);
}

TEST(ata_eh, ncq_log_blames_one_tag)
{
	port_env env;
	make_ata_disk(env.dev(0));
	for (unsigned int tag : {0u, 4u, 5u}) {
		struct ata_qc *qc = failed_qc(env, tag, ATA_QCF_IO);
		qc->result_taskfile.command = ATA_STAT_DRDY; // aborted, not failed
	}
	// 0x31 has bits 0, 4 and 5 set, one for each command in flight.
	env.ap->link.sactive = 0x31;
	env.ap->link.eh_state.i.err_mask = ATA_EMASK_DEV;
	env.internal_cmd = [](struct ata_taskfile *tf, void *buf, unsigned int len) -> unsigned int {
		EXPECT_EQ(tf->command, ATA_CMD_READ_LOG_EXT);
		EXPECT_EQ(tf->lba_low, 0x10);
		u8 *b = (u8 *)buf;
		memset(b, 0, len);
		// The low bits of byte 0 name the failed tag; bytes 2 and 3 are the status and error
		// registers.
		b[0] = 5;
		b[2] = ATA_STAT_DRDY | ATA_STAT_ERR;
		b[3] = ATA_ERR_UNC;
		u8 sum = 0;
		for (unsigned int i = 0; i < len - 1; i++)
			sum += b[i];
		// The last byte brings the sum of the page to 0 modulo 256: 0x05 + 0x41 + 0x40 = 0x86, so
		// it becomes 0x7A.
		b[len - 1] = (u8)-sum;
		return 0;
	};
	env.ap->eh_attempts = 5;
	fake_printk_clear();
	ata_eh_analyze_link(&env.ap->link);
	struct ata_qc *q5 = &env.ap->qc_slots[5];
	EXPECT_EQ(q5->err_mask & (ATA_EMASK_DEV | ATA_EMASK_NCQ | ATA_EMASK_MEDIA),
		  ATA_EMASK_DEV | ATA_EMASK_NCQ | ATA_EMASK_MEDIA);
	// The log names tag 5 alone, so the device error must not spread to the other two.
	EXPECT_EQ(env.ap->qc_slots[0].err_mask, 0u);
	EXPECT_EQ(env.ap->qc_slots[4].err_mask, 0u);
	EXPECT_EQ(strstr(fake_printk_log, "invalid checksum"), nullptr);

	ata_eh_print_report(env.ap);
	EXPECT_NE(strstr(fake_printk_log, "exception Emask"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, " <F>"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "failed command: READ FPDMA QUEUED"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "error: { UNC }"), nullptr);

	// The innocent ones go back for a retry with clean registers.
	env.ap->qc_slots[0].result_taskfile.command = 0x77;
	ata_eh_return_commands(env.ap);
	// The count includes tag 5: it is an I/O command, and those are retried after a media error
	// too.
	EXPECT_EQ(env.retried, 3);
	EXPECT_EQ(env.completed, 0);
	EXPECT_EQ(env.ap->qc_slots[0].result_taskfile.command, 0);
}

TEST(ata_eh, ncq_log_errors)
{
	// Bit 7 in byte 0 says the error was not from a queued command, reported as -2 (ENOENT). Tag 7
	// is not in sactive, which holds only bit 0. A log read that fails gives -5 (EIO).
	static const struct {
		u8 byte0;
		bool fail;
		const char *msg;
	} rows[] = {
		{0x80, false, "failed to read log page 10h (errno=-2)"},
		{7, false, "log page 10h reported inactive tag 7"},
		{0, true, "failed to read log page 10h (errno=-5)"},
	};
	for (auto &r : rows) {
		port_env env;
		make_ata_disk(env.dev(0));
		failed_qc(env, 0, ATA_QCF_IO);
		env.ap->link.sactive = 0x1;
		env.ap->link.eh_state.i.err_mask = ATA_EMASK_DEV;
		env.internal_cmd = [&](struct ata_taskfile *, void *buf, unsigned int len) -> unsigned int {
			memset(buf, 0, len);
			((u8 *)buf)[0] = r.byte0;
			return r.fail ? ATA_EMASK_DEV : 0;
		};
		fake_printk_clear();
		ata_eh_analyze_ncq_error(&env.ap->link);
		EXPECT_NE(strstr(fake_printk_log, r.msg), nullptr) << r.msg << "\n" << fake_printk_log;
		// With no command to blame, the device error must stay on the link or it would be lost.
		EXPECT_TRUE(env.ap->link.eh_state.i.err_mask & ATA_EMASK_DEV);
	}
}

TEST(ata_eh, quiet_passthrough_failure_is_not_reported)
{
	port_env env;
	make_ata_disk(env.dev(0));
	struct ata_qc *qc = failed_qc(env, 3, ATA_QCF_QUIET);
	qc->tf.protocol = ATA_PROTO_NODATA;
	qc->tf.command = ATA_CMD_SMART;
	qc->result_taskfile.feature = ATA_ERR_ABRT;
	ata_eh_analyze_link(&env.ap->link);
	// An exact comparison: a command that is not NCQ gets the device error and no other bit.
	EXPECT_EQ(qc->err_mask, (unsigned int)ATA_EMASK_DEV);
	fake_printk_clear();
	ata_eh_print_report(env.ap);
	// The only failure is marked ATA_QCF_QUIET, so not even the heading of the report is printed.
	EXPECT_EQ(strstr(fake_printk_log, "exception"), nullptr);
	// A plain device error on a non-I/O command is final.
	ata_eh_return_commands(env.ap);
	EXPECT_EQ(env.completed, 1);
}

TEST(ata_eh, atapi_failure_completes_with_requested_sense)
{
	port_env env;
	env.dev(0)->class_ = ATA_CLASS_ATAPI;
	struct scsi_cmd cmd = {};
	u8 sense[96] = {};
	// The sense data fetched by EH is written through this pointer, so the command needs a buffer
	// behind it.
	cmd.sense = sense;
	struct ata_qc *qc = failed_qc(env, 0, 0);
	qc->scsicmd = &cmd;
	qc->tf.protocol = ATAPI_PROTO_PIO;
	qc->tf.command = ATA_CMD_PACKET;
	// The sense key is the upper half of the error register: 0x20 >> 4 = 2. The lower half can
	// hold ATA_ERR_ABRT beside it.
	qc->result_taskfile.feature = 0x20 | ATA_ERR_ABRT; // sense key 2
	env.internal_cmd = [](struct ata_taskfile *tf, void *buf, unsigned int len) -> unsigned int {
		EXPECT_EQ(tf->command, ATA_CMD_PACKET);
		// For a packet command the middle LBA register carries the low byte of the byte count,
		// here the 96 bytes of the sense buffer.
		EXPECT_EQ(tf->lba_mid, 96);
		EXPECT_EQ(len, 96u);
		u8 *b = (u8 *)buf;
		// The buffer arrives with the fixed format code and the key already filled in, so those
		// survive even if the device returns little.
		EXPECT_EQ(b[0], 0x70);
		EXPECT_EQ(b[2], 2);
		b[12] = 0x3A; // medium not present
		return 0;
	};
	ata_eh_analyze_link(&env.ap->link);
	EXPECT_TRUE(qc->flags & ATA_QCF_SENSE_VALID);
	// Once valid sense describes the failure the error mask is cleared, and the command is
	// completed with that sense instead of being retried.
	EXPECT_EQ(qc->err_mask, 0u);
	EXPECT_EQ(sense[12], 0x3A);
	ata_eh_return_commands(env.ap);
	EXPECT_EQ(env.completed, 1);
	EXPECT_EQ(env.retried, 0);
}

TEST(ata_eh, late_completion_is_finished_without_retries)
{
	port_env env;
	struct scsi_cmd cmd = {};
	INIT_LIST_HEAD(&cmd.eh_link);
	cmd.device = &env.sdev[0];
	cmd.retries = 1;
	cmd.allowed_retries = 5;
	// No slot refers to this command, which is how the strategy tells one that completed after its
	// timeout from one still with the device.
	list_add_tail(&cmd.eh_link, &env.shost->failed_commands);
	env.shost->failed_count = 1;
	fake_printk_clear();
	ata_scsi_eh_strategy(env.shost);
	// The retry count is raised from 1 to the limit of 5, so none is left.
	EXPECT_EQ(cmd.retries, 5);
	EXPECT_EQ(env.flushed, 1);
	EXPECT_TRUE(list_empty(&env.shost->failed_commands));
	// No longer counted as failed, or the host would stay in recovery.
	EXPECT_EQ(env.shost->failed_count, 0u);
	// Nothing is outstanding at the device, so the port is not frozen; EH still makes its one
	// pass.
	EXPECT_EQ(env.freezes, 0);
	EXPECT_EQ(env.eh_runs, 1);
	EXPECT_FALSE(env.ap->pstate & ATA_PSTATE_EH_IN_PROGRESS);
}

TEST(ata_eh, timed_out_command_freezes_the_port)
{
	port_env env;
	make_ata_disk(env.dev(0));
	struct scsi_cmd cmd = {};
	INIT_LIST_HEAD(&cmd.eh_link);
	list_add_tail(&cmd.eh_link, &env.shost->failed_commands);
	struct ata_qc *qc = &env.ap->qc_slots[2];
	// Active but not yet failed, with its SCSI command on the failed list: this is what a timeout
	// looks like to the strategy.
	qc->flags = ATA_QCF_ACTIVE;
	qc->scsicmd = &cmd;
	// The checks are made inside the hook because the in-progress flag is set only while EH runs.
	env.eh_run = [&](struct ata_port *) {
		EXPECT_TRUE(qc->flags & ATA_QCF_FAILED);
		EXPECT_TRUE(qc->err_mask & ATA_EMASK_TIMEOUT);
		EXPECT_TRUE(env.ap->pstate & ATA_PSTATE_EH_IN_PROGRESS);
		list_del_init(&cmd.eh_link);
	};
	ata_scsi_eh_strategy(env.shost);
	EXPECT_EQ(env.freezes, 1);
	EXPECT_EQ(env.eh_runs, 1);
}

TEST(ata_eh, gives_up_after_five_passes)
{
	port_env env;
	// Each pass ends with EH pending again, as if a new error had come in, so only the limit on
	// passes ends the loop.
	env.eh_run = [&](struct ata_port *ap) {
		ap->pstate |= ATA_PSTATE_EH_PENDING;
		ap->pstate |= ATA_PSTATE_RECOVERED;
	};
	fake_printk_clear();
	ata_scsi_eh_strategy(env.shost);
	EXPECT_EQ(env.eh_runs, 5);
	// The 1 in "ata1" is the log_id given by the fixture.
	EXPECT_NE(strstr(fake_printk_log, "ata1: EH pending after 5 tries, giving up"), nullptr) << fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, "ata1: EH complete"), nullptr);
	// Giving up must clear the pending flag too, or the state would still ask for another pass.
	EXPECT_FALSE(env.ap->pstate & (ATA_PSTATE_EH_PENDING | ATA_PSTATE_RECOVERED));
}

TEST(ata_eh, unloading_port_is_not_recovered)
{
	port_env env;
	make_ata_disk(env.dev(0));
	failed_qc(env, 1, ATA_QCF_IO)->err_mask = ATA_EMASK_TIMEOUT;
	env.ap->pstate |= ATA_PSTATE_UNLOADING;
	ata_scsi_eh_strategy(env.shost);
	// The driver's handler is skipped; the port is frozen, its disk disabled and the unload marked
	// as done.
	EXPECT_EQ(env.eh_runs, 0);
	EXPECT_TRUE(env.ap->pstate & ATA_PSTATE_UNLOADED);
	EXPECT_TRUE(env.ap->pstate & ATA_PSTATE_FROZEN);
	EXPECT_FALSE(ata_dev_enabled(env.dev(0)));
	// Either way of returning the command will do, but it must be returned exactly once.
	EXPECT_EQ(env.retried + env.completed, 1);
}

// --- Device configuration ---

struct queue_holder {
	struct blkdev_queue *q;
	queue_holder()
	{
		// A zeroed queue with default limits is enough, as configuring a device only fills in
		// fields of it.
		q = (struct blkdev_queue *)calloc(1, sizeof(*q));
		blk_set_default_limits(&q->limits);
	}
	// Frees the queue alone. A drain buffer attached to it is released by ata_scsi_slave_destroy,
	// which has to run first.
	~queue_holder() { free(q); }
};

TEST(ata_port, disk_configuration)
{
	port_env env;
	queue_holder qh;
	env.sdev[0].queue = qh.q;
	make_ata_disk(env.dev(0));
	env.dev(0)->flags |= ATA_DEVF_NCQ;
	env.dev(0)->id[ATA_ID_QUEUE_DEPTH] = 9; // 10 slots
	env.dev(0)->id[ATA_ID_CFSSE] = 0x4000; // no head unloading
	EXPECT_EQ(ata_scsi_slave_config(&env.sdev[0]), 0);
	EXPECT_TRUE(env.sdev[0].rw10 && env.sdev[0].ms10 && env.sdev[0].manage_start_stop);
	EXPECT_EQ(env.sdev[0].device_block_limit, 1u);
	EXPECT_EQ(env.sdev[0].logical_block_size, 512u);
	EXPECT_TRUE(env.dev(0)->flags & ATA_DEVF_NO_UNLOAD);
	EXPECT_EQ(qh.q->limits.max_sectors, 256u);
	// The smaller limit wins: the disk's 10 slots are below the host's can_queue of 31.
	EXPECT_EQ(env.depth_set, 10);
	EXPECT_EQ(qh.q->dma_drain_buffer, nullptr);
}

TEST(ata_port, packet_device_drain_buffer)
{
	port_env env;
	queue_holder qh;
	env.sdev[0].queue = qh.q;
	env.dev(0)->class_ = ATA_CLASS_ATAPI;
	env.dev(0)->max_sectors = 128;
	EXPECT_EQ(ata_scsi_slave_config(&env.sdev[0]), 0);
	EXPECT_FALSE(env.sdev[0].manage_start_stop);
	ASSERT_NE(qh.q->dma_drain_buffer, nullptr);
	EXPECT_EQ(qh.q->dma_drain_size, 16384u);
	// A mask of 3 pads transfers to a multiple of four bytes.
	EXPECT_EQ(qh.q->dma_pad_mask, 3u);

	// Each row after the first changes one thing: draining is needed only for a packet command
	// that reads, has data and is of no known kind. The kind comes from the fixture's
	// __wrap_atapi_cmd_type.
	static const struct {
		int type;
		u32 flags;
		u32 bytes;
		u8 op;
		int want;
	} rows[] = {
		{REQ_TYPE_BLOCK_PC, 0, 512, 0x46, 1}, // a reply the classifier cannot size
		{REQ_TYPE_BLOCK_PC, 0, 512, 0x28, 0}, // a plain read
		{REQ_TYPE_BLOCK_PC, REQ_WRITE, 512, 0x46, 0},
		{REQ_TYPE_BLOCK_PC, 0, 0, 0x46, 0},
		{REQ_TYPE_FS, 0, 512, 0x46, 0},
	};
	for (auto &r : rows) {
		struct request rq = {};
		rq.cmd_type = r.type;
		rq.cmd_flags = r.flags;
		rq.__data_len = r.bytes;
		// The opcode is read through cmd, so it must point at the request's own array before the
		// byte is stored.
		rq.cmd = rq.__cmd;
		rq.cmd[0] = r.op;
		EXPECT_EQ(qh.q->dma_drain_needed(&rq), r.want) << std::hex << (int)r.op;
	}

	// The SCSI side goes first: EH is asked to detach, the buffer freed.
	env.dev(0)->sdev = &env.sdev[0];
	// Takes back what the configuration set up. The link between device and SCSI device is cut at
	// once, while the detaching itself is left to EH, which is why one schedule is recorded.
	ata_scsi_slave_destroy(&env.sdev[0]);
	EXPECT_EQ(env.dev(0)->sdev, nullptr);
	EXPECT_TRUE(env.dev(0)->flags & ATA_DEVF_DETACH);
	EXPECT_EQ(env.schedule_eh, 1);
	// The pointer and size are reset along with the free, so the queue does not go on offering
	// memory that is gone.
	EXPECT_EQ(qh.q->dma_drain_buffer, nullptr);
	EXPECT_EQ(qh.q->dma_drain_size, 0u);
}
