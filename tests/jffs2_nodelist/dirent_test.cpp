// Directory-entry lists: sorted by name hash, one entry per name, the
// highest version winning.
#include "fixture.h"
#include <cstring>
#include <string>

namespace {

// Tests fill the list through add() and read it back as text through contents() and obsoleted().
class Dirents : public Jffs2Mount {
protected:
	struct jffs2_node_ref refs[16]{};
	struct jffs2_dir_entry *list = nullptr;

	void TearDown() override
	{
		// The next pointer is read before its entry is freed, and list ends up null, so a second
		// TearDown has nothing to free. The base class comes last because it destroys the object
		// caches.
		while (list) {
			struct jffs2_dir_entry *next = list->next;
			jffs2_free_dir_entry(list);
			list = next;
		}
		Jffs2Mount::TearDown();
	}
	// Entry number i (its node is refs[i]), hashed by name unless given.
	struct jffs2_dir_entry *entry(int i, const char *name, u32 version, int hash = -1, bool placeholder = false)
	{
		size_t len = strlen(name);
		struct jffs2_dir_entry *fd = jffs2_alloc_dir_entry(len);
		// The copy takes the terminating NUL along, because contents() appends fd->name as a C
		// string.
		memcpy(fd->name, name, len + 1);
		fd->nhash = hash >= 0 ? (unsigned)hash : jffs2_name_hash((const u8 *)name, len);
		fd->version = version;
		fd->ino = 100 + i;
		fd->type = 8;
		refs[i].flash_offset = (u32)(i * 0x40) | REF_PRISTINE;
		fd->raw = placeholder ? nullptr : &refs[i];
		return fd;
	}
	void add(int i, const char *name, u32 version, int hash = -1, bool placeholder = false)
	{
		jffs2_dirent_list_add(&c, entry(i, name, version, hash, placeholder), &list);
	}
	// "name/version" of each entry in list order.
	std::string contents()
	{
		std::string s;
		for (auto *fd = list; fd; fd = fd->next)
			s += std::string(s.empty() ? "" : " ") + fd->name + "/" + std::to_string(fd->version);
		return s;
	}
	std::string obsoleted()
	{
		std::string s;
		// Indices are joined without a separator, so the text is unambiguous for entries 0 to 9.
		for (auto *r : obsoleted_refs)
			s += std::to_string(r - refs);
		return s;
	}
};

TEST_F(Dirents, the_name_hash_is_the_vfs_hash)
{
	EXPECT_EQ(jffs2_name_hash((const u8 *)"a", 1), 17138u); // (97 << 4) + (97 >> 4), times 11
	EXPECT_EQ(jffs2_name_hash((const u8 *)"", 0), 0u);
	EXPECT_EQ(jffs2_name_hash((const u8 *)"ab", 2), 205832u); // (17138 + (98 << 4) + (98 >> 4)) * 11
}

struct add_step { int i; const char *name; u32 version; int hash; };
struct list_case {
	const char *name;
	std::vector<add_step> steps;
	const char *contents;
	const char *obsoleted; // entry numbers whose nodes were obsoleted, in order
};
// Hashes are set by hand to force ties. In "a match behind an equal hash", q/5 has to pass p,
// which shares hash 7 but not the name, before it replaces q/2 and obsoletes node 1.
const list_case list_cases[] = {
	{"sorted by hash", {{0, "c", 1, 30}, {1, "a", 2, 10}, {2, "b", 3, 20}}, "a/2 b/3 c/1", ""},
	{"a higher version replaces", {{0, "x", 1, 5}, {1, "y", 2, 9}, {2, "x", 3, 5}}, "x/3 y/2", "0"},
	{"a lower version is dropped", {{0, "x", 4, 5}, {1, "x", 3, 5}}, "x/4", "1"},
	{"an equal version replaces", {{0, "x", 4, 5}, {1, "x", 4, 5}}, "x/4", "0"},
	{"same hash, other names: kept in insertion order",
	 {{0, "p", 1, 7}, {1, "q", 2, 7}, {2, "r", 3, 3}, {3, "s", 4, 7}},
	 "r/3 p/1 q/2 s/4",
	 ""},
	{"a match behind an equal hash", {{0, "p", 1, 7}, {1, "q", 2, 7}, {2, "q", 5, 7}}, "p/1 q/5", "1"},
	{"same name, other hash: not the same entry", {{0, "x", 1, 5}, {1, "x", 2, 6}}, "x/1 x/2", ""},
};

TEST_F(Dirents, versions_decide_between_entries_of_one_name)
{
	for (const auto &lc : list_cases) {
		for (auto st : lc.steps)
			add(st.i, st.name, st.version, st.hash);
		EXPECT_EQ(contents(), lc.contents) << lc.name;
		EXPECT_EQ(obsoleted(), lc.obsoleted) << lc.name;
		// Each case starts from an empty list and an empty obsoleted_refs. SetUp follows at once,
		// so the framework's own TearDown finds a fixture that is up.
		TearDown();
		SetUp();
	}
}

TEST_F(Dirents, a_placeholder_has_no_node_to_obsolete)
{
	add(0, "gone", 2, 5, true);
	add(1, "gone", 3, 5);
	EXPECT_EQ(contents(), "gone/3");
	add(2, "gone", 4, 5, true);
	EXPECT_EQ(obsoleted(), "1");
	add(3, "gone", 1, 5, true); // older, and nothing on flash
	EXPECT_EQ(contents(), "gone/4");
	EXPECT_EQ(obsoleted(), "1");
	// With no hash given, "zz" gets its real one, 258588, and sorts after 5. Its inode number 104
	// is 100 + 4, which identifies entry 4.
	add(4, "zz", 1); // a real hash next to the small ones
	EXPECT_EQ(list->next->ino, 104u);
}

} // namespace
