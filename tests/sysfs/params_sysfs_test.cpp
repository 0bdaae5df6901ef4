// /sys/module: built-in parameter directories and a module's parameters
// files, with their permission rules, types and arrays.
#include "sysfs_fixture.h"
#include <cstring>
#include <string>
#include <algorithm>
#include "kheaders_prep.h"
#include <orvane/moduleparam.h>
#include <orvane/module.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

namespace {

// Shared by several tables and tests and changed on the way: a test below leaves it at 16. Later
// checks therefore compare with the current value, not with 5.
int p_int = 5;
u8 p_byte = 65;
bool p_bool = true;
int p_arr[3];
unsigned int p_arr_num;
// Room for seven characters and the terminator.
char p_str_buf[8];
int p_hidden;
const param_string_desc p_str = {sizeof(p_str_buf), p_str_buf};
// At most three ints, each parsed and printed by the int functions; the number of elements last
// set is kept in p_arr_num.
const param_array_desc p_arr_desc = {3, &p_arr_num, param_set_int, param_get_int, sizeof(int), p_arr};

// One entry for each rule under test. A permission of 0 means no file at all, while a null setter
// or getter still gets a file that refuses the operation.
const module_param_entry params[] = {
	{"count", 0644, 0, param_set_int, param_get_int, &p_int},
	{"letter", 0444, 0, param_set_byte, param_get_byte, &p_byte},
	{"flag", 0644, KPARAM_ISBOOL, param_set_bool, param_get_bool, &p_bool},
	{"list", 0644, 0, param_array_set, param_array_get, (void *)&p_arr_desc},
	{"word", 0644, 0, param_set_copystring, param_get_string, (void *)&p_str},
	{"hidden", 0, 0, param_set_int, param_get_int, &p_hidden},
	{"noset", 0644, 0, nullptr, param_get_int, &p_int},
	{"noget", 0644, 0, param_set_int, nullptr, &p_int},
};

class ModuleParams : public SysfsTest {
protected:
	void SetUp() override
	{
		SysfsTest::SetUp();
		// The set outlives each test, so the boot step is done only if no earlier test did it.
		if (!module_kset) {
			ASSERT_EQ(param_sysfs_boot_init(), 0);
		}
	}
	// On a failed open the error goes to ret and the string is empty, so callers that expect an
	// error must pass ret.
	std::string read(const char *p, ssize_t *ret = nullptr)
	{
		struct file *f = open_file(mnt, p, O_RDONLY);
		if (IS_ERR(f)) {
			if (ret)
				*ret = PTR_ERR(f);
			return {};
		}
		std::string s = read_at(f, 0, 4096, ret);
		fput(f);
		return s;
	}
	// An open refused for its permissions and a write refused by the setter come back the same
	// way, as a negative return.
	ssize_t write(const char *p, const std::string &text)
	{
		struct file *f = open_file(mnt, p, O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
};

TEST_F(ModuleParams, built_in_parameters_get_a_directory_per_prefix)
{
	EXPECT_TRUE(module_sysfs_initialized);
	const module_param_entry *kp = builtin_params_start();
	unsigned int shown = 0;
	for (unsigned int i = 0; i < builtin_params_count(); i++) {
		// The part before the dot names the directory and the rest the file: "spurious.noirqdebug"
		// becomes module/spurious/parameters/noirqdebug. A name without a dot goes under
		// module/kernel/parameters.
		const char *dot = std::strchr(kp[i].name, '.');
		std::string path = dot ? "module/" + std::string(kp[i].name, dot) + "/parameters/" + (dot + 1)
				       : "module/kernel/parameters/" + std::string(kp[i].name);
		EXPECT_EQ(exists(mnt, path.c_str()), kp[i].perm != 0) << path;
		// The expected text comes from calling the getter directly; the file must show the same
		// bytes plus one newline. Entries without a file or a getter have nothing to compare.
		if (kp[i].perm && kp[i].get) {
			char expect[4096];
			int n = kp[i].get(expect, &kp[i]);
			ssize_t r;
			EXPECT_EQ(read(path.c_str(), &r), std::string(expect, (size_t)n) + "\n") << path;
			shown++;
		}
	}
	// spurious.noirqdebug is one of the tree's own, writable.
	if (exists(mnt, "module/spurious/parameters/noirqdebug")) {
		EXPECT_EQ(write("module/spurious/parameters/noirqdebug", "1"), 1);
		EXPECT_EQ(read("module/spurious/parameters/noirqdebug"), "1\n");
		EXPECT_EQ(write("module/spurious/parameters/noirqdebug", "0"), 1);
	}
	// The filter turns down the set's own object; the next test has it accept a module's object
	// with 1.
	EXPECT_EQ(module_kset_filter(module_kset, &module_kset->kobj), 0);
}

TEST_F(ModuleParams, a_module_directory_shows_and_sets_its_parameters)
{
	static struct module mod;
	std::strcpy(mod.name, "ktest");
	auto *mk = new module_kobj{};
	mk->mod = &mod;
	// Set before the add: with a null parent, the object is placed under its set, which makes the
	// directory appear as module/ktest.
	mk->kobj.kset = module_kset;
	ASSERT_EQ(kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", mod.name), 0);
	EXPECT_EQ(module_kset_filter(module_kset, &mk->kobj), 1);
	ASSERT_EQ(module_param_dir_create(&mod, params, sizeof(params) / sizeof(params[0])), 0);

	auto names = list(mnt, "module/ktest/parameters");
	std::sort(names.begin(), names.end());
	// Only "hidden", with permission 0, is missing; "noget" and "noset" are listed although one
	// direction of each fails.
	EXPECT_EQ(names, (std::vector<std::string>{"count", "flag", "letter", "list", "noget", "noset", "word"}));

	EXPECT_EQ(read("module/ktest/parameters/count"), "5\n");
	// The setter accepts a hexadecimal prefix: four bytes are taken and the value becomes 16.
	EXPECT_EQ(write("module/ktest/parameters/count", "0x10"), 4);
	EXPECT_EQ(p_int, 16);
	EXPECT_EQ(write("module/ktest/parameters/count", "ten"), -EINVAL);
	// A refused write leaves the old value in place.
	EXPECT_EQ(p_int, 16);

	// A byte shows as its character; a 0444 file takes no writes.
	EXPECT_EQ(read("module/ktest/parameters/letter"), "A\n");
	EXPECT_EQ(write("module/ktest/parameters/letter", "66"), -EACCES);
	EXPECT_EQ(p_byte, 65);

	EXPECT_EQ(write("module/ktest/parameters/flag", "N"), 1);
	EXPECT_FALSE(p_bool);
	EXPECT_EQ(read("module/ktest/parameters/flag"), "N\n");

	// Two of the three elements are set, and reading back gives just those two, because the count
	// was stored as well.
	EXPECT_EQ(write("module/ktest/parameters/list", "1,2"), 3);
	EXPECT_EQ(read("module/ktest/parameters/list"), "1,2\n");
	// Four elements exceed the room for three; in the next line the empty element between the
	// commas is no number.
	EXPECT_EQ(write("module/ktest/parameters/list", "1,2,3,4"), -EINVAL);
	EXPECT_EQ(write("module/ktest/parameters/list", "4,,6"), -EINVAL);

	EXPECT_EQ(write("module/ktest/parameters/word", "seven"), 5);
	EXPECT_EQ(read("module/ktest/parameters/word"), "seven\n");
	// Eight characters and a terminator need nine bytes, one more than the buffer has, and the
	// earlier word survives.
	EXPECT_EQ(write("module/ktest/parameters/word", "eightchr"), -ENOSPC);
	EXPECT_EQ(read("module/ktest/parameters/word"), "seven\n");

	// Without a setter or a getter the file answers -EPERM.
	EXPECT_EQ(write("module/ktest/parameters/noset", "1"), -EPERM);
	// Starts at 0 so that the check below can only pass if read() really stored an error.
	ssize_t r = 0;
	read("module/ktest/parameters/noget", &r);
	EXPECT_EQ(r, -EPERM);

	module_param_dir_remove(&mod);
	EXPECT_FALSE(exists(mnt, "module/ktest/parameters"));
	EXPECT_EQ(mk->mp, nullptr);
	// Taken out of sysfs first, then the last reference is dropped; only after that may the test
	// free the memory, which it allocated itself.
	kobject_del(&mk->kobj);
	kobject_put(&mk->kobj);
	delete mk;
	// A module with no directory gets none.
	EXPECT_EQ(module_param_dir_create(&mod, params, 1), -EINVAL);
}

// Directories of built-in parameters whose files come in runs broken by
// other directories and by entries without a file.
const module_param_entry mixed[] = {
	{"tpa.one", 0644, 0, param_set_int, param_get_int, &p_int},
	{"tpa.two", 0444, 0, param_set_int, param_get_int, &p_int},
	{"tpb.one", 0644, 0, param_set_int, param_get_int, &p_int},
	{"tpa.hid", 0, 0, param_set_int, param_get_int, &p_int},
	{"tpa.three", 0644, 0, param_set_int, param_get_int, &p_int},
	{"tpc.x", 0, 0, param_set_int, param_get_int, &p_int},
	{"tpc.y", 0600, 0, param_set_int, param_get_int, &p_int},
	{"tpa.four", 0644, 0, param_set_int, param_get_int, &p_int},
	{"tpb.two", 0644, 0, param_set_int, param_get_int, &p_int},
};
// The order here fixes the order of the snapshot, and so the indexes the test uses.
const char *const mixed_dirs[] = {"tpa", "tpb", "tpc"};

// Each directory's node and its files, in number order, read from the
// nodes (a lookup would keep them, and their numbers, past the removal).
std::vector<std::pair<std::string, u32>> module_dirs_snapshot()
{
	std::vector<std::pair<std::string, u32>> out;
	for (const char *name : mixed_dirs) {
		// The lookup takes a reference, which is dropped at the end of the loop body. A missing
		// directory becomes an entry of its own, so two snapshots cannot match by both leaving it
		// out silently.
		struct kobject *kobj = kset_lookup_by_name(module_kset, name);
		if (!kobj) {
			out.emplace_back(std::string(name) + " missing", 0);
			continue;
		}
		struct sysfs_node *dir = kobj->sd;
		out.emplace_back(name, dir->s_ino);
		for (struct sysfs_node *c = dir->s_children; c; c = c->s_sibling) {
			out.emplace_back(std::string(name) + "/" + c->s_name, c->s_ino);
			// The third level holds the files. Their mode is appended in decimal, so 0444 reads as
			// 292 and 0644 as 420, and a wrong mode makes the snapshots differ.
			for (struct sysfs_node *f = c->s_children; f; f = f->s_sibling)
				out.emplace_back(std::string(name) + "/" + c->s_name + "/" + f->s_name +
							 " " + std::to_string(f->s_mode & 07777),
						 f->s_ino);
		}
		kobject_put(kobj);
	}
	return out;
}

// Undoes what param_sysfs_builtin_add() made, so that the same table can be added again from a
// clean start. The group goes before the attribute array and mp are freed, since it still points
// into them.
void module_dirs_remove()
{
	for (const char *name : mixed_dirs) {
		struct kobject *kobj = kset_lookup_by_name(module_kset, name);
		ASSERT_NE(kobj, nullptr) << name;
		auto *mk = container_of(kobj, struct module_kobj, kobj);
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
		kfree(mk->mp->grp.attrs);
		kfree(mk->mp);
		mk->mp = nullptr;
		// Drops the reference of the lookup above; the put after kobject_del() drops the one held
		// since the directory was created.
		kobject_put(kobj);
		kobject_del(kobj);
		kobject_put(kobj);
	}
}

TEST_F(ModuleParams, a_table_at_once_numbers_and_announces_as_one_file_at_a_time)
{
	// Adds the table entry by entry, records the result, removes it and adds the whole table in
	// one call. Names, modes, node numbers and the count of events must all agree.
	u64 seq = uevent_seqnum_read();
	for (size_t i = 0; i < sizeof(mixed) / sizeof(mixed[0]); i++)
		ASSERT_EQ(param_sysfs_builtin_add(&mixed[i], 1), 0);
	auto one_by_one = module_dirs_snapshot();
	u64 events = uevent_seqnum_read() - seq;
	// One event for each of the seven entries that have a file; the two with permission 0 add
	// none.
	EXPECT_EQ(events, 7u);
	// Three directories, a parameters directory in each, and seven files.
	ASSERT_EQ(one_by_one.size(), 3u + 3u + 7u);
	// Entries 0 and 1 are tpa and its parameters directory, so its files start at 2: one, two,
	// three, four. The hidden tpa.hid takes no place among them.
	EXPECT_EQ(one_by_one[3].first, "tpa/parameters/two 292");
	EXPECT_EQ(one_by_one[5].first, "tpa/parameters/four 420");
	module_dirs_remove();

	seq = uevent_seqnum_read();
	ASSERT_EQ(param_sysfs_builtin_add(mixed, sizeof(mixed) / sizeof(mixed[0])), 0);
	// The pairs include the node numbers, so this holds only if the removal gave the numbers back
	// and the second add used them in the same order.
	EXPECT_EQ(module_dirs_snapshot(), one_by_one);
	EXPECT_EQ(uevent_seqnum_read() - seq, events);
	EXPECT_EQ(read("module/tpb/parameters/two"), std::to_string(p_int) + "\n");
	module_dirs_remove();
}

// The names of a run's files where its directory's name is not simply what
// comes before the dot: a prefix cut to a module name's room, and the
// default directory, reached both with and without a dot.
TEST_F(ModuleParams, file_names_of_cut_and_default_directories)
{
	static const std::string cut(MODULE_NAME_LEN + 3, 'q');
	static const std::string cut_a = cut + ".a", cut_b = cut + ".b";
	const module_param_entry table[] = {
		{cut_a.c_str(), 0644, 0, param_set_int, param_get_int, &p_int},
		{cut_b.c_str(), 0444, 0, param_set_int, param_get_int, &p_int},
		{"kernel.tpk", 0644, 0, param_set_int, param_get_int, &p_int},
		{"tpk2", 0644, 0, param_set_int, param_get_int, &p_int},
	};
	ASSERT_EQ(param_sysfs_builtin_add(table, 4), 0);
	// The prefix is longer than a module name may be. The directory keeps MODULE_NAME_LEN - 1
	// characters, leaving one for the terminator, but the file names must still start after the
	// real dot, not after the cut.
	std::string dir = "module/" + cut.substr(0, MODULE_NAME_LEN - 1) + "/parameters/";
	EXPECT_TRUE(exists(mnt, (dir + "a").c_str()));
	EXPECT_TRUE(exists(mnt, (dir + "b").c_str()));
	// "kernel.tpk" names the default directory outright and "tpk2" falls into it for want of a
	// dot; both files must end up side by side.
	EXPECT_TRUE(exists(mnt, "module/kernel/parameters/tpk"));
	EXPECT_TRUE(exists(mnt, "module/kernel/parameters/tpk2"));
	EXPECT_EQ(read("module/kernel/parameters/tpk2"), std::to_string(p_int) + "\n");
}

} // namespace
