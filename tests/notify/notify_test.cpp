// The notification core over a real VFS tree: marks and the masks derived
// from them, delivery to a watched inode and to a watching parent, the
// merge of equal events and the overflow event, and the clean-up of marks
// on detach, group release, inode deletion and unmount.
#include "../fs_namei/fixture.h"
#include <vector>
#include <string>
#include <orvane/fsnotify.h>
#include <orvane/slab.h>
#include <orvane/file.h>
#include "../../fs/notify/fsnotify_internal.h"

namespace {

// A copy of an event's fields, so tests can look at them after the event itself is released. The
// inode pointer holds no reference.
struct seen_event {
	struct inode *to_tell;
	u32 mask;
	std::string name;
	u32 cookie;
};

// A backend that queues what it gets and records each detached mark.
std::vector<struct notify_mark *> freed_marks;
// Filled by the freeing_mark hook on detach, whereas freed_marks is filled when the last reference
// goes. A refused mark appears only in the latter.
std::vector<struct notify_mark *> detached_marks;
int groups_freed;

// Looks up this group's mark under the inode's lock and decides from the mark's own mask. The
// lookup hands back a reference, which must be dropped on both outcomes once a mark is found.
bool rec_should_send(struct notify_group *group, struct inode *inode, u32 mask)
{
	spin_lock(&inode->i_lock);
	struct notify_mark *mark = fsnotify_mark_lookup(group, inode);
	spin_unlock(&inode->i_lock);
	if (!mark)
		return false;
	// The child flag is left out of the match because it is not an event. A mark of FSN_MODIFY |
	// FSN_EVENT_ON_CHILD and an event of FSN_ACCESS | FSN_EVENT_ON_CHILD share only that flag,
	// which must not count as interest.
	bool send = mark->mask & mask & ~FSN_EVENT_ON_CHILD;
	fsnotify_mark_release(mark);
	return send;
}

int rec_handle_event(struct notify_group *group, struct fsnotify_event *event)
{
	return fsnotify_queue_event(group, event, nullptr);
}

void rec_freeing_mark(struct notify_mark *mark, struct notify_group *) { detached_marks.push_back(mark); }
void rec_free_group_priv(struct notify_group *) { groups_freed++; }

const struct notify_group_ops rec_ops = {
	.should_send = rec_should_send,
	.handle_event = rec_handle_event,
	.free_group_priv = rec_free_group_priv,
	.freeing_mark = rec_freeing_mark,
};

// Runs on the last release of a mark made by watch(), which allocates with new. The pointers left
// in freed_marks are good for counting and comparing, not for following.
void free_mark(struct notify_mark *mark)
{
	freed_marks.push_back(mark);
	delete mark;
}

// Fixture that adds notification groups to the VFS tree. Groups from group() belong to the fixture
// until drop() or TearDown; tests that obtain a group directly must release it themselves.
class Notify : public VfsTree {
protected:
	std::vector<struct notify_group *> groups;
	// A fresh number for each group() call, since asking again for a number in use with the same
	// mask and table returns the existing group.
	u32 next_num = 1;

	void SetUp() override
	{
		VfsTree::SetUp();
		ASSERT_EQ(fsnotify_boot_init(), 0);
		freed_marks.clear();
		detached_marks.clear();
		groups_freed = 0;
	}
	void TearDown() override
	{
		// Groups go before the tree, because their marks hold references on its inodes. The list
		// check then catches a group that a test obtained and did not release.
		for (auto *g : groups)
			fsnotify_group_release(g);
		EXPECT_TRUE(list_empty(&fsnotify_groups));
		VfsTree::TearDown();
	}

	struct notify_group *group(u32 max_events = 0xffffffffu)
	{
		struct notify_group *g = fsnotify_group_obtain(next_num++, 0, &rec_ops);
		EXPECT_FALSE(IS_ERR(g));
		g->max_events = max_events;
		groups.push_back(g);
		return g;
	}
	void drop(struct notify_group *g)
	{
		// Taken off the list first, or TearDown would release the group a second time.
		std::erase(groups, g);
		fsnotify_group_release(g);
	}
	// A mark of group g on inode wanting mask; the mark keeps only the
	// attached reference.
	struct notify_mark *watch(struct notify_group *g, struct inode *inode, u32 mask, int *err = nullptr)
	{
		auto *m = new notify_mark;
		fsnotify_mark_setup(m, free_mark);
		m->mask = mask;
		int ret = fsnotify_mark_attach(m, g, inode);
		if (err)
			*err = ret;
		// Attaching is followed by an explicit recompute of the group's mask, which the tests then
		// read. A refused mark adds nothing, so the step is skipped.
		if (!ret)
			fsnotify_group_mask_update(g);
		// Drops the creator's reference. After a refused attach it is the last one, so the mark is
		// freed here and the caller gets null.
		fsnotify_mark_release(m);
		return ret ? nullptr : m;
	}
	void unwatch(struct notify_mark *m)
	{
		// The extra reference keeps the mark alive while detaching gives up the attached one. The
		// release below is then the last, so callers must not use the mark afterwards unless they
		// hold a reference.
		fsnotify_mark_hold(m);
		fsnotify_mark_detach(m);
		fsnotify_mark_release(m);
	}
	// Empties the queue in order under its mutex. Each event taken comes with a reference, dropped
	// only after its fields and name have been copied.
	std::vector<seen_event> take_all(struct notify_group *g)
	{
		std::vector<seen_event> out;
		mutex_lock(&g->notification_mutex);
		while (!fsnotify_queue_empty(g)) {
			struct fsnotify_event *e = fsnotify_queue_take(g);
			out.push_back({e->to_tell, e->mask, e->file_name ? e->file_name : "", e->cookie});
			fsnotify_event_release(e);
		}
		mutex_unlock(&g->notification_mutex);
		return out;
	}
	// Reports an event on the inode itself, with the same inode as its data and a cookie of 0.
	void event_on(struct inode *inode, u32 mask, const char *name = nullptr)
	{
		fsnotify(inode, mask, inode, FSN_DATA_INODE, name, 0);
	}
};

}

TEST_F(Notify, marks_make_the_inode_and_group_masks)
{
	struct inode *a = mkfile("a")->d_inode;
	struct notify_group *g1 = group(), *g2 = group();
	// Counts are compared with this starting value because the tree holds references too; each
	// attached mark adds one.
	int before = atomic_read(&a->i_count);
	struct notify_mark *m1 = watch(g1, a, FSN_MODIFY);
	struct notify_mark *m2 = watch(g2, a, FSN_OPEN | FSN_ACCESS);
	ASSERT_TRUE(m1 && m2);
	EXPECT_EQ(a->i_fsnotify_mask, FSN_MODIFY | FSN_OPEN | FSN_ACCESS);
	EXPECT_EQ(g1->mask, FSN_MODIFY);
	EXPECT_EQ(atomic_read(&a->i_count), before + 2);
	EXPECT_EQ(atomic_read(&a->i_sb->s_fsnotify_marks), 2);

	// A second mark of one group on one inode is refused; the first stays.
	int err = 0;
	EXPECT_EQ(watch(g1, a, FSN_DELETE_SELF, &err), nullptr);
	EXPECT_EQ(err, -EEXIST);
	EXPECT_EQ(freed_marks.size(), 1u); // the refused one
	freed_marks.clear();
	EXPECT_EQ(m1->mask, FSN_MODIFY);
	EXPECT_EQ(a->i_fsnotify_mask, FSN_MODIFY | FSN_OPEN | FSN_ACCESS);

	// Detaching recomputes the masks, tells the backend, frees the record
	// and lets go of the inode.
	unwatch(m2);
	EXPECT_EQ(a->i_fsnotify_mask, FSN_MODIFY);
	ASSERT_EQ(detached_marks.size(), 1u);
	EXPECT_EQ(detached_marks[0], m2);
	ASSERT_EQ(freed_marks.size(), 1u);
	EXPECT_EQ(atomic_read(&a->i_count), before + 1);
	fsnotify_group_mask_update(g2);
	EXPECT_EQ(g2->mask, 0u);
	// The global mask follows the groups' masks: FSN_OPEN was wanted only by g2, so it goes once
	// g2's mask is recomputed.
	EXPECT_EQ(fsnotify_mask & FSN_OPEN, 0u);

	// Detaching twice is harmless.
	fsnotify_mark_hold(m1);
	fsnotify_mark_detach(m1);
	fsnotify_mark_detach(m1);
	fsnotify_mark_release(m1);
	EXPECT_EQ(detached_marks.size(), 2u);
	EXPECT_EQ(a->i_fsnotify_mask, 0u);
	EXPECT_EQ(atomic_read(&a->i_sb->s_fsnotify_marks), 0);
	EXPECT_EQ(atomic_read(&a->i_count), before);
}

TEST_F(Notify, group_numbers_are_shared_only_with_the_same_mask_and_table)
{
	// Numbers such as 0x5000 stay clear of those next_num hands out from 1.
	struct notify_group *g = fsnotify_group_obtain(0x5000, 0, &rec_ops);
	ASSERT_FALSE(IS_ERR(g));
	// Sharing takes another reference on the same group, so two releases are needed below and only
	// the second one frees it.
	EXPECT_EQ(fsnotify_group_obtain(0x5000, 0, &rec_ops), g);
	EXPECT_EQ(PTR_ERR(fsnotify_group_obtain(0x5000, FSN_OPEN, &rec_ops)), -EEXIST);
	fsnotify_group_release(g);
	EXPECT_EQ(groups_freed, 0);
	fsnotify_group_release(g);
	EXPECT_EQ(groups_freed, 1);
}

TEST_F(Notify, releasing_a_group_detaches_its_marks)
{
	struct inode *a = mkfile("a")->d_inode, *b = mkfile("b")->d_inode;
	struct notify_group *g = group();
	ASSERT_TRUE(watch(g, a, FSN_MODIFY) && watch(g, b, FSN_MODIFY));
	// Leaves an event queued, so the release also has to deal with a queue that is not empty.
	event_on(a, FSN_MODIFY);
	drop(g);
	EXPECT_EQ(detached_marks.size(), 2u);
	EXPECT_EQ(freed_marks.size(), 2u);
	EXPECT_EQ(groups_freed, 1);
	EXPECT_EQ(a->i_fsnotify_mask | b->i_fsnotify_mask, 0u);
	EXPECT_EQ(atomic_read(&a->i_sb->s_fsnotify_marks), 0);
}

TEST_F(Notify, delivery_follows_the_marks)
{
	struct inode *a = mkfile("a")->d_inode, *b = mkfile("b")->d_inode;
	struct notify_group *g1 = group(), *g2 = group();
	ASSERT_TRUE(watch(g1, a, FSN_MODIFY | FSN_ATTRIB) && watch(g2, a, FSN_ATTRIB) && watch(g2, b, FSN_MODIFY));
	event_on(a, FSN_MODIFY);
	event_on(a, FSN_ATTRIB);
	event_on(b, FSN_MODIFY);
	event_on(b, FSN_ACCESS);                    // nobody wants it
	event_on(a, FSN_EVENT_ON_CHILD);            // no event bit at all
	auto e1 = take_all(g1), e2 = take_all(g2);
	ASSERT_EQ(e1.size(), 2u);
	EXPECT_EQ(e1[0].mask, FSN_MODIFY);
	EXPECT_EQ(e1[1].mask, FSN_ATTRIB);
	ASSERT_EQ(e2.size(), 2u);
	EXPECT_EQ(e2[0].to_tell, a);
	EXPECT_EQ(e2[0].mask, FSN_ATTRIB);
	EXPECT_EQ(e2[1].to_tell, b);
}

// An event merges only with the one at the tail of the queue. The seven events leave five: the
// second a joins the first, the a after b stands alone, the second x joins the first, and y
// differs by name.
TEST_F(Notify, equal_consecutive_events_merge)
{
	struct inode *d = mkdir("d")->d_inode;
	struct inode *a = mkfile("a")->d_inode, *b = mkfile("b")->d_inode;
	struct notify_group *g = group();
	ASSERT_TRUE(watch(g, a, FSN_MODIFY) && watch(g, b, FSN_MODIFY) && watch(g, d, FSN_CREATE));
	event_on(a, FSN_MODIFY);
	event_on(a, FSN_MODIFY);
	event_on(b, FSN_MODIFY);
	event_on(a, FSN_MODIFY);
	event_on(d, FSN_CREATE, "x");
	event_on(d, FSN_CREATE, "x");
	event_on(d, FSN_CREATE, "y");
	auto e = take_all(g);
	ASSERT_EQ(e.size(), 5u);
	EXPECT_EQ(e[0].to_tell, a);
	EXPECT_EQ(e[1].to_tell, b);
	EXPECT_EQ(e[2].to_tell, a);
	EXPECT_EQ(e[3].name, "x");
	EXPECT_EQ(e[4].name, "y");
}

TEST_F(Notify, a_full_queue_ends_in_one_overflow_event)
{
	struct inode *a = mkfile("a")->d_inode;
	// Two groups, so the shared overflow event needs a holder of its own
	// on the second queue.
	struct notify_group *g = group(3), *h = group(3);
	ASSERT_TRUE(watch(g, a, 0xfff) && watch(h, a, 0xfff));
	// Neighbours differ so that nothing merges. With a limit of three, the first three are queued,
	// the fourth brings the overflow event and the last two are dropped, which makes a length of 3
	// + 1 = 4.
	const u32 masks[] = {FSN_ACCESS, FSN_MODIFY, FSN_ATTRIB, FSN_OPEN, FSN_CLOSE_WRITE, FSN_ACCESS};
	for (u32 m : masks)
		event_on(a, m);
	for (auto *q : {g, h}) {
		EXPECT_EQ(q->q_len, 4u);
		auto e = take_all(q);
		ASSERT_EQ(e.size(), 4u);
		EXPECT_EQ(e[2].mask, FSN_ATTRIB);
		EXPECT_EQ(e[3].mask, FSN_Q_OVERFLOW);
		EXPECT_EQ(e[3].to_tell, nullptr);
	}
	// Room again: events queue normally.
	event_on(a, FSN_OPEN);
	EXPECT_EQ(take_all(g).size(), 1u);
	// Both queues have given back their references to the shared overflow event, leaving the one
	// it starts with. A higher count would mean a leak.
	EXPECT_EQ(atomic_read(&fsnotify_overflow_event.refcount), 1);
}

TEST_F(Notify, flushing_a_queue_frees_its_private_data)
{
	// Static, because a lambda without captures is what converts to the plain function pointer in
	// the table; it is reset since it outlives the test.
	static int freed;
	freed = 0;
	// A local copy of the table, so the group using it has to be released before this function
	// returns.
	struct notify_group_ops ops = rec_ops;
	ops.free_event_priv = [](struct fsnotify_event_priv *p) {
		freed++;
		delete p;
	};
	struct notify_group *g = fsnotify_group_obtain(0x6000, 0, &ops);
	ASSERT_FALSE(IS_ERR(g));
	struct inode *a = mkfile("a")->d_inode;
	for (u32 m : {FSN_OPEN, FSN_ACCESS}) {
		struct fsnotify_event *e = fsnotify_event_new(a, m, a, FSN_DATA_INODE, nullptr, 0, GFP_KERNEL);
		auto *p = new fsnotify_event_priv{g, {}};
		ASSERT_EQ(fsnotify_queue_event(g, e, p), 0);
		// Drops the creator's reference; the queue holds its own, so the event and its private
		// data last until the group is released.
		fsnotify_event_release(e);
	}
	fsnotify_group_release(g);
	EXPECT_EQ(freed, 2);
}

TEST_F(Notify, a_directory_hears_of_its_children_only_when_it_asks)
{
	struct dentry *dir = mkdir("d");
	struct dentry *child = mkfile("d/c");
	struct notify_group *g = group();
	struct notify_mark *m = watch(g, dir->d_inode, FSN_MODIFY | FSN_EVENT_ON_CHILD);
	ASSERT_TRUE(m);
	// Attaching a mark that asks for child events sets this flag on children that already exist.
	EXPECT_TRUE(child->d_flags & DENTRY_PARENT_WATCHED);
	__fsnotify_parent(child, FSN_MODIFY);
	__fsnotify_parent(child, FSN_ACCESS); // not asked for
	auto e = take_all(g);
	ASSERT_EQ(e.size(), 1u);
	EXPECT_EQ(e[0].to_tell, dir->d_inode);
	// The event is addressed to the directory and named after the child, and the added child flag
	// tells it from an event on the directory itself.
	EXPECT_EQ(e[0].mask, FSN_MODIFY | FSN_EVENT_ON_CHILD);
	EXPECT_EQ(e[0].name, "c");

	// Watching only itself: the children's flags are stale until the next
	// child event puts them right, and that event goes nowhere.
	spin_lock(&m->lock);
	// Writing both masks by hand, each under its lock, bypasses the recompute that would have
	// refreshed the children's flags.
	m->mask = FSN_DELETE_SELF;
	spin_unlock(&m->lock);
	spin_lock(&dir->d_inode->i_lock);
	dir->d_inode->i_fsnotify_mask = FSN_DELETE_SELF;
	spin_unlock(&dir->d_inode->i_lock);
	EXPECT_TRUE(child->d_flags & DENTRY_PARENT_WATCHED);
	__fsnotify_parent(child, FSN_MODIFY);
	EXPECT_FALSE(child->d_flags & DENTRY_PARENT_WATCHED);
	EXPECT_TRUE(take_all(g).empty());
}

TEST_F(Notify, deleting_an_inode_drops_its_marks)
{
	struct inode *a = mkfile("a")->d_inode;
	struct notify_group *g = group();
	ASSERT_TRUE(watch(g, a, FSN_DELETE_SELF));
	// Calls the deletion hook directly, so the inode is still there to be inspected afterwards.
	__fsnotify_inode_delete(a);
	EXPECT_EQ(detached_marks.size(), 1u);
	EXPECT_EQ(a->i_fsnotify_mask, 0u);
	EXPECT_EQ(atomic_read(&a->i_sb->s_fsnotify_marks), 0);
}

TEST_F(Notify, the_unmount_sweep_tells_every_watched_inode_and_detaches)
{
	mkdir("m");
	struct vfsmount *mnt = mount_ramfs("m");
	ASSERT_FALSE(IS_ERR_OR_NULL(mnt));
	struct inode *x = mkfile("m/x")->d_inode, *y = mkdir("m/y")->d_inode;
	struct inode *outside = mkfile("o")->d_inode;
	struct notify_group *g = group();
	// The mark outside is on another superblock and must survive the sweep. x also wants
	// FSN_MODIFY, yet hears only of the unmount.
	ASSERT_TRUE(watch(g, x, FSN_MODIFY | FSN_UNMOUNT) && watch(g, y, FSN_UNMOUNT) &&
		    watch(g, outside, FSN_UNMOUNT));
	struct superblock *sb = x->i_sb;
	// The sweep is called with inode_lock held, as its caller has to arrange.
	spin_lock(&inode_lock);
	fsnotify_sweep_unmount(sb);
	spin_unlock(&inode_lock);
	EXPECT_EQ(atomic_read(&sb->s_fsnotify_marks), 0);
	EXPECT_EQ(x->i_fsnotify_mask | y->i_fsnotify_mask, 0u);
	EXPECT_EQ(outside->i_fsnotify_mask, FSN_UNMOUNT);
	auto e = take_all(g);
	ASSERT_EQ(e.size(), 2u);
	for (auto &ev : e) {
		EXPECT_EQ(ev.mask, FSN_UNMOUNT);
		EXPECT_TRUE(ev.to_tell == x || ev.to_tell == y);
	}
	EXPECT_EQ(detached_marks.size(), 2u);
}

TEST_F(Notify, move_cookies_count_up_from_one_per_call)
{
	u32 a = fsnotify_get_cookie(), b = fsnotify_get_cookie();
	// Zero is what event_on() passes for events that have no partner, so a real cookie must differ
	// from it.
	EXPECT_NE(a, 0u);
	EXPECT_EQ(b, a + 1);
}

// A file event goes through the gate in front of the hooks: unwatched
// files and marks that want other events hear nothing, and each kind of
// watcher hears just what the hooks alone give it.
TEST_F(Notify, file_events_reach_marks_on_the_file_and_on_its_directory)
{
	struct dentry *dir = mkdir("d");
	struct dentry *child = mkfile("d/c"), *other = mkfile("d/o");
	struct notify_group *g = group();
	// This puts FSN_MODIFY into the group's mask, so the silence that follows comes from the child
	// having no mark, not from the event being unwanted everywhere.
	ASSERT_TRUE(watch(g, other->d_inode, FSN_MODIFY));
	file_event_notify(child, FSN_MODIFY, nullptr);
	EXPECT_TRUE(take_all(g).empty()) << "a group watching another file";

	struct notify_mark *m = watch(g, child->d_inode, FSN_ACCESS);
	ASSERT_TRUE(m);
	file_event_notify(child, FSN_MODIFY, nullptr);
	EXPECT_TRUE(take_all(g).empty()) << "a mark wanting another event";
	file_event_notify(child, FSN_ACCESS, nullptr);
	auto e = take_all(g);
	ASSERT_EQ(e.size(), 1u);
	EXPECT_EQ(e[0].to_tell, child->d_inode);
	EXPECT_EQ(e[0].mask, FSN_ACCESS);
	// With the child's own mark gone, its next event can reach the group only through the
	// directory.
	unwatch(m);

	// The directory's mark on its children, and a directory's own event.
	ASSERT_TRUE(watch(g, dir->d_inode, FSN_MODIFY | FSN_ACCESS | FSN_EVENT_ON_CHILD));
	file_event_notify(child, FSN_MODIFY, nullptr);
	// The directory's own event arrives with FSN_ISDIR added and without the child flag, although
	// its mark asks for child events.
	file_event_notify(dir, FSN_ACCESS, nullptr);
	e = take_all(g);
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].to_tell, dir->d_inode);
	EXPECT_EQ(e[0].mask, FSN_MODIFY | FSN_EVENT_ON_CHILD);
	EXPECT_EQ(e[0].name, "c");
	EXPECT_EQ(e[1].to_tell, dir->d_inode);
	EXPECT_EQ(e[1].mask, FSN_ACCESS | FSN_ISDIR);
}
