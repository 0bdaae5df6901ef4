// Control requests: the identity requests with good and bad user pointers,
// the probe text, the parent name, door lock and start/stop through the
// internal command, the deprecated warning and the reset request's checks.
#include "sync_env.h"
#include <cstring>
#include <string>
#include "cred_scope.h"
#include "fake_printk.h"
#include <asm/host-user.h>
#include <orvane/uaccess.h>

namespace {

// Two adjacent user pages back each test. `user` is the kernel's view of the memory that uptr(0)
// names, so a test fills and inspects buffers through `user` and hands uptr() to the request.
struct Ioctl : ::testing::Test {
	sync_env e;
	u8 *user = nullptr;
	void SetUp() override
	{
		e.setup();
		user = (u8 *)host_user_map(2 * HOST_USER_PAGE);
		fake_printk_clear();
	}
	void TearDown() override
	{
		host_user_unmap();
		e.teardown();
	}
	void __user *uptr(unsigned off) { return (void __user *)(HOST_USER_BASE + off); }
	// A user address whose page faults.
	void __user *bad() { return (void __user *)(HOST_USER_BASE + HOST_USER_PAGE); }
	// bad() faults only after this call. The first page keeps working, so tests run their
	// good-pointer cases first and can then place a buffer across the boundary.
	void make_bad() { host_user_set_fault(HOST_USER_BASE + HOST_USER_PAGE, HOST_USER_PAGE, 1); }
};

TEST_F(Ioctl, identity_requests)
{
	EXPECT_EQ(scsi_ioctl(nullptr, SCSI_REQ_GET_IDLUN, uptr(0)), -ENXIO);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_IDLUN, uptr(0)), 0);
	u32 w[2];
	memcpy(w, user, 8);
	// Packs id, lun, channel and host number from setup(), one byte each from the lowest: 2, 5, 1
	// and 3 give 0x03010502.
	EXPECT_EQ(w[0], 2u | 5u << 8 | 1u << 16 | 3u << 24);
	EXPECT_EQ(w[1], 0x1234u);

	// Each number is cut to its 8 bits.
	e.dev->lun = 0x1ff;
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_IDLUN, uptr(0)), 0);
	memcpy(w, user, 8);
	EXPECT_EQ((w[0] >> 8) & 0xff, 0xffu);

	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_BUS_NUMBER, uptr(16)), 0);
	u32 nr;
	memcpy(&nr, user + 16, 4);
	EXPECT_EQ(nr, 3u);

	make_bad();
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_IDLUN, bad()), -EFAULT);
	// The reply is 8 bytes and starts 4 before the boundary, so its first word fits and its second
	// lands on the faulting page.
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_IDLUN, uptr(HOST_USER_PAGE - 4)), -EFAULT)
		<< "a reply that runs into the faulting page";
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_BUS_NUMBER, bad()), -EFAULT);
}

static const char *twenty_info(struct scsi_host *) { return "twenty characters!!!"; }

TEST_F(Ioctl, probe_host_copies_what_fits)
{
	e.methods.info = twenty_info;
	struct {
		u32 len;
		unsigned copied;
	} cases[] = {{100, 21}, {21, 21}, {20, 20}, {10, 10}, {0, 0}};
	for (auto c : cases) {
		// The text overwrites the length word it was asked with, so each round refills the buffer
		// and writes the length again. The 0xaa filler shows any byte written past the expected
		// end.
		memset(user, 0xaa, 128);
		memcpy(user, &c.len, 4);
		EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_PROBE_HOST, uptr(0)), 1) << c.len;
		for (unsigned i = 0; i < 128; i++) {
			u8 want = i < c.copied ? (i < 20 ? (u8)"twenty characters!!!"[i] : 0) : 0xaa;
			// Matters only for length 0: bytes 0 to 3 then still hold the zero length, not the
			// filler.
			if (i < 4 && c.copied <= i)
				continue; // the length word itself
			ASSERT_EQ(user[i], want) << "len " << c.len << " byte " << i;
		}
	}
	// Without a description the driver's name serves.
	e.methods.info = nullptr;
	u32 len = 64;
	memcpy(user, &len, 4);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_PROBE_HOST, uptr(0)), 1);
	EXPECT_STREQ((char *)user, "synctest");

	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_PROBE_HOST, nullptr), 1);
	make_bad();
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_PROBE_HOST, bad()), -EFAULT);
	// Unlike the case before, the length itself is readable here, in the last 4 bytes of the good
	// page. The text then needs 9 bytes and runs into the faulting page, so it is the copy out
	// that fails.
	len = 64;
	memcpy(user + HOST_USER_PAGE - 4, &len, 4);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_PROBE_HOST, uptr(HOST_USER_PAGE - 4)), -EFAULT);
}

TEST_F(Ioctl, get_pci_copies_twenty_bytes_unterminated)
{
	// setup() zeroes the host, so it has no parent yet and there is no name to give.
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_PCI, uptr(0)), -ENXIO);
	struct device parent {};
	parent.init_name = "0000:00:01.0-long-name-x";
	e.host->bus_device.parent = &parent;
	memset(user, 0xaa, 64);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_PCI, uptr(0)), 0);
	EXPECT_EQ(memcmp(user, "0000:00:01.0-long-na", 20), 0);
	EXPECT_EQ(user[20], 0xaa) << "no terminator";
	make_bad();
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_PCI, bad()), -EFAULT);
	// The parent is a local variable, so the host must drop its pointer before the test returns.
	e.host->bus_device.parent = nullptr;
}

TEST_F(Ioctl, door_lock_and_start_stop)
{
	// Not removable: nothing is sent.
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_DOOR_LOCK, nullptr), 0);
	EXPECT_TRUE(e.sent.empty());

	e.dev->removable = 1;
	e.dev->lockable = 1;
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_DOOR_LOCK, nullptr), 0);
	ASSERT_EQ(e.sent.size(), 1u);
	// Byte 4 carries the choice: 1 locks, 0 unlocks. With the script empty, the default fallback
	// reply reports success and `locked` follows the command.
	EXPECT_EQ(e.sent[0].cdb, (std::vector<u8>{0x1e, 0, 0, 0, 1, 0}));
	EXPECT_TRUE(e.dev->locked);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_DOOR_UNLOCK, nullptr), 0);
	EXPECT_EQ(e.sent[1].cdb[4], 0);
	EXPECT_FALSE(e.dev->locked);

	// A drive that refuses the lock is not asked again.
	e.script.push_back(check(ILLEGAL_REQUEST, 0x20));
	EXPECT_NE(scsi_ioctl(e.dev, SCSI_REQ_DOOR_LOCK, nullptr), 0);
	EXPECT_FALSE(e.dev->lockable);
	EXPECT_FALSE(e.dev->locked);

	// A medium change while starting is accepted and noted.
	e.script.push_back(check(UNIT_ATTENTION, 0x28));
	// The scripted reply is a CHECK CONDITION, yet the request returns 0. `removable` is still 1
	// from the lock cases, and is cleared before the stop below.
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_START_UNIT, nullptr), 0);
	EXPECT_EQ(e.sent.back().cdb, (std::vector<u8>{0x1b, 0, 0, 0, 1, 0}));
	EXPECT_TRUE(e.dev->media_changed);
	EXPECT_NE(strstr(fake_printk_log, "deprecated SCSI ioctl"), nullptr);

	// Other sense is reported with the device's name.
	fake_printk_clear();
	e.dev->removable = 0;
	e.script.push_back(check(NOT_READY, 0x04, 0x02));
	EXPECT_NE(scsi_ioctl(e.dev, SCSI_REQ_STOP_UNIT, nullptr), 0);
	EXPECT_EQ(e.sent.back().cdb[4], 0);
	// The result word printed in hex: DRV_SENSE, 8, in the top byte and CHECK CONDITION, 2, in the
	// lowest give 0x08000002, shown without its leading zero.
	EXPECT_NE(strstr(fake_printk_log, "ioctl_internal_command return code = 8000002"), nullptr)
		<< fake_printk_log;

	e.script.push_back(sync_reply{});
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_TEST_UNIT_READY, nullptr), 0);
	EXPECT_EQ(e.sent.back().cdb, std::vector<u8>(6, 0));
}

static int host_ioctl_calls;
// The comma counts every call before the answer is chosen, so refused requests are counted too.
static int host_ioctl(struct scsi_device *, int cmd, void __user *) { return host_ioctl_calls++, cmd == 0x4 ? 7 : -ENOTTY; }

TEST_F(Ioctl, unknown_requests_go_to_the_host_driver)
{
	EXPECT_EQ(scsi_ioctl(e.dev, 0x4, nullptr), -EINVAL);
	e.methods.ioctl = host_ioctl;
	EXPECT_EQ(scsi_ioctl(e.dev, 0x4, nullptr), 7);
	EXPECT_EQ(scsi_ioctl(e.dev, 0x5399, nullptr), -ENOTTY);
	// The first request came before the method was set, so only the later two reached the driver.
	EXPECT_EQ(host_ioctl_calls, 2);
}

TEST_F(Ioctl, send_command_needs_both_capabilities)
{
	cred_scope none(false);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_SEND_COMMAND, uptr(0)), -EACCES);
	EXPECT_TRUE(e.sent.empty());
}

TEST_F(Ioctl, send_command_runs_the_given_command)
{
	cred_scope all(true);
	// in 0, out 8, INQUIRY of 8 bytes.
	u32 hdr[2] = {0, 8};
	memcpy(user, hdr, 8);
	u8 cdb[6] = {0x12, 0, 0, 0, 8, 0};
	memcpy(user + 8, cdb, 6);
	sync_reply r;
	r.data = {0, 0, 5, 2, 31, 0, 0, 0};
	e.script.push_back(r);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_SEND_COMMAND, uptr(0)), 0);
	ASSERT_EQ(e.sent.size(), 1u);
	EXPECT_EQ(e.sent[0].cdb, std::vector<u8>(cdb, cdb + 6));
	// The command began at byte 8 behind the two length words. Its byte 4 was 8; the reply's byte
	// 4 is 31, so user byte 12 shows which of them is there.
	EXPECT_EQ(user[8 + 4], 31) << "the data replaces the command bytes";

	// A failed command returns its sense in the same place.
	e.script.push_back(check(ILLEGAL_REQUEST, 0x24));
	// The previous reply overwrote the command, so the request is built anew.
	memcpy(user, hdr, 8);
	memcpy(user + 8, cdb, 6);
	EXPECT_NE(scsi_ioctl(e.dev, SCSI_REQ_SEND_COMMAND, uptr(0)), 0);
	// sync_env::answer() puts the format code 0x70 in sense byte 0 and the key in byte 2, which
	// arrive at user bytes 8 and 10.
	EXPECT_EQ(user[8] & 0x70, 0x70);
	EXPECT_EQ(user[8 + 2], ILLEGAL_REQUEST);

	make_bad();
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_SEND_COMMAND, bad()), -EFAULT);
}

TEST_F(Ioctl, reset_request_checks_value_before_capability)
{
	int *v = (int *)user;
	{
		// Without capabilities, 5 still gives -EINVAL and 0 still succeeds; only the valid reset
		// value 1 gets as far as -EACCES. The inner block ends this scope before the remaining
		// checks.
		cred_scope none(false);
		*v = 5;
		EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SGREQ_SCSI_RESET, uptr(0), 0), -EINVAL);
		*v = 0;
		EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SGREQ_SCSI_RESET, uptr(0), 0), 0);
		*v = 1;
		EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SGREQ_SCSI_RESET, uptr(0), 0), -EACCES);
	}
	// scsi_ioctl() answers this same request with 0; this entry point does not handle it and says
	// -ENODEV.
	EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SCSI_REQ_GET_IDLUN, uptr(0), 0), -ENODEV);
	make_bad();
	EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SGREQ_SCSI_RESET, bad(), 0), -EFAULT);

	// A host in recovery: refused at once when the caller will not wait.
	e.host->task_mgmt_active = 1;
	*v = 0;
	// Value 0 succeeded above, so the refusal comes from the recovery state and not from the
	// value.
	EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SGREQ_SCSI_RESET, uptr(0), 1), -ENODEV);
	// Cleared first so that the next -ENODEV can only come from the offline state.
	e.host->task_mgmt_active = 0;
	e.dev->state = SDS_OFFLINE;
	EXPECT_EQ(scsi_nonblockable_ioctl(e.dev, SGREQ_SCSI_RESET, uptr(0), 0), -ENODEV);
	EXPECT_EQ(scsi_ioctl(e.dev, SCSI_REQ_GET_IDLUN, uptr(0)), -ENODEV);
}

} // namespace
