// Loop devices: the transfer functions and their table, the status records
// in both forms, and the size and device-number arithmetic.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "fake_module.h"
#include "fake_mm.h"
#include "fake_pages.h"
#include <orvane/loop.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/module.h>
#include <orvane/mm.h>

namespace {

// Two pages for the transfer functions to copy between: raw stands for the file side and loop for
// the bio side.
struct page_pair {
	// Members are initialised in the order they are declared, so the page fake is set up before
	// the two allocations below. The comma expression exists to run that call; moving this member
	// down would break it.
	bool ready = (fake_pages_setup(), true);
	struct page *raw = alloc_page(GFP_KERNEL);
	struct page *loop = alloc_page(GFP_KERNEL);
	u8 *raw_bytes() { return (u8 *)page_address(raw); }
	u8 *loop_bytes() { return (u8 *)page_address(loop); }
	~page_pair()
	{
		__free_page(raw);
		__free_page(loop);
	}
};

// Records hold self-linked lists: made in place, never copied.
struct test_unit : loop_unit {
	// The base starts zeroed, then takes the key without its terminator. An empty string gives
	// key_length 0, the case of a unit that has no key.
	explicit test_unit(const char *key) : loop_unit{}
	{
		key_length = (int)strlen(key);
		memcpy(key_bytes, key, strlen(key));
		mutex_init(&lo_ctl_mutex, "lo_ctl_mutex");
		INIT_LIST_HEAD(&list_link);
	}
};

TEST(loop_transfer, plain_copy_moves_bytes_in_the_command_direction)
{
	page_pair p;
	test_unit lo("");
	for (int i = 0; i < 4096; i++)
		p.raw_bytes()[i] = (u8)i;
	memset(p.loop_bytes(), 0xee, 4096);
	// Copies raw bytes 100 to 1099 to loop bytes 200 to 1199. Bytes 199 and 1200 must keep the
	// 0xee filler, which catches a copy that is one byte off at either end.
	ASSERT_EQ(loop_copy_plain(&lo, LOOP_XFER_READ, p.raw, 100, p.loop, 200, 1000, 0), 0);
	EXPECT_EQ(memcmp(p.loop_bytes() + 200, p.raw_bytes() + 100, 1000), 0);
	EXPECT_EQ(p.loop_bytes()[199], 0xee);
	EXPECT_EQ(p.loop_bytes()[1200], 0xee);

	memset(p.loop_bytes(), 0x5a, 4096);
	// The arguments keep their places and the command alone turns the copy round: now the loop
	// page is the source.
	ASSERT_EQ(loop_copy_plain(&lo, LOOP_XFER_WRITE, p.raw, 0, p.loop, 8, 512, 0), 0);
	EXPECT_EQ(p.raw_bytes()[0], 0x5a);
	EXPECT_EQ(p.raw_bytes()[511], 0x5a);
	EXPECT_EQ(p.raw_bytes()[512], (u8)512);
	EXPECT_EQ(fake_kmaps, 0);
}

// The key index restarts every 512 bytes, counted from the piece's start.
TEST(loop_transfer, xor_key_restarts_each_512_bytes_and_round_trips)
{
	page_pair p;
	test_unit lo("abc");
	std::vector<u8> plain(1500);
	for (size_t i = 0; i < plain.size(); i++)
		plain[i] = (u8)(i * 7 + 1);
	memcpy(p.loop_bytes() + 10, plain.data(), plain.size());
	ASSERT_EQ(loop_copy_xor(&lo, LOOP_XFER_WRITE, p.raw, 20, p.loop, 10, 1500, 0), 0);
	// The picks sit around the restarts. Byte 511 uses key index 511 % 3 = 1, 'b'. Byte 512 starts
	// over at index 0, 'a', where a running index would give 512 % 3 = 2, 'c'.
	for (unsigned i : {0u, 1u, 2u, 3u, 510u, 511u, 512u, 513u, 1024u, 1499u})
		EXPECT_EQ(p.raw_bytes()[20 + i], plain[i] ^ "abc"[(i & 511) % 3]) << "byte " << i;

	memset(p.loop_bytes(), 0, 4096);
	// The same key applied twice gives the plain bytes back. The loop offset is 0 here and was 10
	// in the write, so the key cannot depend on the position in the page.
	ASSERT_EQ(loop_copy_xor(&lo, LOOP_XFER_READ, p.raw, 20, p.loop, 0, 1500, 0), 0);
	EXPECT_EQ(memcmp(p.loop_bytes(), plain.data(), plain.size()), 0);
	EXPECT_EQ(fake_kmaps, 0);
}

TEST(loop_transfer, xor_needs_a_key)
{
	struct loop_status64 info = {};
	test_unit lo("");
	EXPECT_EQ(loop_xor_setup(&lo, &info), -EINVAL);
	info.key_length = 1;
	// The setup judges the requested record and not the unit, whose own key is still empty here.
	EXPECT_EQ(loop_xor_setup(&lo, &info), 0);
	// A device that never went through the setup must not divide by zero.
	page_pair p;
	EXPECT_EQ(loop_copy_xor(&lo, LOOP_XFER_READ, p.raw, 0, p.loop, 0, 16, 0), -EINVAL);
}

int released;
// Counts the call and returns 0 for success.
int count_release(struct loop_unit *) { return ++released, 0; }

TEST(loop_transfer, table_refuses_bad_numbers_and_taken_slots)
{
	// Slots 0 and 1 hold the built-in plain and XOR sets without any registration.
	EXPECT_EQ(loop_transfer_table[0]->transfer, loop_copy_plain);
	EXPECT_EQ(loop_transfer_table[1]->transfer, loop_copy_xor);
	EXPECT_EQ(loop_transfer_table[1]->init, loop_xor_setup);

	struct loop_transfer_ops ops = {};
	ops.transfer = loop_copy_plain;
	// -1, 20 and 100 are outside the table, and 0 and 1 are built in. The last usable number is
	// 19, which is registered next.
	for (int n : {-1, 0, 1, 20, 100}) {
		ops.number = n;
		EXPECT_EQ(loop_register_transfer(&ops), -EINVAL) << n;
	}
	ops.number = 19;
	EXPECT_EQ(loop_register_transfer(&ops), 0);
	EXPECT_EQ(loop_register_transfer(&ops), -EINVAL);
	EXPECT_EQ(loop_unregister_transfer(19), 0);
	// The plain set in slot 0 cannot be removed, -1 and 20 are out of range, 19 was just emptied
	// and 7 was not filled here.
	for (int n : {0, -1, 20, 19, 7})
		EXPECT_EQ(loop_unregister_transfer(n), -EINVAL) << n;
	EXPECT_NE(loop_transfer_table[0], nullptr);
}

TEST(loop_transfer, unregister_releases_the_set_from_devices_using_it)
{
	struct module mod = {};
	fake_module_refs_reset();
	struct loop_transfer_ops ops = {};
	ops.number = 7;
	ops.transfer = loop_copy_plain;
	ops.release = count_release;
	ops.owner = &mod;
	ASSERT_EQ(loop_register_transfer(&ops), 0);

	test_unit user("k"), other("k");
	// Takes by hand the pin that a device using the set would hold. Unregistering has to drop it,
	// which brings the count back to 0.
	ASSERT_TRUE(try_module_get(&mod));
	user.transfer_ops = &ops;
	user.transfer = ops.transfer;
	// This unit uses the XOR set and must come through the removal of set 7 untouched.
	other.transfer = loop_copy_xor;
	other.transfer_ops = loop_transfer_table[1];
	// Unregistering finds the users of a set through this list, so both units must be on it.
	list_add_tail(&user.list_link, &loop_units);
	list_add_tail(&other.list_link, &loop_units);
	released = 0;

	EXPECT_EQ(loop_unregister_transfer(7), 0);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(user.transfer_ops, nullptr);
	EXPECT_EQ(user.transfer, nullptr);
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	EXPECT_EQ(other.transfer_ops, loop_transfer_table[1]);
	EXPECT_EQ(loop_transfer_table[7], nullptr);
	// The units are locals, so they have to leave the shared list before the test returns.
	list_del(&user.list_link);
	list_del(&other.list_link);
}

TEST(loop_status, old_record_widens_with_sign_and_name_placement)
{
	struct loop_status_old old = {};
	old.unit_number = 3;
	// The top bit is set here and in the inode number. Both must widen as unsigned, while the
	// offset of -512 must keep its sign.
	old.backing_device = 0xfffffff0u;
	old.backing_inode = 0x80000001u;
	old.backing_rdevice = 0x801;
	old.data_offset = -512;
	old.transfer_type = 1;
	old.key_length = -1;
	old.status_flags = LOOPF_AUTOCLEAR;
	strcpy(old.file_name_old, "/tmp/image");
	memset(old.key_bytes, 0x33, sizeof(old.key_bytes));
	old.init_words[0] = 0xdeadbeef;
	old.init_words[1] = 2;

	struct loop_status64 info;
	// Filled with 0xff so that a field the conversion forgets is noticed. The old form has no size
	// limit, for example, and the result must be 0.
	memset(&info, 0xff, sizeof(info));
	loop_status_from_old(&old, &info);
	EXPECT_EQ(info.unit_number, 3u);
	EXPECT_EQ(info.backing_device, 0xfffffff0ull);
	EXPECT_EQ(info.backing_inode, 0x80000001ull);
	EXPECT_EQ(info.backing_rdevice, 0x801ull);
	EXPECT_EQ((s64)info.data_offset, -512);
	EXPECT_EQ(info.size_limit, 0u);
	EXPECT_EQ(info.transfer_type, 1u);
	// A negative size reads as a huge one and fails the key-size check.
	EXPECT_GT(info.key_length, (u32)LOOP_KEY_SIZE);
	EXPECT_EQ(info.status_flags, (u32)LOOPF_AUTOCLEAR);
	EXPECT_STREQ((const char *)info.file_name, "/tmp/image");
	EXPECT_EQ(info.cipher_name[0], 0);
	EXPECT_EQ(info.key_bytes[31], 0x33);
	EXPECT_EQ(info.init_words[0], 0xdeadbeefull);
	EXPECT_EQ(info.init_words[1], 2ull);

	// For this type the single old name field carries the cipher name. info is reused, so the file
	// name of the first conversion must also be cleared.
	old.transfer_type = LOOP_XFER_CRYPTOAPI;
	strcpy(old.file_name_old, "twofish");
	loop_status_from_old(&old, &info);
	EXPECT_STREQ((const char *)info.cipher_name, "twofish");
	EXPECT_EQ(info.file_name[0], 0);
}

struct narrow_case {
	const char *what;
	u64 device, inode, rdevice, offset;
	int err;
};
// The first row puts values at their limits. The others push one field just past its limit: 2^32
// for the unsigned ones, 2^31 for the signed offset.
const narrow_case narrow_cases[] = {
	{"all fit", 0xffffffffu, 0xffffffffu, 0x801, 0x7fffffff, 0},
	{"offset 2^32", 0x801, 12, 0x801, 1ull << 32, -EOVERFLOW},
	{"offset 2^31", 0x801, 12, 0x801, 1ull << 31, -EOVERFLOW},
	{"inode 2^32", 0x801, 1ull << 32, 0x801, 0, -EOVERFLOW},
	{"device 2^32", 1ull << 32, 12, 0x801, 0, -EOVERFLOW},
	{"rdevice 2^32", 0x801, 12, 1ull << 32, 0, -EOVERFLOW},
};

TEST(loop_status, narrowing_refuses_fields_that_do_not_fit)
{
	for (const auto &c : narrow_cases) {
		struct loop_status64 info = {};
		info.backing_device = c.device;
		info.backing_inode = c.inode;
		info.backing_rdevice = c.rdevice;
		info.data_offset = c.offset;
		info.unit_number = 5;
		info.transfer_type = 1;
		info.key_length = 4;
		info.status_flags = LOOPF_READ_ONLY;
		strcpy((char *)info.file_name, "disk.img");
		strcpy((char *)info.cipher_name, "unused");
		memcpy(info.key_bytes, "wxyz", 4);
		struct loop_status_old old;
		EXPECT_EQ(loop_status_to_old(&info, &old), c.err) << c.what;
		// old was not initialised and is read just after a successful conversion.
		if (c.err)
			continue;
		EXPECT_EQ(old.backing_device, (u32)c.device) << c.what;
		EXPECT_EQ(old.backing_inode, (u32)c.inode) << c.what;
		EXPECT_EQ(old.data_offset, (s32)c.offset) << c.what;
		EXPECT_EQ(old.unit_number, 5);
		EXPECT_EQ(old.key_length, 4);
		EXPECT_EQ(old.status_flags, LOOPF_READ_ONLY);
		EXPECT_STREQ(old.file_name_old, "disk.img");
		EXPECT_EQ(memcmp(old.key_bytes, "wxyz", 4), 0);
	}

	struct loop_status64 info = {};
	// With the cipher type the old record's one name field takes the cipher name, and the file
	// name is dropped.
	info.transfer_type = LOOP_XFER_CRYPTOAPI;
	strcpy((char *)info.file_name, "disk.img");
	strcpy((char *)info.cipher_name, "aes");
	struct loop_status_old old;
	ASSERT_EQ(loop_status_to_old(&info, &old), 0);
	EXPECT_STREQ(old.file_name_old, "aes");
}

TEST(loop_status, device_numbers_in_the_old_encoding)
{
	EXPECT_EQ(loop_encode_dev(MKDEV(8, 1)), 0x801u);
	EXPECT_EQ(loop_encode_dev(MKDEV(0, 0)), 0u);
	// The low 8 minor bits stay at the bottom, the major starts at bit 8 and the other minor bits
	// move up by 12. Minor 0x123 with major 7 gives 0x23 | 0x700 | 0x100000 = 0x100723.
	EXPECT_EQ(loop_encode_dev(MKDEV(7, 0x123)), 0x23u | (7u << 8) | (0x100u << 12));
	EXPECT_EQ(loop_encode_dev(MKDEV(259, 0xfffff)), 0xffu | (259u << 8) | (0xfff00u << 12));
}

// File size, offset and limit are in bytes; the result is in 512-byte sectors.
struct size_case {
	loff_t file;
	s64 offset, limit;
	sector_t sectors;
};
// In the first row 1044480 bytes remain after the offset, so the limit of 8192 decides: 16
// sectors. In the fourth row 524288 bytes remain, less than the limit, giving 1024.
const size_case size_cases[] = {
	{1 << 20, 4096, 8192, 16},
	{1 << 20, 0, 0, 2048},
	{1 << 20, 0, -1, 2048},           // a negative limit is no limit
	{1 << 20, 1 << 19, 1 << 20, 1024}, // the limit past the end changes nothing
	{1000, 0, 0, 1},                  // partial sectors are cut off
	{1 << 20, 1 << 20, 0, 0},
	{1 << 20, (1 << 20) + 4096, 0, 0}, // offset past the end: empty, not wrapped
	{1 << 20, -4096, 0, 0},
	{0, 0, 0, 0},
};

TEST(loop_status, size_in_sectors_from_file_offset_and_limit)
{
	for (const auto &c : size_cases)
		EXPECT_EQ(loop_size_sectors(c.file, c.offset, c.limit), c.sectors)
			<< c.file << " " << c.offset << " " << c.limit;
}

} // namespace
