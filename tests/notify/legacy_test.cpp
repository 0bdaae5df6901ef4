// The in-kernel watch interface: a module's listener gets the events of
// its watches through watch_event, children's events through the parent
// flag, FSN_IGNORED on removal and death, and FSN_UNMOUNT at unmount;
// watches and listeners are freed by their last reference.
#include "../fs_namei/fixture.h"
#include <vector>
#include <string>
#include <orvane/inotify.h>
#include <orvane/file.h>

// The host build renames these two, whose names the C library has too.
extern "C" {
struct inotify_listener *k_inotify_init(const struct inotify_operations *ops);
s32 k_inotify_add_watch(struct inotify_listener *ih, struct inotify_watch *watch, struct inode *inode, u32 mask);
}

namespace {

struct call {
	struct inotify_watch *watch;
	u32 wd, mask, cookie;
	std::string name;
	struct inode *inode;
};
std::vector<call> calls;
std::vector<struct inotify_watch *> freed;

void rec_event(struct inotify_watch *w, u32 wd, u32 mask, u32 cookie, const char *name, struct inode *inode)
{
	calls.push_back({w, wd, mask, cookie, name ? name : "", inode});
	// As a module does: the list's reference goes with the watch's end.
	if (mask & FSN_IGNORED)
		put_inotify_watch(w);
}
void rec_free(struct inotify_watch *w)
{
	freed.push_back(w);
	delete w;
}
const struct inotify_operations rec_ops = {rec_event, rec_free};

class Legacy : public VfsTree {
protected:
	struct inotify_listener *ih = nullptr;
	void SetUp() override
	{
		VfsTree::SetUp();
		calls.clear();
		freed.clear();
		ih = k_inotify_init(&rec_ops);
		ASSERT_FALSE(IS_ERR(ih));
	}
	void TearDown() override
	{
		if (ih)
			inotify_destroy(ih);
		VfsTree::TearDown();
	}
	struct inotify_watch *watch(struct inode *inode, u32 mask, s32 *wd)
	{
		auto *w = new inotify_watch;
		inotify_init_watch(w);
		*wd = k_inotify_add_watch(ih, w, inode, mask);
		if (*wd < 0) {
			delete w;
			return nullptr;
		}
		return w;
	}
};

TEST_F(Legacy, watches_hear_their_events_and_children_through_the_parent)
{
	struct dentry *dir = mkdir("d");
	struct dentry *child = mkfile("d/c");
	s32 wd1, wd2;
	ASSERT_TRUE(watch(dir->d_inode, FSN_CREATE | FSN_MODIFY | 0x10000u, &wd1));
	ASSERT_TRUE(watch(child->d_inode, FSN_ATTRIB, &wd2));
	EXPECT_EQ(wd1, 1);
	EXPECT_EQ(wd2, 2);
	EXPECT_TRUE(child->d_flags & DENTRY_LEGACY_PARENT_WATCHED);
	inotify_dentry_parent_queue_event(child, FSN_MODIFY, 0, "c");
	inotify_inode_queue_event(child->d_inode, FSN_ATTRIB, 0, nullptr, nullptr);
	inotify_inode_queue_event(child->d_inode, FSN_MODIFY, 0, nullptr, nullptr); // not asked for
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].wd, (u32)wd1);
	EXPECT_EQ(calls[0].mask, FSN_MODIFY);
	EXPECT_EQ(calls[0].name, "c");
	EXPECT_EQ(calls[0].inode, child->d_inode);
	EXPECT_EQ(calls[1].wd, (u32)wd2);

	// The mask is filtered, replaced or added to.
	EXPECT_EQ(inotify_find_update_watch(ih, dir->d_inode, FSN_DELETE), wd1);
	struct inotify_watch *found = nullptr;
	EXPECT_EQ(inotify_find_watch(ih, dir->d_inode, &found), wd1);
	EXPECT_EQ(found->mask, FSN_DELETE);
	EXPECT_EQ(inotify_find_update_watch(ih, dir->d_inode, FSN_CREATE | IN_MASK_ADD), wd1);
	EXPECT_EQ(found->mask, FSN_DELETE | FSN_CREATE);
	put_inotify_watch(found);
	EXPECT_EQ(inotify_find_update_watch(ih, dir->d_inode, IN_MASK_ADD), -EINVAL);
	EXPECT_EQ(inotify_find_update_watch(ih, mkfile("other")->d_inode, FSN_CREATE), -ENOENT);
	s32 bad;
	EXPECT_EQ(watch(dir->d_inode, 0x10000u, &bad), nullptr);
	EXPECT_EQ(bad, -EINVAL);
}

// File events pass the gate in front of the hooks for the older watches
// too: on the file itself and on its directory, and not without them.
TEST_F(Legacy, file_events_reach_watches_on_the_file_and_on_its_directory)
{
	struct dentry *dir = mkdir("d");
	struct dentry *child = mkfile("d/c");
	file_event_notify(child, FSN_MODIFY, nullptr);
	EXPECT_TRUE(calls.empty());
	s32 wd1, wd2;
	ASSERT_TRUE(watch(child->d_inode, FSN_MODIFY, &wd1));
	file_event_notify(child, FSN_MODIFY, nullptr);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].wd, (u32)wd1);
	ASSERT_EQ(inotify_rm_wd(ih, (u32)wd1), 0);
	calls.clear();
	file_event_notify(child, FSN_MODIFY, nullptr);
	EXPECT_TRUE(calls.empty()) << "the watch is gone";

	ASSERT_TRUE(watch(dir->d_inode, FSN_ACCESS, &wd2));
	file_event_notify(child, FSN_ACCESS, nullptr);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].wd, (u32)wd2);
	EXPECT_EQ(calls[0].mask, FSN_ACCESS);
	EXPECT_EQ(calls[0].name, "c");
	EXPECT_EQ(calls[0].inode, child->d_inode);
}

TEST_F(Legacy, ends_of_watches)
{
	struct dentry *dir = mkdir("d");
	struct dentry *child = mkfile("d/c");
	struct inode *c = child->d_inode;
	int before = atomic_read(&c->i_count);
	s32 wd1, wd2, wd3;
	ASSERT_TRUE(watch(dir->d_inode, FSN_CREATE, &wd1));
	ASSERT_TRUE(watch(c, FSN_MODIFY | FSN_ONESHOT, &wd2));
	EXPECT_EQ(atomic_read(&c->i_count), before + 1);

	// Removal by descriptor: FSN_IGNORED, the children's flag goes.
	EXPECT_EQ(inotify_rm_wd(ih, (u32)wd1), 0);
	EXPECT_EQ(inotify_rm_wd(ih, (u32)wd1), -EINVAL);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].mask, FSN_IGNORED);
	EXPECT_EQ(calls[0].wd, (u32)wd1);
	EXPECT_FALSE(child->d_flags & DENTRY_LEGACY_PARENT_WATCHED);
	EXPECT_EQ(freed.size(), 1u);

	// A one-shot watch leaves with its first event, without FSN_IGNORED.
	inotify_inode_queue_event(c, FSN_MODIFY, 0, nullptr, nullptr);
	inotify_inode_queue_event(c, FSN_MODIFY, 0, nullptr, nullptr);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[1].mask, FSN_MODIFY);
	EXPECT_TRUE(list_empty(&c->inotify_watches));
	put_inotify_watch(calls[1].watch); // the list's reference, which the module holds
	EXPECT_EQ(atomic_read(&c->i_count), before);

	// Death: FSN_IGNORED for every watch of the inode.
	ASSERT_TRUE(watch(c, FSN_ATTRIB, &wd3));
	EXPECT_GT(wd3, wd2);
	inotify_inode_is_dead(c);
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[2].mask, FSN_IGNORED);
	EXPECT_EQ(calls[2].wd, (u32)wd3);
	EXPECT_EQ(freed.size(), 3u);
	EXPECT_EQ(atomic_read(&c->i_count), before);
}

TEST_F(Legacy, unmount_tells_and_ends_each_watch)
{
	mkdir("m");
	struct vfsmount *mnt = mount_ramfs("m");
	ASSERT_FALSE(IS_ERR_OR_NULL(mnt));
	struct inode *x = mkfile("m/x")->d_inode;
	s32 wd;
	ASSERT_TRUE(watch(x, FSN_MODIFY, &wd));
	spin_lock(&inode_lock);
	inotify_unmount_inodes(&x->i_sb->s_inodes);
	spin_unlock(&inode_lock);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].mask, FSN_UNMOUNT);
	EXPECT_EQ(calls[1].mask, FSN_IGNORED);
	EXPECT_TRUE(list_empty(&x->inotify_watches));
	EXPECT_EQ(freed.size(), 1u);
}

TEST_F(Legacy, destroying_the_listener_removes_its_watches_quietly)
{
	struct inode *a = mkfile("a")->d_inode, *b = mkfile("b")->d_inode;
	s32 wd;
	ASSERT_TRUE(watch(a, FSN_MODIFY, &wd) && watch(b, FSN_MODIFY, &wd));
	inotify_destroy(ih);
	ih = nullptr;
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(freed.size(), 2u);
	EXPECT_TRUE(list_empty(&a->inotify_watches) && list_empty(&b->inotify_watches));
}

}
