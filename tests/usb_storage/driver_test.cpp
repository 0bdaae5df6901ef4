// The driver's own logic: the activity slot, the root port, the "quirks"
// parameter, the probe stages' choices and refusals, one command through
// the command thread's step with its activity reports, queueing and
// abort, the SCSI device settings, /proc text and "max_sectors".
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "stor_bench.h"
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/blkdev.h>

using namespace stor;

namespace {

// Triples of activity, port and bus in the order they were reported. The fixture's TearDown
// empties the list, and a test that issues several commands has to empty it in between.
std::vector<std::vector<int>> activity;
void record_activity(int a, int port, int bus) { activity.push_back({a, port, bus}); }
void other_activity(int, int, int) {}

// Cut by the log's length rather than at a terminator, so it holds just what was printed since the
// last fake_printk_clear().
std::string printed() { return std::string(fake_printk_log, fake_printk_len); }

} // namespace

// Number 1 is accepted, while 0 and 2 get -EINVAL. A taken slot answers -EBUSY to the same
// function as well as to another one, so a function has to be removed before the next can go in.
TEST(usb_stor_callback, register_and_unregister)
{
	EXPECT_EQ(vesk_usb_callback_register(0, record_activity), -EINVAL);
	EXPECT_EQ(vesk_usb_callback_register(2, record_activity), -EINVAL);
	EXPECT_EQ(vesk_usb_callback_unregister(1), 0); // empty already
	EXPECT_EQ(vesk_usb_callback_register(1, record_activity), 0);
	EXPECT_EQ(vesk_usb_callback_register(1, record_activity), -EBUSY);
	EXPECT_EQ(vesk_usb_callback_register(1, other_activity), -EBUSY);
	EXPECT_EQ(vesk_usb_callback_unregister(0), -EINVAL);
	EXPECT_EQ(vesk_usb_callback_unregister(1), 0);
	EXPECT_EQ(vesk_usb_callback_register(1, other_activity), 0);
	// There is no fixture here to empty the slot, so the test does it itself. A function left
	// behind would make a later registration fail with -EBUSY.
	EXPECT_EQ(vesk_usb_callback_unregister(1), 0);
}

// The root port is the whole decimal number before the first dot, or the whole path if there is no
// dot: "12.1" gives 12, not 1.
TEST(usb_stor_callback, root_port_of_a_path)
{
	EXPECT_EQ(usb_stor_root_port("1"), 1);
	EXPECT_EQ(usb_stor_root_port("1.4.2"), 1);
	EXPECT_EQ(usb_stor_root_port("2.3"), 2);
	EXPECT_EQ(usb_stor_root_port("12.1"), 12);
}

namespace {

struct usb_stor_driver : ::testing::Test {
	// Released by TearDown unless null. A test that frees it early and carries on must set it to
	// null or probe again.
	struct usb_stor_data *us = nullptr;
	// Sets up the simulated device only and leaves the probe to the test, which can change things
	// first. The interrupt endpoint 0x83 is present whatever the protocol, so CBI can be probed as
	// well.
	void up(uint8_t sub = US_SC_SCSI, uint8_t proto = US_PR_BULK, uint16_t vid = 0x1234, uint16_t pid = 0x5678)
	{
		stick_up(sub, proto, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}, {0x83, 3, 8, 1}}, vid, pid);
	}
	void TearDown() override
	{
		// The parameter is a global string, and text left in it would change the flags of the next
		// test's probe.
		usb_stor_quirks[0] = 0;
		if (us)
			stor_free(us);
		activity.clear();
		// Harmless for tests that registered nothing: unregistering an empty slot returns 0.
		vesk_usb_callback_unregister(1);
		stick_down();
	}
};

} // namespace

TEST_F(usb_stor_driver, quirks_parameter)
{
	// In the first row r and S put IGNORE_RESIDUE and SINGLE_LUN in place of FIX_CAPACITY and
	// NOT_LOCKABLE, while BULK32 stays. The S counts like a small s. Ids are compared as hex
	// numbers, not as text: "781" matches 0781, but "54" does not match 5406.
	struct row {
		const char *param;
		unsigned long table; // the id entry's flags
		// The letter i makes the probe itself fail with -ENODEV, so that row has no resulting
		// flags to compare.
		int err;
		u32 want;
	} rows[] = {
		// The eleven lettered flags replaced, the others kept.
		{"0781:5406:rS", US_FL_FIX_CAPACITY | US_FL_NOT_LOCKABLE | US_FL_GO_SLOW | US_FL_BULK32, 0,
		 US_FL_IGNORE_RESIDUE | US_FL_SINGLE_LUN | US_FL_GO_SLOW | US_FL_BULK32},
		{"1234:0001:c,0781:5406:w,0781:5406:s", 0, 0, US_FL_NO_WP_DETECT}, // the first match wins
		{"0781:54:m,0781:5406:xyzm", 0, 0, US_FL_MAX_SECTORS_64}, // unknown letters ignored
		{"781:5406:abchlmorsw", 0, 0,
		 US_FL_SANE_SENSE | US_FL_BAD_SENSE | US_FL_FIX_CAPACITY | US_FL_CAPACITY_HEURISTICS | US_FL_NOT_LOCKABLE |
			 US_FL_MAX_SECTORS_64 | US_FL_CAPACITY_OK | US_FL_IGNORE_RESIDUE | US_FL_SINGLE_LUN |
			 US_FL_NO_WP_DETECT},
		{"0781-5406:r,zz:5406:r,0781:5406:", US_FL_FIX_CAPACITY, 0, 0}, // a match with no letters clears them
		{"", US_FL_FIX_CAPACITY, 0, US_FL_FIX_CAPACITY},
		{"0781:5406:i", 0, -ENODEV, 0},
	};
	for (const row &r : rows) {
		up(US_SC_SCSI, US_PR_BULK, 0x0781, 0x5406);
		strcpy(usb_stor_quirks, r.param);
		fake_printk_clear();
		// The parameter must be in place before this call, because the probe reads it. The row
		// that wants 0 also shows that the added bit 24 does not end up in us->quirks.
		int err = stor_probe(&us, r.table | 1ul << 24);
		EXPECT_EQ(err, r.err) << r.param;
		if (!err) {
			// GO_SLOW is masked out on both sides because it depends on the device's speed, which
			// the next test covers.
			EXPECT_EQ(us->quirks & ~US_FL_GO_SLOW, r.want & ~US_FL_GO_SLOW) << r.param;
			stor_free(us);
			us = nullptr;
		} else {
			EXPECT_NE(printed().find("usb-storage: device ignored"), std::string::npos) << printed();
		}
		// The notice is expected only where the parameter changed the flags of a device that was
		// accepted. Clearing counts as a change: FIX_CAPACITY in the table and 0 wanted still
		// prints it.
		if (r.param[0] && err == 0 && r.want != r.table)
			EXPECT_NE(printed().find("Quirks match for vid 0781 pid 5406"), std::string::npos) << printed();
		usb_stor_quirks[0] = 0;
		stick_down();
	}
}

TEST_F(usb_stor_driver, go_slow_only_at_high_speed)
{
	up();
	// BULK32 goes along as a control, to show that the speed check drops GO_SLOW and nothing else.
	ASSERT_EQ(stor_probe(&us, US_FL_GO_SLOW | US_FL_BULK32), 0);
	EXPECT_EQ(us->quirks, (u32)(US_FL_GO_SLOW | US_FL_BULK32));
	stor_free(us);
	// The same device as if it ran at full speed.
	bench::udev->speed = USB_SPEED_FULL;
	us = nullptr;
	int err = stor_probe(&us, US_FL_GO_SLOW | US_FL_BULK32);
	// Restored before the result is asserted, since a failing ASSERT leaves the test at once and
	// the device would stay at full speed.
	bench::udev->speed = USB_SPEED_HIGH;
	ASSERT_EQ(err, 0);
	EXPECT_EQ(us->quirks, (u32)US_FL_BULK32);
}

TEST_F(usb_stor_driver, transport_and_protocol_choice)
{
	struct row {
		uint8_t sub, proto;
		const char *xport, *proto_name;
		// Over CB and CBI this depends on the command set: 7 for RBC and UFI, 0 for 8020i and
		// QIC-157. Both Bulk rows end at 0.
		int max_lun;
	} rows[] = {
		{US_SC_SCSI, US_PR_BULK, "Bulk", "Transparent SCSI", 0},
		{US_SC_RBC, US_PR_CB, "Control/Bulk", "Reduced Block Commands (RBC)", 7},
		{US_SC_UFI, US_PR_CBI, "Control/Bulk/Interrupt", "Uniform Floppy Interface (UFI)", 7},
		{US_SC_8020, US_PR_CB, "Control/Bulk", "8020i", 0},
		{US_SC_QIC, US_PR_CBI, "Control/Bulk/Interrupt", "QIC-157", 0},
		{US_SC_8070, US_PR_BULK, "Bulk", "8070i", 0},
	};
	for (const row &r : rows) {
		up(r.sub, r.proto);
		ASSERT_EQ(stor_probe(&us), 0) << r.proto_name;
		EXPECT_STREQ(us->xport_name, r.xport);
		EXPECT_STREQ(us->proto_name, r.proto_name);
		EXPECT_EQ(us->max_lun, r.max_lun) << r.proto_name;
		EXPECT_EQ(us->if_number, 0);
		// Checked for CBI alone, the protocol that reads its status from the interrupt endpoint.
		// The 1 is the interval up() gives to 0x83.
		if (r.proto == US_PR_CBI)
			EXPECT_EQ(us->int_interval, 1);
		stor_free(us);
		us = nullptr;
		stick_down();
	}

	// An override of the unusual entry wins over the interface.
	up(US_SC_SCSI, US_PR_BULK);
	// The interface reports SCSI over Bulk and the entry says UFI over CB. The values from the
	// entry must end up in us.
	struct usb_stor_unusual_dev u = {"Maker", "Thing", US_SC_UFI, US_PR_CB, nullptr};
	ASSERT_EQ(stor_probe(&us, 1ul << 24, &u), 0);
	EXPECT_EQ(us->if_subclass, US_SC_UFI);
	EXPECT_EQ(us->if_protocol, US_PR_CB);
}

TEST_F(usb_stor_driver, second_stage_refusals)
{
	// An unknown command set leaves the handler unset.
	up(0x07, US_PR_BULK);
	// Kept apart from us, which TearDown would hand to stor_free(). After a refusal the interface
	// data is already null, and the test does not free x.
	struct usb_stor_data *x = nullptr;
	ASSERT_EQ(usb_stor_probe1(&x, stick_intf(), &usb_stor_id_table[0], &usb_stor_unusual_table[17]), 0);
	// Cleared by hand, so that the refusal does not depend on what the first stage made of
	// subclass 0x07.
	x->proto_cmd = nullptr;
	EXPECT_EQ(usb_stor_probe2(x), -ENXIO);
	EXPECT_EQ(usb_get_intfdata(stick_intf()), nullptr);
	stick_down();

	// No bulk OUT endpoint; CBI without its interrupt endpoint.
	stick_up(US_SC_SCSI, US_PR_BULK, {{0x81, 2, 512, 0}, {0x83, 3, 8, 1}});
	// The first stage still succeeds without the endpoint. Endpoints are looked for in the second
	// stage, which answers -EIO.
	ASSERT_EQ(usb_stor_probe1(&x, stick_intf(), &usb_stor_id_table[17], &usb_stor_unusual_table[17]), 0);
	EXPECT_EQ(usb_stor_probe2(x), -EIO);
	stick_down();
	stick_up(US_SC_UFI, US_PR_CBI);
	ASSERT_EQ(usb_stor_probe1(&x, stick_intf(), &usb_stor_id_table[9], &usb_stor_unusual_table[9]), 0);
	EXPECT_EQ(usb_stor_probe2(x), -EIO);
}

TEST_F(usb_stor_driver, unneeded_override_notice)
{
	// up() makes a device that reports SCSI and Bulk. An entry field is unneeded when it repeats
	// what the device says, and 0xff in a field draws no notice for it. UFI with CB differs in
	// both fields, so that override is justified and stays silent.
	struct row {
		uint8_t sub, proto;
		u32 flags;
		const char *want; // null: no notice
	} rows[] = {
		{US_SC_SCSI, 0xff, 0, "an unneeded SubClass entry"},
		{0xff, US_PR_BULK, 0, "an unneeded Protocol entry"},
		{US_SC_SCSI, US_PR_BULK, 0, "unneeded SubClass and Protocol entries"},
		{US_SC_SCSI, US_PR_BULK, US_FL_NEED_OVERRIDE, nullptr},
		{US_SC_UFI, US_PR_CB, 0, nullptr},
	};
	for (const row &r : rows) {
		up();
		struct usb_stor_unusual_dev u = {"Maker", "Thing", r.sub, r.proto, nullptr};
		struct usb_id_entry id = {};
		id.match_flags = 0x000f;
		id.idVendor = 0x1234;
		id.idProduct = 0x5678;
		// The flags travel inside the id entry here, which is why the flags argument of
		// stor_probe() is 0.
		id.driver_info = r.flags;
		fake_printk_clear();
		ASSERT_EQ(stor_probe(&us, 0, &u, &id), 0);
		std::string log = printed();
		if (r.want) {
			// S and P show the interface's own values, 06 and 50, even in the rows where the entry
			// holds 0xff.
			EXPECT_NE(log.find("usb-storage: This device (1234,5678,0100 S 06 P 50) has "), std::string::npos) << log;
			EXPECT_NE(log.find(r.want), std::string::npos) << log;
		} else {
			EXPECT_EQ(log.find("This device"), std::string::npos) << log;
		}
		stor_free(us);
		us = nullptr;
		stick_down();
	}
}

namespace {

int done_count;
void count_done(struct scsi_cmd *) { done_count++; }

// The host lock is taken through the host record's pointer.
void issue(struct usb_stor_data *us, cmd_box &b) NO_THREAD_SAFETY_ANALYSIS
{
	// Queueing needs the host lock, but the thread's step is called after it is released. The step
	// runs right here instead of in the command thread, so the result is ready when issue()
	// returns. The 2 and 7 are the port and bus that come back in each activity report.
	struct scsi_host *host = us_to_host(us);
	u32 flags;
	spin_lock_irqsave(host->host_lock, flags);
	ASSERT_EQ(queuecommand(&b.cmd, count_done), 0);
	spin_unlock_irqrestore(host->host_lock, flags);
	EXPECT_TRUE(usb_stor_handle_command(us, 2, 7));
}

int good_xport(struct scsi_cmd *, struct usb_stor_data *) { return USB_STOR_TRANSPORT_GOOD; }

} // namespace

TEST_F(usb_stor_driver, one_command_and_its_activity)
{
	up();
	ASSERT_EQ(stor_probe(&us), 0);
	// Has to follow the probe, which chooses a transport of its own.
	us->xport = good_xport;
	ASSERT_EQ(vesk_usb_callback_register(1, record_activity), 0);
	done_count = 0;

	cmd_box tur(us, {0x00, 0, 0, 0, 0, 0}, 0);
	issue(us, tur);
	EXPECT_EQ(tur.cmd.result, SAM_STAT_GOOD);
	// Activity 1 is reported before the transport runs and 0 once the command is finished.
	EXPECT_EQ(activity, (std::vector<std::vector<int>>{{1, 2, 7}, {0, 2, 7}}));
	EXPECT_EQ(done_count, 1);
	// The slot must be empty again, or the next queuecommand() would be refused as busy.
	EXPECT_EQ(us->srb, nullptr);

	// Refused before the device: only activity 0.
	struct row {
		unsigned lun, id;
		enum scsi_data_direction dir;
		// The host code sits in bits 16 and up of the result, hence the shifts. LUN 3 is above the
		// max_lun of 0 that this Bulk device has, and target 1 is refused where 0 is accepted.
		int result;
	} rows[] = {
		{3, 0, DIR_NONE, HOST_BAD_TARGET << 16},
		{0, 1, DIR_NONE, HOST_BAD_TARGET << 16},
		{0, 0, DIR_BIDIRECTIONAL, HOST_ERROR << 16},
	};
	for (const row &r : rows) {
		activity.clear();
		cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0, DIR_NONE, r.lun, r.id);
		// Set after the box is built with DIR_NONE, so the direction is the only thing wrong with
		// this command.
		b.cmd.direction = r.dir;
		issue(us, b);
		EXPECT_EQ(b.cmd.result, r.result) << r.lun << " " << r.id;
		EXPECT_EQ(activity, (std::vector<std::vector<int>>{{0, 2, 7}}));
	}

	// INQUIRY answered locally.
	activity.clear();
	us->quirks |= US_FL_FIX_INQUIRY;
	struct usb_stor_unusual_dev u = {"Buffalo", "DUB-P40G HDD", 0xff, 0xff, nullptr};
	us->unusual = &u;
	us->udev->descriptor.bcdDevice = cpu_to_le16(0x0113);
	cmd_box inq(us, {0x12, 0, 0, 0, 36, 0}, 36);
	issue(us, inq);
	EXPECT_EQ(inq.cmd.result, SAM_STAT_GOOD);
	EXPECT_EQ(activity, (std::vector<std::vector<int>>{{0, 2, 7}}));
	// The last byte is the additional length: 0x1f is 31, and with the 5 bytes up to and including
	// it that makes the 36 asked for.
	const u8 head[5] = {0, 0x80, 2, 2, 0x1f};
	EXPECT_EQ(memcmp(inq.data, head, 5), 0);
	// From byte 8 come 8 bytes of vendor, 16 of product and 4 of revision, 28 in all. Short names
	// are padded with spaces, and the revision is bcdDevice 0x0113 written as hex digits.
	EXPECT_EQ(std::string((char *)inq.data + 8, 28), "Buffalo DUB-P40G HDD    0113");
	// The entry u is local to this test, while us lives on until TearDown, so the pointer must not
	// be left on it.
	us->unusual = &usb_stor_unusual_table[17];

	// A timed-out command: activity 1, no completion here, abort_done told.
	activity.clear();
	done_count = 0;
	cmd_box t(us, {0x00, 0, 0, 0, 0, 0}, 0);
	// Makes the port reset refuse at once, so that recovery goes to the class reset stubbed on the
	// next line.
	us->udev->quirks |= USB_QUIRK_CHANGES_ON_RESET;
	us->xport_reset = [](struct usb_stor_data *) { return 0; };
	// Sets the timeout flag while the command is running, as an abort would. The flag outweighs
	// the transport's own answer: the result is HOST_ABORT, not HOST_ERROR.
	us->xport = [](struct scsi_cmd *, struct usb_stor_data *u) {
		set_bit(US_RUN_TIMED_OUT, &u->run_flags);
		return USB_STOR_TRANSPORT_ERROR;
	};
	issue(us, t);
	us->udev->quirks &= ~USB_QUIRK_CHANGES_ON_RESET;
	EXPECT_EQ(t.cmd.result, HOST_ABORT << 16);
	EXPECT_EQ(activity, (std::vector<std::vector<int>>{{1, 2, 7}}));
	EXPECT_EQ(done_count, 0);
	// Takes the completion without blocking, so a missing signal fails the test instead of hanging
	// it.
	EXPECT_TRUE(try_wait_for_completion(&us->abort_done));
	EXPECT_FALSE(test_bit(US_RUN_TIMED_OUT, &us->run_flags));

	// No command pending: the thread's signal to stop.
	EXPECT_FALSE(usb_stor_handle_command(us, 2, 7));
}

// The host lock is taken through the host record's pointer.
TEST_F(usb_stor_driver, queueing_and_abort_refusals) NO_THREAD_SAFETY_ANALYSIS
{
	up();
	ASSERT_EQ(stor_probe(&us), 0);
	struct scsi_host *host = us_to_host(us);
	cmd_box a(us, {0x00, 0, 0, 0, 0, 0}, 0), b(us, {0x00, 0, 0, 0, 0, 0}, 0);
	done_count = 0;
	fake_printk_clear();
	u32 flags;
	spin_lock_irqsave(host->host_lock, flags);
	EXPECT_EQ(queuecommand(&a.cmd, count_done), 0);
	// No thread step runs between the two calls, so the first command still holds us->srb and the
	// second is turned away.
	EXPECT_EQ(queuecommand(&b.cmd, count_done), QUEUE_HOST_BUSY);
	spin_unlock_irqrestore(host->host_lock, flags);
	EXPECT_NE(printed().find("usb-storage: Error in queuecommand: us->srb = "), std::string::npos) << printed();
	// Only the pending command can be aborted; b was never accepted.
	EXPECT_EQ(usb_stor_abort_handler(&b.cmd), DISP_FAILED);
	// Withdraws the first command by hand. With the slot still taken, the next call would not show
	// what disconnecting alone does.
	us->srb = nullptr;

	set_bit(US_RUN_DISCONNECTING, &us->run_flags);
	spin_lock_irqsave(host->host_lock, flags);
	// Returns 0 although the device is going away: the command counts as accepted and is completed
	// on the spot with HOST_NO_CONNECT, without ever entering us->srb.
	EXPECT_EQ(queuecommand(&b.cmd, count_done), 0);
	spin_unlock_irqrestore(host->host_lock, flags);
	EXPECT_EQ(b.cmd.result, HOST_NO_CONNECT << 16);
	EXPECT_EQ(done_count, 1);
	EXPECT_EQ(us->srb, nullptr);
}

TEST_F(usb_stor_driver, proc_text)
{
	up();
	ASSERT_EQ(stor_probe(&us, US_FL_SINGLE_LUN | US_FL_IGNORE_RESIDUE), 0);
	char buf[1024];
	char *start = nullptr;
	int n = usb_stor_proc_info(us_to_host(us), buf, &start, 0, sizeof(buf), 0);
	ASSERT_GT(n, 0);
	// The host number depends on how many hosts came before, so it is read from the host and not
	// written out.
	std::string want = "   Host scsi" + std::to_string(us_to_host(us)->host_number) +
			   ": usb-storage\n"
			   "       Vendor: Unknown\n"
			   "      Product: Unknown\n"
			   "Serial Number: None\n"
			   "     Protocol: Transparent SCSI\n"
			   "    Transport: Bulk\n"
			   "       Quirks: SINGLE_LUN IGNORE_RESIDUE\n";
	// The text is read from start, which the call sets, and n counts from there.
	EXPECT_EQ(std::string(start, (size_t)n), want);

	// The window: from the offset, at most the length, 0 past the end.
	n = usb_stor_proc_info(us_to_host(us), buf, &start, 10, sizeof(buf), 0);
	EXPECT_EQ(std::string(start, (size_t)n), want.substr(10));
	n = usb_stor_proc_info(us_to_host(us), buf, &start, 0, 20, 0);
	EXPECT_EQ(n, 20);
	EXPECT_EQ(usb_stor_proc_info(us_to_host(us), buf, &start, (long)want.size(), sizeof(buf), 0), 0);
	// A last argument of 1 means writing: the full length is reported as consumed.
	EXPECT_EQ(usb_stor_proc_info(us_to_host(us), buf, &start, 0, 77, 1), 77);
}

TEST_F(usb_stor_driver, device_settings)
{
	// Bulk disks get ls_hacks unless CAPACITY_OK is set, and vendor 0x0421 gets
	// CAPACITY_HEURISTICS under the same condition. Levels above 3 are lowered to 3, but level 6
	// first turns on SANE_SENSE, which level 5 does not. The CB rows keep max_lun 7 only at level
	// 2.
	struct row {
		uint16_t vid;
		uint8_t proto;
		u32 flags;
		uint8_t type, level;
		u32 want_flags; // added by the settings
		uint8_t want_level;
		int ls_hacks, max_lun;
	} rows[] = {
		{0x0421, US_PR_BULK, 0, TYPE_DISK, 3, US_FL_CAPACITY_HEURISTICS, 3, 1, 0},
		{0x0421, US_PR_BULK, US_FL_CAPACITY_OK, TYPE_DISK, 3, 0, 3, 0, 0},
		{0x1234, US_PR_BULK, 0, TYPE_DISK, 6, US_FL_SANE_SENSE, 3, 1, 0}, // SPC-3
		{0x1234, US_PR_BULK, 0, TYPE_DISK, 5, 0, 3, 1, 0},
		{0x1234, US_PR_CB, 0, TYPE_DISK, 0, 0, 0, 0, 0}, // CB at level 0: one LUN
		{0x1234, US_PR_CB, 0, TYPE_DISK, 2, 0, 2, 0, 7},
		{0x1234, US_PR_CB, 0, TYPE_ROM, 0, 0, 0, 0, 0},
	};
	for (const row &r : rows) {
		up(US_SC_SCSI, r.proto, r.vid);
		ASSERT_EQ(stor_probe(&us, r.flags), 0);
		// Taken after the probe, so that masking with it leaves just the flags that the settings
		// added.
		u32 before = us->quirks;
		cmd_box b(us, {}, 0);
		struct scsi_target target = {};
		b.dev.target = &target;
		// The box is given a zeroed queue for the settings to work on. The test owns it and frees
		// it at the end of each round.
		b.dev.queue = (struct blkdev_queue *)kzalloc(sizeof(struct blkdev_queue), GFP_KERNEL);
		b.dev.type = r.type;
		b.dev.scsi_level = r.level;
		// Preset to 1 to show that the settings leave it alone without NOT_LOCKABLE.
		b.dev.lockable = 1;
		ASSERT_EQ(usb_stor_slave_alloc(&b.dev), 0);
		EXPECT_EQ(b.dev.inquiry_length, 36);
		EXPECT_EQ(usb_stor_slave_configure(&b.dev), 0);
		EXPECT_EQ(us->quirks & ~before, r.want_flags) << r.vid << " level " << (int)r.level;
		EXPECT_EQ(b.dev.scsi_level, r.want_level);
		EXPECT_EQ(us->ls_hacks, r.ls_hacks) << r.vid << " level " << (int)r.level;
		EXPECT_EQ(us->max_lun, r.max_lun) << (int)r.proto << " level " << (int)r.level;
		EXPECT_EQ(b.dev.lockable, 1);
		EXPECT_EQ(b.dev.ms10, r.type == TYPE_DISK ? 0 : 1); // transparent SCSI disks keep MODE SENSE(6)
		if (r.type == TYPE_DISK) {
			// Follows the flags as they are after the settings ran, so the first row gets 1
			// although it was probed with no flags.
			EXPECT_EQ(b.dev.capacity_maybe_odd, (us->quirks & US_FL_CAPACITY_HEURISTICS) ? 1 : 0);
			EXPECT_EQ(b.dev.retry_hw_errors, 1);
			EXPECT_EQ(b.dev.skip_page_08, 1);
		}
		kfree(b.dev.queue);
		stor_free(us);
		us = nullptr;
		stick_down();
	}
}

TEST_F(usb_stor_driver, transfer_limits_and_max_sectors)
{
	up();
	ASSERT_EQ(stor_probe(&us, US_FL_MAX_SECTORS_64 | US_FL_NOT_LOCKABLE), 0);
	cmd_box b(us, {}, 0);
	struct scsi_target target = {};
	b.dev.target = &target;
	b.dev.queue = (struct blkdev_queue *)kzalloc(sizeof(struct blkdev_queue), GFP_KERNEL);
	b.dev.lockable = 1;
	// Starts above 64, so that the lowering by MAX_SECTORS_64 can be seen.
	blk_queue_max_sectors(b.dev.queue, 240);
	ASSERT_EQ(usb_stor_slave_configure(&b.dev), 0);
	EXPECT_EQ(queue_max_sectors(b.dev.queue), 64u);
	EXPECT_EQ(b.dev.lockable, 0);

	struct device_attribute *attr = usb_stor_host_template.device_attributes[0];
	// Stops the test if the attribute list is reordered, before another attribute is read or
	// written by mistake.
	ASSERT_STREQ(attr->attr.name, "max_sectors");
	char text[32];
	EXPECT_EQ(attr->show(&b.dev.bus_device, attr, text), 3);
	EXPECT_STREQ(text, "64\n");
	EXPECT_EQ(attr->store(&b.dev.bus_device, attr, "2000", 4), -EINVAL);
	EXPECT_EQ(attr->store(&b.dev.bus_device, attr, "x", 1), -EINVAL);
	// The trailing newline is accepted and counted, so the whole write is consumed. The new value
	// may exceed the 64 set by the quirk.
	EXPECT_EQ(attr->store(&b.dev.bus_device, attr, "128\n", 4), 4);
	EXPECT_EQ(queue_max_sectors(b.dev.queue), 128u);
	kfree(b.dev.queue);
}

TEST_F(usb_stor_driver, reply_copy_walks_the_list)
{
	up();
	ASSERT_EQ(stor_probe(&us), 0);
	// Two pieces of 10 and 30 bytes; a 36-byte reply spans both.
	cmd_box b(us, {0x12, 0, 0, 0, 40, 0}, 40);
	sg_init_table(b.sg, 2);
	// The first piece is 10 bytes at offset 100 of the first page, the second 30 bytes at the
	// start of the next page. The gap between them shows any write that runs past a piece.
	sg_set_page(&b.sg[0], virt_to_page(b.data), 10, 100);
	sg_set_page(&b.sg[1], virt_to_page(b.data + 4096), 30, 0);
	b.cmd.data.sg_table.nents = b.cmd.data.sg_table.orig_nents = 2;
	u8 reply[36];
	// The values run from 1 to 36 and are never 0, so a zero in the buffer marks a byte that was
	// not written.
	for (int i = 0; i < 36; i++)
		reply[i] = (u8)(i + 1);
	usb_stor_set_xfer_buf(reply, sizeof(reply), &b.cmd);
	EXPECT_EQ(b.data[100], 1);
	EXPECT_EQ(b.data[109], 10);
	EXPECT_EQ(b.data[110], 0); // past the first piece
	EXPECT_EQ(b.data[4096], 11);
	// 10 bytes went into the first piece, so the other 26 fill places 0 to 25 here.
	EXPECT_EQ(b.data[4096 + 25], 36);
	EXPECT_EQ(b.data[4096 + 26], 0);
	// The list has room for 40 bytes and the reply filled 36.
	EXPECT_EQ(b.cmd.data.residual, 4);

	// A position kept between calls: the next bytes go on from there, and
	// nothing is written once the list is used up.
	struct sg_entry *pos = nullptr;
	// A null pos starts at the head of the list. After that, pos and off together carry the place
	// reached from one call to the next.
	unsigned off = 0;
	u8 first[8] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
	EXPECT_EQ(usb_stor_access_xfer_buf(first, 8, &b.cmd, &pos, &off, TO_XFER_BUF), 8u);
	EXPECT_EQ(pos, &b.sg[0]);
	EXPECT_EQ(off, 8u);
	u8 more[40];
	memset(more, 0xb0, sizeof(more));
	// 40 bytes are offered, but only 2 are left in the first piece and 30 in the second, so 32 are
	// taken.
	EXPECT_EQ(usb_stor_access_xfer_buf(more, 40, &b.cmd, &pos, &off, TO_XFER_BUF), 32u);
	EXPECT_EQ(b.data[107], 0xa8);
	EXPECT_EQ(b.data[108], 0xb0);
	EXPECT_EQ(b.data[4096 + 29], 0xb0);
	EXPECT_EQ(b.data[4096 + 30], 0);
	EXPECT_EQ(usb_stor_access_xfer_buf(more, 40, &b.cmd, &pos, &off, TO_XFER_BUF), 0u);

	// And back out of the command.
	u8 back[40] = {};
	// A null pos starts over: all 40 bytes come back, beginning with the first one written.
	pos = nullptr;
	EXPECT_EQ(usb_stor_access_xfer_buf(back, 40, &b.cmd, &pos, &off, FROM_XFER_BUF), 40u);
	EXPECT_EQ(back[0], 0xa1);
	EXPECT_EQ(back[39], 0xb0);
}
