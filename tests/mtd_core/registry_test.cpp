// The device table: slots and their reuse, shifts and masks, lookups and
// use counts, removal of a held device; the users told of devices; the
// class devices and their attribute files; /proc/mtd; the vector write.
#include "mtd_fixture.h"
#include <cstring>
#include <string>
#include "fake_module.h"
#include "kheaders_prep.h"
#include <orvane/backing-dev.h>
#include <orvane/proc_fs.h>
#include <orvane/socket.h>
#include <orvane/mm.h>

namespace {

using RegistryTest = MtdTest;

TEST_F(RegistryTest, table_holds_32_and_reuses_the_lowest_free_slot)
{
	// The vector is filled before the first c_str() is taken, so its growth cannot invalidate a
	// pointer handed to a device.
	std::vector<std::string> names;
	for (int i = 0; i < 33; i++)
		names.push_back("dev" + std::to_string(i));
	// Slots are given out from 0 upwards, so devs[i] sits in slot i until the first removal below.
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(add(names[i].c_str(), 0x10000)->mtd.index, i);
	ram_mtd *extra = ram_mtd_new(names[32].c_str(), 0x10000, 0x10000);
	// With all 32 slots taken the answer is a plain 1, not a negative error code, and the refused
	// device cannot be found by name.
	EXPECT_EQ(add_mtd_device(&extra->mtd), 1);
	EXPECT_TRUE(IS_ERR(get_mtd_device_nm("dev32")));

	// Freeing slot 5 takes away both of its class devices, the plain one and the ro one, while the
	// neighbour in slot 6 keeps its own.
	ASSERT_EQ(del_mtd_device(&devs[5]->mtd), 0);
	EXPECT_FALSE(exists(mnt, "/class/mtd/mtd5"));
	EXPECT_FALSE(exists(mnt, "/class/mtd/mtd5ro"));
	EXPECT_TRUE(exists(mnt, "/class/mtd/mtd6ro"));

	ASSERT_EQ(add_mtd_device(&extra->mtd), 0);
	// The newcomer becomes devs[32] but lives in slot 5, so from here on a position in devs no
	// longer tells the slot.
	devs.push_back(extra);
	EXPECT_EQ(extra->mtd.index, 5);
	// Each slot owns two minors, 2 * index for the plain node and 2 * index + 1 for the ro one:
	// slot 5 gives 10 and 11.
	EXPECT_EQ(read("/class/mtd/mtd5/dev"), "90:10\n");
	EXPECT_EQ(read("/class/mtd/mtd5ro/dev"), "90:11\n");
	EXPECT_EQ(read("/class/mtd/mtd5/name"), "dev32\n");

	// The first record removed comes back as a fresh registration.
	ASSERT_EQ(add_mtd_device(&devs[5]->mtd), 1);
	// The table was full again, because dev32 had taken slot 5. Freeing slot 0 makes room, and
	// dev5 returns with index 0 instead of its old 5.
	ASSERT_EQ(del_mtd_device(&devs[0]->mtd), 0);
	ASSERT_EQ(add_mtd_device(&devs[5]->mtd), 0);
	EXPECT_EQ(devs[5]->mtd.index, 0);
	EXPECT_EQ(read("/class/mtd/mtd0/name"), "dev5\n");
}

TEST_F(RegistryTest, shifts_and_masks_of_the_block_sizes)
{
	// A power of two gets its exponent and size - 1: 0x20000 is 2^17, so shift 17 and mask
	// 0x1FFFF. 0x30000 is no power of two and gets 0 for both, which tells users of the fields to
	// divide instead. Size 1 also yields 0 and 0, here as the true values.
	struct {
		u32 size, shift, mask;
	} cases[] = {
		{0x20000, 17, 0x1FFFF}, {0x30000, 0, 0}, {1, 0, 0}, {512, 9, 0x1FF}, {0x10000, 16, 0xFFFF},
	};
	for (auto &c : cases) {
		// The same value serves as erase size and write size, so one row checks both pairs of
		// fields. 0x60000 is a multiple of each size in the table.
		ram_mtd *r = ram_mtd_new("sz", 0x60000, c.size, c.size);
		devs.push_back(r);
		ASSERT_EQ(add_mtd_device(&r->mtd), 0);
		EXPECT_EQ(r->mtd.erasesize_shift, c.shift) << std::hex << c.size;
		EXPECT_EQ(r->mtd.erasesize_mask, c.mask) << std::hex << c.size;
		EXPECT_EQ(r->mtd.writesize_shift, c.shift) << std::hex << c.size;
		EXPECT_EQ(r->mtd.writesize_mask, c.mask) << std::hex << c.size;
	}
}

// Division by the write size is everywhere downstream: a device without
// one is refused instead of registered.
TEST_F(RegistryTest, a_device_without_a_write_size_is_refused)
{
	ram_mtd *r = ram_mtd_new("nowrite", 0x10000, 0x10000, 1);
	devs.push_back(r);
	// The field is cleared before registration, since add_mtd_device is where it is checked. The
	// refusal is the same 1 that a full table gives.
	r->mtd.writesize = 0;
	EXPECT_EQ(add_mtd_device(&r->mtd), 1);
	EXPECT_TRUE(IS_ERR(get_mtd_device_nm("nowrite")));
}

TEST_F(RegistryTest, backing_device_by_type_unless_the_driver_brings_one)
{
	// RAM and ROM have a backing device of their own; NOR and the absent type share mtd-unmap, so
	// that one is the fallback for types without a special entry.
	struct {
		u8 type;
		const char *name;
		u32 caps;
	} cases[] = {
		{MTD_RAM, "mtd-rwmap", 0x7C}, {MTD_ROM, "mtd-romap", 0x5C}, {MTD_NORFLASH, "mtd-unmap", 0x4},
		{MTD_ABSENT, "mtd-unmap", 0x4},
	};
	for (auto &c : cases) {
		ram_mtd *r = ram_mtd_new("bdi", 0x10000, 0x10000);
		devs.push_back(r);
		// The type has to be set before add_mtd_device, which picks the backing device from it
		// while registering.
		r->mtd.type = c.type;
		ASSERT_EQ(add_mtd_device(&r->mtd), 0);
		ASSERT_NE(r->mtd.backing_dev_info, nullptr);
		EXPECT_STREQ(r->mtd.backing_dev_info->name, c.name);
		EXPECT_EQ(r->mtd.backing_dev_info->capabilities, c.caps) << c.name;
		EXPECT_TRUE(exists(mnt, (std::string("/class/bdi/") + c.name).c_str()));
	}
	struct backing_dev_info own {};
	ram_mtd *r = ram_mtd_new("own", 0x10000, 0x10000);
	devs.push_back(r);
	// A pointer that is already set must survive registration; the choice by type applies when the
	// field is null.
	r->mtd.backing_dev_info = &own;
	ASSERT_EQ(add_mtd_device(&r->mtd), 0);
	EXPECT_EQ(r->mtd.backing_dev_info, &own);
}

TEST_F(RegistryTest, lookups_by_number_record_and_name)
{
	// Two devices carry the same name on purpose, in slots 0 and 2, with another between them.
	ram_mtd *a = add("NVRAM");
	ram_mtd *b = add("other");
	ram_mtd *c = add("NVRAM");

	// A null record looks up by number alone, and -1 as number looks up by record alone. When both
	// are given they must agree: b with 1 is found, a with 1 is not, because a sits in slot 0.
	// Null with -1 names nothing, 3 is an empty slot, and 32 and -2 lie outside the table.
	struct {
		struct mtd_device *mtd;
		int num;
		struct mtd_device *want; // null: -ENODEV
	} cases[] = {
		{nullptr, 0, &a->mtd},  {nullptr, 2, &c->mtd},  {&b->mtd, 1, &b->mtd}, {&a->mtd, 1, nullptr},
		{&c->mtd, -1, &c->mtd}, {nullptr, -1, nullptr}, {nullptr, 3, nullptr}, {nullptr, 32, nullptr},
		{nullptr, -2, nullptr},
	};
	for (auto &k : cases) {
		struct mtd_device *got = get_mtd_device(k.mtd, k.num);
		if (!k.want) {
			EXPECT_EQ(got, ERR_PTR(-ENODEV)) << k.num;
			continue;
		}
		EXPECT_EQ(got, k.want) << k.num;
		if (!IS_ERR(got)) {
			// A successful lookup takes one hold and put_mtd_device drops it, so every row starts
			// from a use count of 0.
			EXPECT_EQ(got->usecount, 1);
			put_mtd_device(got);
			EXPECT_EQ(got->usecount, 0);
		}
	}
	// A record that was not registered is not found even by its own address, as the search goes
	// through the table. It can be freed directly for the same reason.
	ram_mtd *stray = ram_mtd_new("stray", 0x10000, 0x10000);
	EXPECT_EQ(get_mtd_device(&stray->mtd, -1), ERR_PTR(-ENODEV));
	ram_mtd_free(stray);

	// Of two equal names the lower slot wins, so slot 0 is returned and not slot 2.
	struct mtd_device *n = get_mtd_device_nm("NVRAM");
	EXPECT_EQ(n, &a->mtd);
	put_mtd_device(n);
	// One name is longer and one shorter than NVRAM; both fail, so the whole name has to match and
	// not just a prefix.
	EXPECT_EQ(get_mtd_device_nm("NVRAM2"), ERR_PTR(-ENODEV));
	EXPECT_EQ(get_mtd_device_nm("NVRA"), ERR_PTR(-ENODEV));
}

TEST_F(RegistryTest, holds_take_the_module_and_the_driver_hooks)
{
	// The hooks are plain function pointers, so the lambdas cannot capture anything and need
	// static variables. These outlive the test body, hence the reset on the next line.
	static int hook_answer, gets, puts;
	hook_answer = gets = puts = 0;
	// A made-up address that serves as a key for the fake reference counts; the test does not
	// dereference it.
	struct module *mod = (struct module *)0x1234;
	fake_module_refs_reset();
	ram_mtd *r = add("hooked");
	r->mtd.owner = mod;
	r->mtd.get_device = [](struct mtd_device *) { gets++; return hook_answer; };
	r->mtd.put_device = [](struct mtd_device *) { puts++; };

	// One lookup takes both kinds of hold, a reference on the owning module and a call of the
	// driver's get_device. The put undoes both.
	struct mtd_device *m = get_mtd_device(nullptr, r->mtd.index);
	ASSERT_EQ(m, &r->mtd);
	EXPECT_EQ(fake_module_refcount(mod), 1);
	EXPECT_EQ(gets, 1);
	put_mtd_device(m);
	EXPECT_EQ(puts, 1);
	EXPECT_EQ(fake_module_refcount(mod), 0);

	// The hook's own error reaches the caller unchanged, and the module reference taken for the
	// attempt is given back with the use count still 0.
	hook_answer = -EBUSY;
	EXPECT_EQ(get_mtd_device_nm("hooked"), ERR_PTR(-EBUSY));
	EXPECT_EQ(r->mtd.usecount, 0);
	EXPECT_EQ(fake_module_refcount(mod), 0);

	hook_answer = 0;
	// A module on its way out yields no reference, so the lookup fails before the driver hook is
	// asked: gets stays at 2, one from the successful lookup and one from the refused one.
	fake_module_set_going(mod, true);
	EXPECT_EQ(get_mtd_device(nullptr, r->mtd.index), ERR_PTR(-ENODEV));
	EXPECT_EQ(gets, 2);
	fake_module_set_going(mod, false);
	fake_module_refs_reset();
}

TEST_F(RegistryTest, removal_of_a_held_device_is_refused_with_a_notice)
{
	ram_mtd *r = add("held");
	// The first device added is in slot 0. Two holds through different lookups add up in the one
	// count that the notice reports.
	struct mtd_device *m1 = get_mtd_device(nullptr, 0);
	struct mtd_device *m2 = get_mtd_device_nm("held");
	ASSERT_EQ(m1, m2);
	EXPECT_EQ(del_mtd_device(&r->mtd), -EBUSY);
	EXPECT_TRUE(logged("<5>Removing MTD device #0 (held) with use count 2\n")) << fake_printk_log;
	EXPECT_TRUE(exists(mnt, "/class/mtd/mtd0"));
	// A refused removal changes nothing: the slot still points to the record and the class device
	// is still there.
	EXPECT_EQ(mtd_table[0], &r->mtd);
	put_mtd_device(m1);
	put_mtd_device(m2);
	EXPECT_EQ(del_mtd_device(&r->mtd), 0);
	// A second removal finds the slot no longer holding this record and answers -ENODEV.
	EXPECT_EQ(del_mtd_device(&r->mtd), -ENODEV);

	ram_mtd *never = ram_mtd_new("never", 0x10000, 0x10000);
	devs.push_back(never);
	// Index 40 lies outside the 32 slots; removal answers -ENODEV for it, as it does for a record
	// already taken out.
	never->mtd.index = 40;
	EXPECT_EQ(del_mtd_device(&never->mtd), -ENODEV);
}

TEST_F(RegistryTest, power_up_locked_devices_are_unlocked_on_registration)
{
	// Static because the unlock lambda is a plain function pointer and cannot capture; answer is
	// what it returns for the current row.
	static std::vector<std::pair<u64, u64>> unlocks;
	static int answer;
	unlocks.clear();
	// Unlocking needs the power-up lock flag together with the NOR capabilities. Either one alone,
	// as in the last two rows, leaves the hook uncalled.
	struct {
		u32 flags;
		int answer;
		bool called, warned;
	} cases[] = {
		{MTD_CAP_NORFLASH | MTD_FLAG_POWERUP_LOCK, 0, true, false},
		{MTD_CAP_NORFLASH | MTD_FLAG_POWERUP_LOCK, -EIO, true, true},
		{MTD_CAP_NORFLASH, 0, false, false},
		{MTD_FLAG_POWERUP_LOCK, 0, false, false},
	};
	for (auto &c : cases) {
		unlocks.clear();
		// Without clearing the log, the warning of the second row would still be found in the rows
		// that expect none.
		fake_printk_clear();
		answer = c.answer;
		ram_mtd *r = ram_mtd_new("locked", 0x20000, 0x10000);
		devs.push_back(r);
		r->mtd.flags = c.flags;
		r->mtd.unlock = [](struct mtd_device *, u64 ofs, u64 len) {
			unlocks.push_back({ofs, len});
			return answer;
		};
		// Registration succeeds even when the unlock hook returns -EIO; the failure shows up as a
		// warning and nothing more.
		EXPECT_EQ(add_mtd_device(&r->mtd), 0);
		EXPECT_EQ(unlocks.size(), c.called ? 1u : 0u) << std::hex << c.flags;
		// One call covers the whole device, from offset 0 over its full size of 0x20000.
		if (c.called)
			EXPECT_EQ(unlocks[0], std::make_pair((u64)0, (u64)0x20000));
		EXPECT_EQ(logged("<4>locked: unlock failed, writes may not work\n"), c.warned);
	}
}

// --- Users ---

std::vector<std::string> user_log;

// Registration works on the address of the inner record, so the object must stay in place until it
// is unregistered.
struct LoggingUser {
	struct mtd_user user {};
	LoggingUser(void (*add)(struct mtd_device *), void (*remove)(struct mtd_device *))
	{
		user.add = add;
		user.remove = remove;
	}
};

// The callback receives the device but not the user, so the letter is a template argument that
// gives each user a function of its own. A entering slot 2 is logged as "A+2".
template <char Tag> void user_add(struct mtd_device *mtd)
{
	user_log.push_back(std::string(1, Tag) + "+" + std::to_string(mtd->index));
}
// Reads the index during removal, which relies on the device still having its slot number when
// users are told.
template <char Tag> void user_remove(struct mtd_device *mtd)
{
	user_log.push_back(std::string(1, Tag) + "-" + std::to_string(mtd->index));
}

TEST_F(RegistryTest, users_hear_of_every_arrival_and_departure_newest_first)
{
	user_log.clear();
	add("a");
	ram_mtd *b = add("b");
	add("c");
	// Leaves a hole in slot 1 between the devices in 0 and 2.
	ASSERT_EQ(del_mtd_device(&b->mtd), 0);

	LoggingUser A(user_add<'A'>, user_remove<'A'>), B(user_add<'B'>, user_remove<'B'>);
	// A new user is told at once of the devices already present, in slot order and skipping the
	// hole.
	register_mtd_user(&A.user);
	EXPECT_EQ(user_log, (std::vector<std::string>{"A+0", "A+2"}));
	register_mtd_user(&B.user);
	user_log.clear();

	// The device returns to slot 1, the lowest free one. B registered last and therefore hears
	// first, for arrivals and departures alike.
	ASSERT_EQ(add_mtd_device(&b->mtd), 0);
	ASSERT_EQ(del_mtd_device(&devs[0]->mtd), 0);
	EXPECT_EQ(user_log, (std::vector<std::string>{"B+1", "A+1", "B-0", "A-0"}));

	user_log.clear();
	// Unregistering reports the devices still present as leaving, here slots 1 and 2, since slot 0
	// was emptied above. Afterwards only B hears of changes.
	EXPECT_EQ(unregister_mtd_user(&A.user), 0);
	EXPECT_EQ(user_log, (std::vector<std::string>{"A-1", "A-2"}));
	user_log.clear();
	ASSERT_EQ(del_mtd_device(&b->mtd), 0);
	EXPECT_EQ(user_log, (std::vector<std::string>{"B-1"}));
	EXPECT_EQ(unregister_mtd_user(&B.user), 0);
}

// --- Class devices ---

TEST_F(RegistryTest, attribute_files_of_a_class_device)
{
	ram_mtd *r = add("attrs", 0x1000000, 0x20000);
	// The fields change after registration and the files still show the new values, so the text is
	// made from the record at each read.
	r->mtd.writesize = 2048;
	// The subpage size is the write size shifted right by this: 2048 >> 2 is 512.
	r->mtd.subpage_sft = 2;
	r->mtd.oobsize = 64;
	r->mtd.numeraseregions = 2;
	const char *d = "/class/mtd/mtd0/";
	struct {
		const char *file, *text;
	} cases[] = {
		{"type", "nor\n"},         {"flags", "0xc00\n"},       {"size", "16777216\n"},
		{"erasesize", "131072\n"}, {"writesize", "2048\n"},    {"subpagesize", "512\n"},
		{"oobsize", "64\n"},       {"numeraseregions", "2\n"}, {"name", "attrs\n"},
	};
	for (auto &c : cases)
		EXPECT_EQ(read(std::string(d) + c.file), c.text) << c.file;
	EXPECT_EQ(read("/class/mtd/mtd0ro/dev"), "90:1\n");

	// The position is the type value. Value 5 is a gap inside the range, and 8, 9 and 255 are past
	// the known types; all of them must read as "unknown".
	const char *types[] = {"absent", "ram", "rom", "nor", "nand", "unknown", "dataflash", "ubi", "unknown",
			       "unknown"};
	for (u8 t = 0; t < 10; t++) {
		r->mtd.type = t;
		EXPECT_EQ(read(std::string(d) + "type"), std::string(types[t]) + "\n") << (int)t;
	}
	r->mtd.type = 255;
	EXPECT_EQ(read(std::string(d) + "type"), "unknown\n");
}

TEST_F(RegistryTest, class_suspend_and_resume_reach_the_device)
{
	static int suspends, resumes;
	suspends = resumes = 0;
	ram_mtd *r = add("pm");
	struct device_class *cls = r->mtd.dev.dev_class;
	ASSERT_NE(cls, nullptr);
	// Without driver hooks both class operations succeed and do nothing.
	EXPECT_EQ(cls->suspend(&r->mtd.dev, 0), 0);
	EXPECT_EQ(cls->resume(&r->mtd.dev), 0);
	// The suspend hook can refuse and its error is passed on. The resume hook returns nothing, so
	// the class operation answers 0.
	r->mtd.suspend = [](struct mtd_device *) { suspends++; return -EAGAIN; };
	r->mtd.resume = [](struct mtd_device *) { resumes++; };
	EXPECT_EQ(cls->suspend(&r->mtd.dev, 0), -EAGAIN);
	EXPECT_EQ(cls->resume(&r->mtd.dev), 0);
	EXPECT_EQ(suspends, 1);
	EXPECT_EQ(resumes, 1);
}

// --- Start-up ---

bool proc_mtd_present();

// A failure at any step leaves nothing of the core registered; a start-up
// after it works.
TEST_F(RegistryTest, start_up_failure_undoes_what_it_did)
{
	// Each round blocks another step of init_mtd by taking a name it needs: the class name "mtd",
	// or the backing device name "mtd-romap".
	for (const char *taken : {"class", "bdi"}) {
		// The core is running when a round begins, so it has to be taken down before its names can
		// be occupied.
		cleanup_mtd();
		EXPECT_FALSE(exists(mnt, "/class/mtd"));
		EXPECT_FALSE(proc_mtd_present());
		struct device_class squatter = {.name = "mtd"};
		struct backing_dev_info blocker {};
		if (!strcmp(taken, "class")) {
			ASSERT_EQ(class_register(&squatter), 0);
		} else {
			ASSERT_EQ(bdi_init(&blocker), 0);
			ASSERT_EQ(bdi_register(&blocker, nullptr, "mtd-romap"), 0);
		}
		fake_printk_clear();
		int err = init_mtd();
		EXPECT_LT(err, 0) << taken;
		EXPECT_TRUE(logged(("<3>Error registering mtd class or bdi: " + std::to_string(err) + "\n").c_str()))
			<< taken << ": " << fake_printk_log;
		EXPECT_FALSE(exists(mnt, "/class/bdi/mtd-unmap")) << taken;
		EXPECT_FALSE(proc_mtd_present()) << taken;
		if (!strcmp(taken, "class")) {
			class_unregister(&squatter);
		} else {
			// Checked in this branch alone: in the other one the directory belongs to the
			// squatter's own class.
			EXPECT_FALSE(exists(mnt, "/class/mtd"));
			bdi_destroy(&blocker);
		}
		// With the obstacle gone the start-up must succeed, which also gives the next round a
		// running core to take down.
		ASSERT_EQ(init_mtd(), 0) << taken;
		EXPECT_TRUE(exists(mnt, "/class/mtd"));
		EXPECT_TRUE(exists(mnt, "/class/bdi/mtd-rwmap"));
		EXPECT_TRUE(proc_mtd_present());
	}
	add("after");
	EXPECT_EQ(read("/class/mtd/mtd0/name"), "after\n");
}

// --- /proc/mtd ---

struct proc_dir_entry *proc_mtd_entry()
{
	// The length is compared before the bytes, so an entry whose name merely begins with mtd is
	// not taken for it.
	for (struct proc_dir_entry *de = proc_root.first_child; de; de = de->next)
		if (de->name_len == 3 && !memcmp(de->name, "mtd", 3))
			return de;
	return nullptr;
}

bool proc_mtd_present() { return proc_mtd_entry() != nullptr; }

// The window [off, off + count) as the read procedure returns it.
std::string proc_window(off_t off, int count, int *eof = nullptr)
{
	// Looked up on every call, because the entry goes away and comes back when the core is
	// restarted.
	struct proc_dir_entry *de = proc_mtd_entry();
	EXPECT_NE(de, nullptr);
	if (!de)
		return "<none>";
	std::vector<char> page(PAGE_SIZE, '\0');
	char *start = nullptr;
	int e = 0;
	// The read procedure fills the page, points start at the first byte of the window and returns
	// the number of bytes from there on.
	int n = de->legacy_read(page.data(), &start, off, count, &e, de->data);
	if (eof)
		*eof = e;
	// An error and the end of the text both come back as an empty string.
	if (n <= 0)
		return "";
	EXPECT_GE(start, page.data());
	EXPECT_LE(start + n, page.data() + PAGE_SIZE);
	return std::string(start, (size_t)n);
}

std::string proc_whole(int chunk)
{
	std::string text;
	// The bound ends the loop even if the reader does not reach an empty window.
	for (int guard = 0; guard < 10000; guard++) {
		std::string w = proc_window((off_t)text.size(), chunk);
		if (w.empty())
			break;
		text += w;
	}
	return text;
}

TEST_F(RegistryTest, proc_mtd_lists_present_devices_and_reads_in_windows)
{
	add("zero", 0x40000, 0x10000);
	ram_mtd *one = add("one");
	ram_mtd *two = add("two");
	add("three", 0x1000000, 0x20000);
	// Empties slots 1 and 2, so the listing has to step over a gap and keep the number mtd3 for
	// the last device.
	ASSERT_EQ(del_mtd_device(&one->mtd), 0);
	ASSERT_EQ(del_mtd_device(&two->mtd), 0);

	const std::string full = "dev:    size   erasesize  name\n"
				 "mtd0: 00040000 00010000 \"zero\"\n"
				 "mtd3: 01000000 00020000 \"three\"\n";
	int eof = 0;
	EXPECT_EQ(proc_window(0, 3072, &eof), full);
	EXPECT_EQ(eof, 1);
	// Offset 40 is 9 bytes into the mtd0 line, as the header takes 31, so this window starts and
	// ends inside a line.
	EXPECT_EQ(proc_window(40, 10), full.substr(40, 10));
	EXPECT_EQ(proc_window((off_t)full.size(), 100), "");
	// The header and the mtd0 line are 31 bytes each and the mtd3 line is 32, so the chunks cover
	// cuts inside lines, exactly at line ends and one byte past them.
	for (int chunk : {1, 7, 10, 31, 32})
		EXPECT_EQ(proc_whole(chunk), full) << chunk;
}

// Names of any length: the text is handed out in pieces that fit the
// page, never written past it.
TEST_F(RegistryTest, proc_mtd_with_long_names_stays_inside_its_page)
{
	std::vector<std::string> names;
	for (int i = 0; i < 32; i++)
		names.push_back(std::string(300, (char)('a' + i % 26)));
	std::string full = "dev:    size   erasesize  name\n";
	for (int i = 0; i < 32; i++) {
		add(names[i].c_str(), 0x10000, 0x10000);
		// Large enough for the longest line: 25 bytes before the name's opening quote for
		// two-digit numbers, 302 for the quoted name and a newline make 328.
		char line[400];
		snprintf(line, sizeof(line), "mtd%d: 00010000 00010000 \"%s\"\n", i, names[i].c_str());
		full += line;
	}
	// The full text is 10517 bytes, so even at 3072 bytes a call it takes at least four windows,
	// and lines get split between them.
	EXPECT_EQ(proc_whole(3072), full);
	EXPECT_EQ(proc_whole(1000), full);
}

// --- default_mtd_writev ---

std::vector<size_t> writev_lens;
// The call number, counted from 1, at which recording_write writes only half; the largest value
// means no call is cut short.
size_t writev_short_at = ~(size_t)0;

int recording_write(struct mtd_device *, u64, size_t len, size_t *retlen, const u8 *)
{
	// Recorded first, so the size of the list is the number of the current call when it is
	// compared below. A short write still returns 0 and shows only in retlen.
	writev_lens.push_back(len);
	*retlen = writev_lens.size() == writev_short_at ? len / 2 : len;
	return 0;
}

TEST(DefaultWritev, writes_the_non_empty_vectors_in_order)
{
	u8 a[4] = {1, 2, 3, 4}, b[8] = {};
	struct kvec vecs[] = {{a, 0}, {a, 4}, {b, 0}, {b, 8}};
	struct mtd_device mtd {};
	mtd.write = recording_write;

	writev_lens.clear();
	writev_short_at = ~(size_t)0;
	// A value that no correct result equals, so the check proves that the total was written.
	size_t total = 99;
	EXPECT_EQ(default_mtd_writev(&mtd, vecs, 4, 0x100, &total), 0);
	EXPECT_EQ(writev_lens, (std::vector<size_t>{4, 8}));
	EXPECT_EQ(total, 12u);

	// A short write stops the vector there.
	struct kvec three[] = {{a, 4}, {b, 8}, {a, 4}};
	writev_lens.clear();
	// The second call writes 4 of its 8 bytes, so the total is 4 + 4 = 8, the third vector is not
	// tried and the result is still 0.
	writev_short_at = 2;
	EXPECT_EQ(default_mtd_writev(&mtd, three, 3, 0, &total), 0);
	EXPECT_EQ(writev_lens.size(), 2u);
	EXPECT_EQ(total, 8u);

	// The total is optional. The list already holds two entries, so these calls count as 3 and 4
	// and are not cut short.
	EXPECT_EQ(default_mtd_writev(&mtd, vecs, 4, 0, nullptr), 0);

	// A device without a write hook gives -EROFS, and the total is set to 0 instead of keeping the
	// old 99.
	mtd.write = nullptr;
	total = 99;
	EXPECT_EQ(default_mtd_writev(&mtd, vecs, 4, 0, &total), -EROFS);
	EXPECT_EQ(total, 0u);
}

TEST(DefaultWritev, advances_over_a_ram_device)
{
	ram_mtd *r = ram_mtd_new("wv", 0x10000, 0x10000);
	u8 a[3] = {0x11, 0x22, 0x33}, b[2] = {0x44, 0x55};
	struct kvec vecs[] = {{a, 3}, {b, 0}, {b, 2}};
	size_t total = 0;
	// The offset moves on by what was written: three bytes at 0x10, nothing for the empty vector,
	// then two at 0x13.
	EXPECT_EQ(default_mtd_writev(&r->mtd, vecs, 3, 0x10, &total), 0);
	EXPECT_EQ(total, 5u);
	// The last byte lies just past the written data and must still hold the 0xFF of a fresh
	// device.
	const u8 want[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xFF};
	EXPECT_EQ(memcmp(r->data + 0x10, want, sizeof(want)), 0);
	ram_mtd_free(r);
}

} // namespace
