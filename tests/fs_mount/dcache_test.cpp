// The dentry cache: name storage, lookup, the unused list and its pruning,
// reference dropping and deletion.
#include "mount_fixture.h"
#include <cstring>
#include <orvane/gfp.h>

namespace {

struct Dcache : MountTest {
	struct vfsmount *mnt = nullptr;
	struct dentry *root = nullptr;
	void SetUp() override
	{
		MountTest::SetUp();
		mnt = do_kern_mount("mtest", 0, "scratch", nullptr);
		ASSERT_FALSE(IS_ERR(mnt));
		root = mnt->mnt_root;
	}
	void TearDown() override { mntput(mnt); }
	static struct hashed_name name(const char *s)
	{
		return {dentry_name_hash((const unsigned char *)s, (u32)strlen(s)), (u32)strlen(s),
			(const unsigned char *)s};
	}
	// A hashed negative entry under root, unused once the caller puts it.
	struct dentry *negative(const char *s)
	{
		struct dentry *d = d_alloc_name(root, s);
		d_instantiate(d, nullptr);
		d_rehash(d);
		return d;
	}
};

TEST_F(Dcache, name_hash_is_the_documented_one)
{
	// ((0 + (0x61 << 4) + (0x61 >> 4)) * 11 for "a".
	EXPECT_EQ(dentry_name_hash((const unsigned char *)"a", 1), (0x610u + 6u) * 11u);
	EXPECT_EQ(dentry_hash_mask, 1023u) << "dhash_entries=1000 rounds to 1024 buckets";
}

TEST_F(Dcache, long_names_live_apart_and_renames_move_the_storage)
{
	std::string n39(39, 'x'), n40(40, 'y');
	struct dentry *a = mtest_make(root, n39.c_str(), S_IFREG | 0644);
	struct dentry *b = mtest_make(root, n40.c_str(), S_IFREG | 0644);
	EXPECT_EQ(a->d_name.name, a->d_iname);
	EXPECT_NE(b->d_name.name, b->d_iname);
	d_move(a, b); // a takes b's name, b is left unhashed with a's
	EXPECT_EQ(std::string((const char *)a->d_name.name), n40);
	EXPECT_NE(a->d_name.name, a->d_iname);
	EXPECT_EQ(std::string((const char *)b->d_name.name), n39);
	EXPECT_EQ(b->d_name.name, b->d_iname);
	EXPECT_EQ(a->d_name.len, 40u);
	EXPECT_EQ(b->d_name.len, 39u);
	struct hashed_name q = name(n40.c_str());
	struct dentry *found = d_lookup(root, &q);
	EXPECT_EQ(found, a);
	dput(found);
	q = name(n39.c_str());
	EXPECT_EQ(d_lookup(root, &q), nullptr) << "the target of a move is unhashed";
	d_delete(b);
	dput(b);
	d_delete(a);
	dput(a);
}

TEST_F(Dcache, lookup_tells_parents_and_lengths_apart)
{
	struct dentry *dir = mtest_make(root, "dir");
	struct dentry *f = mtest_make(root, "abc", S_IFREG | 0644);
	struct hashed_name q = name("abc");
	EXPECT_EQ(d_lookup(dir, &q), nullptr) << "same name, other parent";
	struct hashed_name shorter = {q.hash, 2, q.name};
	EXPECT_EQ(d_lookup(root, &shorter), nullptr) << "same bytes and hash, other length";
	struct dentry *d = d_lookup(root, &q);
	EXPECT_EQ(d, f);
	dput(d);
	EXPECT_EQ(find_inode_number(root, &q), f->d_inode->i_ino);
	struct dentry *neg = negative("none");
	q = name("none");
	d = d_lookup(root, &q);
	ASSERT_EQ(d, neg) << "negative entries are found too";
	EXPECT_EQ(d->d_inode, nullptr);
	EXPECT_EQ(find_inode_number(root, &q), 0u);
	dput(d);
	dput(neg);
	EXPECT_EQ(d_validate(f, root), 1);
	dput(f);
	EXPECT_EQ(d_validate(f, dir), 0);
}

TEST_F(Dcache, unused_entries_survive_one_pass_of_the_shrinker)
{
	struct dentry *d = negative("cached");
	dput(d);
	EXPECT_TRUE(d->d_flags & DENTRY_REFERENCED);
	EXPECT_EQ(mnt->mnt_sb->s_nr_dentry_unused, 1);
	int unused = dentry_state.nr_unused;
	EXPECT_EQ(dentry_cache_shrink(0, GFP_KERNEL), (unused / 100) * sysctl_vfs_cache_pressure);
	EXPECT_EQ(dentry_cache_shrink(1, GFP_KERNEL & ~__GFP_FS), -1) << "may not call into filesystems";
	EXPECT_EQ(dentry_state.nr_unused, unused);

	// Only the oldest entry is asked for: the first pass spares it.
	dentry_cache_shrink(dentry_state.nr_unused, GFP_KERNEL);
	struct hashed_name q = name("cached");
	struct dentry *again = d_lookup(root, &q);
	ASSERT_EQ(again, d);
	EXPECT_FALSE(d->d_flags & DENTRY_REFERENCED);
	dput(again); // still on the list, so not marked again: the next pass frees it
	dentry_cache_shrink(dentry_state.nr_unused, GFP_KERNEL);
	EXPECT_EQ(d_lookup(root, &q), nullptr);
	EXPECT_EQ(mnt->mnt_sb->s_nr_dentry_unused, 0);

	struct dentry *other = negative("other");
	dput(other);
	EXPECT_EQ(mnt->mnt_sb->s_nr_dentry_unused, 1);
	shrink_dcache_sb(mnt->mnt_sb);
	EXPECT_EQ(mnt->mnt_sb->s_nr_dentry_unused, 0);
	q = name("other");
	EXPECT_EQ(d_lookup(root, &q), nullptr) << "freed at once, referenced or not";
}

int delete_answer, delete_asked;
int counted_delete(struct dentry *)
{
	delete_asked++;
	return delete_answer;
}
const struct dentry_ops counted_delete_ops = {.d_delete = counted_delete};

// The last put of an entry already on the unused list still asks the
// filesystem's delete test, keeping the entry or freeing it as told.
TEST_F(Dcache, last_put_of_a_listed_entry_asks_the_delete_test)
{
	struct dentry *d = negative("asked");
	d->d_op = &counted_delete_ops;
	delete_answer = 0;
	delete_asked = 0;
	dput(d); // onto the unused list
	EXPECT_EQ(delete_asked, 1);
	struct hashed_name q = name("asked");
	for (int answer : {0, 1}) {
		int allocated = dentry_state.nr_dentry;
		struct dentry *again = d_lookup(root, &q);
		ASSERT_EQ(again, d) << answer;
		delete_answer = answer;
		delete_asked = 0;
		dput(again);
		EXPECT_GE(delete_asked, 1) << answer;
		EXPECT_EQ(dentry_state.nr_dentry, allocated - answer) << answer;
	}
	EXPECT_EQ(d_lookup(root, &q), nullptr);
}

TEST_F(Dcache, putting_an_unhashed_entry_frees_its_unhashed_parents)
{
	int allocated = dentry_state.nr_dentry;
	struct dentry *a = d_alloc_name(root, "a");
	struct dentry *b = d_alloc_name(a, "b");
	struct dentry *c = d_alloc_name(b, "c");
	dput(b);
	dput(a); // the children hold them now
	EXPECT_EQ(dentry_state.nr_dentry, allocated + 3);
	dput(c);
	EXPECT_EQ(dentry_state.nr_dentry, allocated);
	EXPECT_TRUE(list_empty(&root->d_subdirs));
}

TEST_F(Dcache, delete_by_the_only_user_leaves_a_negative_entry)
{
	struct dentry *f = mtest_make(root, "f", S_IFREG | 0644);
	f->d_inode->i_nlink = 0;
	d_delete(f);
	EXPECT_EQ(f->d_inode, nullptr);
	EXPECT_FALSE(f->d_flags & DENTRY_UNHASHED);
	dput(f);

	struct dentry *g = mtest_make(root, "g", S_IFREG | 0644);
	struct dentry *other = dget(g);
	d_delete(g);
	EXPECT_NE(g->d_inode, nullptr) << "another user keeps the inode";
	EXPECT_TRUE(g->d_flags & DENTRY_UNHASHED);
	dput(other);
	dput(g);
}

TEST_F(Dcache, invalidate_refuses_a_directory_in_use)
{
	struct dentry *dir = mtest_make(root, "busy");
	struct dentry *user = dget(dir);
	EXPECT_EQ(d_invalidate(dir), -EBUSY);
	dput(user);
	EXPECT_EQ(d_invalidate(dir), 0);
	EXPECT_TRUE(dir->d_flags & DENTRY_UNHASHED);
	dput(dir);
}

TEST_F(Dcache, a_disconnected_directory_joins_the_tree_where_it_is_found)
{
	struct dentry *dir = mtest_make(root, "joined");
	struct inode *inode = igrab(dir->d_inode);
	// Without aliases the inode gets a disconnected root of its own.
	d_delete(dget(dir)); // unhash dir: its inode keeps the alias while dir is in use
	dput(dir);
	struct dentry *found = d_obtain_alias(igrab(inode));
	ASSERT_FALSE(IS_ERR(found));
	EXPECT_EQ(found, dir) << "an existing alias is used";
	dput(found);
	d_delete(dir);
	dput(dir); // dir is gone with its alias
	struct dentry *anon = d_obtain_alias(igrab(inode));
	ASSERT_FALSE(IS_ERR(anon));
	EXPECT_TRUE(anon->d_flags & DENTRY_DISCONNECTED);
	EXPECT_EQ(anon->d_parent, anon);
	EXPECT_EQ(d_obtain_alias(nullptr), ERR_PTR(-ESTALE));

	struct dentry *lookup = d_alloc_name(root, "joined");
	struct dentry *res = d_splice_alias(inode, lookup);
	EXPECT_EQ(res, anon) << "the disconnected alias takes the looked-up name";
	EXPECT_EQ(anon->d_parent, root);
	EXPECT_STREQ((const char *)anon->d_name.name, "joined");
	struct hashed_name q = name("joined");
	struct dentry *again = d_lookup(root, &q);
	EXPECT_EQ(again, anon);
	dput(again);
	dput(lookup);
	dput(res); // the creation reference of the disconnected entry stays as the pin
}

} // namespace
