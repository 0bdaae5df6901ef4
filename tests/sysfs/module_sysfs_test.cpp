// /sys/module/NAME of a loaded module: the attribute files, the holders
// links, the section and note files over a small section table, and the
// removal that leaves nothing behind.
#include "sysfs_fixture.h"
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <algorithm>
#include "kheaders_prep.h"
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/elf.h>
#include <orvane/errno.h>

namespace {

constexpr u32 PROGBITS = 1;

int p_level = 3;
const module_param_entry params[] = {
	{"level", 0644, 0, param_set_int, param_get_int, &p_level},
};

// Names: 1 ".text", 7 ".note.a", 15 ".bss", 20 ".comment", 29 ".note.b",
// 37 ".empty".
const char secnames[] = "\0.text\0.note.a\0.bss\0.comment\0.note.b\0.empty";
// Starts with zero bytes and has more inside, so a reader that stopped at a terminator would
// return too little.
const u8 note_a_bytes[12] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7};
const u8 note_b_bytes[16] = {'b', 'b', 'b', 'b', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Section addresses are 32 bits wide: the notes the files read live in
// the low 4 GB of the test process.
const u8 *low_copy(const u8 *bytes, size_t n)
{
	static u8 *page;
	static size_t used;
	if (!page)
		page = (u8 *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	u8 *p = page + used;
	std::memcpy(p, bytes, n);
	// The next copy starts on a 4-byte boundary: 12 bytes advance by 12, 13 would advance by 16.
	used += (n + 3) & ~3ul;
	return p;
}

// Builds one section header with the other fields zero. The address is cut to its low 32 bits, so
// a section whose bytes will be read must come from low_copy(); for the others only the number
// matters.
elf32_shdr sec(u32 name, u32 type, u32 flags, const void *addr, u32 size)
{
	elf32_shdr s{};
	s.sh_name = name;
	s.sh_type = type;
	s.sh_flags = flags;
	s.sh_addr = (u32)(unsigned long)addr;
	s.sh_size = size;
	return s;
}

class ModuleSysfs : public SysfsTest {
protected:
	// Made by fake() and deleted by the test body, after module_sysfs_remove() where the directory
	// was created.
	struct module *a = nullptr, *b = nullptr;
	void SetUp() override
	{
		SysfsTest::SetUp();
		// The module set is shared by all tests of the process, so it is made only when no earlier
		// test has done it.
		if (!module_kset) {
			ASSERT_EQ(param_sysfs_boot_init(), 0);
		}
	}
	// A zeroed module with just what the tests here need: a name, the coming state, one reference
	// and an empty list of users. The name is copied without a length check, so it must fit the
	// array.
	static struct module *fake(const char *name)
	{
		auto *m = new module{};
		std::strcpy(m->name, name);
		m->state = MODULE_STATE_COMING;
		m->refcount = 1;
		INIT_LIST_HEAD(&m->users);
		return m;
	}
	// An open error goes to ret, if given, and the result is empty; without ret an empty file and
	// a failed open look the same.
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
};

// Stands in for the module's info lookup. It answers for "version" alone and gives null for other
// names, which is why version is the only info file in the listing below.
const char *version_tag(const void *, const char *name) { return !std::strcmp(name, "version") ? "2.5" : nullptr; }

TEST_F(ModuleSysfs, a_loaded_module_shows_its_files_and_loses_them_at_removal)
{
	a = fake("ktest_a");
	ASSERT_EQ(module_sysfs_object_create(a), 0);
	// The info attributes and the parameter table are put in place before module_sysfs_populate(),
	// so that the version file and the parameters directory are there when the listing is taken.
	module_info_attributes_setup(a, version_tag, nullptr);
	a->params = params;
	a->param_count = 1;
	ASSERT_EQ(module_sysfs_populate(a), 0);

	auto names = list(mnt, "module/ktest_a");
	// Sorted because the test is about which names exist, not about the order readdir gives them
	// in.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"holders", "initstate", "parameters", "refcnt", "version"}));
	EXPECT_EQ(read("module/ktest_a/version"), "2.5\n");
	EXPECT_EQ(read("module/ktest_a/initstate"), "coming\n");
	a->state = MODULE_STATE_LIVE;
	EXPECT_EQ(read("module/ktest_a/initstate"), "live\n");
	// A number outside the known states must still give a readable word.
	a->state = 7;
	EXPECT_EQ(read("module/ktest_a/initstate"), "unknown\n");
	a->state = MODULE_STATE_LIVE;
	EXPECT_EQ(read("module/ktest_a/refcnt"), "1\n");
	EXPECT_EQ(read("module/ktest_a/parameters/level"), "3\n");

	// A second directory of the name is refused; the first stays whole.
	b = fake("ktest_a");
	// This b never got a directory, so it is deleted without module_sysfs_remove().
	EXPECT_EQ(module_sysfs_object_create(b), -EINVAL);
	EXPECT_NE(std::string(fake_printk_log).find("ktest_a: module is already loaded"), std::string::npos);
	EXPECT_EQ(read("module/ktest_a/version"), "2.5\n");
	delete b;

	// A user's link appears in the owner's holders and goes with the link.
	b = fake("ktest_b");
	ASSERT_EQ(module_sysfs_object_create(b), 0);
	ASSERT_EQ(module_sysfs_populate(b), 0);
	// The first argument is the module being used, the second its user: the link ktest_b appears
	// under ktest_a, and reading through it reaches ktest_b's own refcnt.
	module_holder_link_add(a, b);
	EXPECT_EQ(read("module/ktest_a/holders/ktest_b/refcnt"), "1\n");
	// No info attributes were set up for b, so it has no version file.
	EXPECT_FALSE(exists(mnt, "module/ktest_b/version"));
	module_holder_link_remove(a, b);
	EXPECT_FALSE(exists(mnt, "module/ktest_a/holders/ktest_b"));

	module_sysfs_remove(b);
	module_sysfs_remove(a);
	EXPECT_FALSE(exists(mnt, "module/ktest_a"));
	EXPECT_FALSE(exists(mnt, "module/ktest_b"));
	// Removal must also clear the pointers in the module, which itself stays valid until the
	// delete below.
	EXPECT_EQ(a->version, nullptr);
	EXPECT_EQ(a->info_attributes, nullptr);
	EXPECT_EQ(a->holders_directory, nullptr);
	delete a;
	delete b;
}

TEST_F(ModuleSysfs, sections_list_allocated_ones_and_notes_read_their_bytes)
{
	static u8 text[64], bss[32];
	const u8 *note_a = low_copy(note_a_bytes, sizeof(note_a_bytes));
	const u8 *note_b = low_copy(note_b_bytes, sizeof(note_b_bytes));
	// The name numbers are offsets into secnames. Of the seven entries, four have both the
	// allocated flag and a size, and two of those are notes.
	const elf32_shdr table[] = {
		sec(0, 0, 0, nullptr, 0),
		sec(1, PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text, sizeof(text)),
		sec(7, SHT_NOTE, SHF_ALLOC, note_a, sizeof(note_a_bytes)),
		sec(15, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, bss, sizeof(bss)),
		sec(20, PROGBITS, 0, text, 8),           // not allocated
		sec(29, SHT_NOTE, SHF_ALLOC, note_b, sizeof(note_b_bytes)),
		sec(37, PROGBITS, SHF_ALLOC, text, 0),   // empty
	};
	a = fake("ktest_s");
	ASSERT_EQ(module_sysfs_object_create(a), 0);
	ASSERT_EQ(module_sysfs_populate(a), 0);
	module_section_files_add(a, table, sizeof(table) / sizeof(table[0]), secnames);

	auto names = list(mnt, "module/ktest_s/sections");
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{".bss", ".note.a", ".note.b", ".text"}));
	char want[32];
	// Cut to 32 bits in the same way as in sec(), so the expected text matches even when bss lies
	// above 4 GB.
	std::snprintf(want, sizeof(want), "0x%lx\n", (unsigned long)(u32)(unsigned long)bss);
	EXPECT_EQ(read("module/ktest_s/sections/.bss"), want);

	names = list(mnt, "module/ktest_s/notes");
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{".note.a", ".note.b"}));
	// Built with an explicit length, since the file holds raw bytes: .note.a begins with a zero,
	// and a C string made from it would be empty.
	EXPECT_EQ(read("module/ktest_s/notes/.note.b"), std::string((const char *)note_b_bytes, sizeof(note_b_bytes)));
	EXPECT_EQ(read("module/ktest_s/notes/.note.a"), std::string((const char *)note_a_bytes, sizeof(note_a_bytes)));
	module_sysfs_remove(a);
	EXPECT_FALSE(exists(mnt, "module/ktest_s"));
	EXPECT_EQ(a->section_files, nullptr);
	EXPECT_EQ(a->notes_files, nullptr);
	delete a;
}

TEST_F(ModuleSysfs, a_refused_section_group_leaves_no_files_and_no_notes)
{
	// Two sections of one name: the group cannot be made, which only
	// leaves the files out.
	static u8 text[16];
	// The note bytes are used directly, without low_copy(), because no note file is expected here
	// and nothing reads through the address.
	const elf32_shdr table[] = {
		sec(0, 0, 0, nullptr, 0),
		sec(1, PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text, sizeof(text)),
		sec(1, PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text, sizeof(text)),
		sec(7, SHT_NOTE, SHF_ALLOC, note_a_bytes, sizeof(note_a_bytes)),
	};
	a = fake("ktest_d");
	ASSERT_EQ(module_sysfs_object_create(a), 0);
	ASSERT_EQ(module_sysfs_populate(a), 0);
	module_section_files_add(a, table, sizeof(table) / sizeof(table[0]), secnames);
	EXPECT_FALSE(exists(mnt, "module/ktest_d/sections"));
	// The note section itself is sound and has its own name, yet its directory is left out too
	// once the sections group fails.
	EXPECT_FALSE(exists(mnt, "module/ktest_d/notes"));
	EXPECT_EQ(a->section_files, nullptr);
	// The failure stays confined to sections and notes; the rest of the module's directory is
	// still there, and removal must cope with the missing groups.
	EXPECT_TRUE(exists(mnt, "module/ktest_d/refcnt"));
	module_sysfs_remove(a);
	EXPECT_FALSE(exists(mnt, "module/ktest_d"));
	delete a;
}

} // namespace
