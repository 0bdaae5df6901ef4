// The walk without references: the same answers as the referenced walk,
// search permission on every component, and a change between its walk
// and its settling sends it back to the referenced walk.
#include "fixture.h"
#include <string>
#include <functional>
#include "kheaders_prep.h"
#include <orvane/rcupdate.h>

namespace {

using Refless = VfsTree;

struct Outcome {
	int err;
	struct path at;
	int last_kind;
	std::string last;
};

Outcome outcome_of(int err, struct lookup_data &ld)
{
	Outcome o {err, {}, ld.last_kind, ""};
	if (!err) {
		o.at = ld.position;
		if (ld.walk_flags & WALK_PARENT)
			o.last.assign((const char *)ld.last_name.name, ld.last_name.len);
		path_put(&ld.position);
	}
	if (ld.walk_root.mnt)
		path_put(&ld.walk_root);
	return o;
}

Outcome referenced_walk(const char *name, unsigned int flags)
{
	struct lookup_data ld {};
	int err = lookup_start_point(AT_FDCWD, name, flags, &ld);
	if (!err)
		err = walk_path_from_start(name, &ld);
	return outcome_of(err, ld);
}

Outcome walk_at(const char *name, unsigned int flags)
{
	struct lookup_data ld {};
	return outcome_of(walk_path_at(AT_FDCWD, name, flags, &ld), ld);
}

// The stretch alone: how it stopped (and its answer when it finished).
int refless_state(const char *name, unsigned int flags, int *err)
{
	struct lookup_data ld {};
	struct refless_walk rw;
	if (!refless_start(AT_FDCWD, name, flags, &ld, &rw))
		return -1;
	int state;
	{
		rcu_read_guard guard;
		state = walk_refless(name, &ld, &rw);
	}
	*err = rw.err;
	return state;
}

TEST_F(Refless, answers_as_the_referenced_walk)
{
	mkdir("a");
	mkdir("a/b");
	mkfile("a/b/c");
	mkfile("a/f");
	symlink("a/lc", "b/c");
	symlink("la", "a");
	mkdir("m");
	struct vfsmount *sub = mount_ramfs("m");
	{
		struct dentry *d = sub->mnt_root;
		mutex_lock(&d->d_inode->i_mutex);
		struct dentry *x = lookup_one_len("x", d, 1);
		ASSERT_EQ(d->d_inode->i_op->mkdir(d->d_inode, x, 0755), 0);
		mutex_unlock(&d->d_inode->i_mutex);
		dput(x);
	}
	std::string long_name(300, 'n');
	std::string too_long = "a/" + long_name;

	struct Case {
		const char *name;
		unsigned int flags;
		int err;
		bool hands_over; // the stretch leaves the rest to the referenced walk
	} cases[] = {
		{"/a/b/c", WALK_FOLLOW, 0, false},
		{"a/b/c", 0, 0, false},
		{"/", 0, 0, false},
		{"a//./b/", 0, 0, false},
		{"a/b/c/", 0, -ENOTDIR, false},
		{"a/f/x", 0, -ENOTDIR, false},
		{"a/f", WALK_DIRECTORY, -ENOTDIR, false},
		{"a/nothing", 0, -ENOENT, false},
		{"a/nothing/x", 0, -ENOENT, false},
		{too_long.c_str(), 0, -ENAMETOOLONG, true},
		{"m/x", 0, 0, false},
		{"m", 0, 0, false},
		{"a/b/..", 0, 0, true},
		{"m/x/../../a", 0, 0, true},
		{"a/lc", 0, 0, false},
		{"a/lc", WALK_FOLLOW, 0, true},
		{"la/b", 0, 0, true},
		{"a/b/c", WALK_PARENT, 0, false},
		{"a/b/new", WALK_PARENT, 0, false},
		{"a/b/.", WALK_PARENT, 0, false},
		{"a/nothing/new", WALK_PARENT, -ENOENT, false},
	};
	for (const Case &c : cases) {
		Outcome want = referenced_walk(c.name, c.flags);
		Outcome got = walk_at(c.name, c.flags);
		EXPECT_EQ(want.err, c.err) << c.name;
		EXPECT_EQ(got.err, want.err) << c.name;
		EXPECT_EQ(got.at.dentry, want.at.dentry) << c.name;
		EXPECT_EQ(got.at.mnt, want.at.mnt) << c.name;
		EXPECT_EQ(got.last_kind, want.last_kind) << c.name;
		EXPECT_EQ(got.last, want.last) << c.name;
		int err;
		int state = refless_state(c.name, c.flags, &err);
		EXPECT_EQ(state, c.hands_over ? REFLESS_HANDOVER : REFLESS_FINISHED) << c.name;
		if (state == REFLESS_FINISHED)
			EXPECT_EQ(err, c.err) << c.name;
	}
}

TEST_F(Refless, searches_every_directory_it_passes)
{
	struct dentry *open_dir = mkdir("pub");
	struct dentry *closed = mkdir("pub/closed");
	mkfile("pub/closed/f");
	struct dentry *own = mkdir("own");
	mkfile("own/f");
	closed->d_inode->i_mode = S_IFDIR | 0700;
	own->d_inode->i_uid = 1000;
	// Others may search it, its owner may not: the owner's bits decide.
	own->d_inode->i_mode = S_IFDIR | 0611;
	struct Case {
		const char *name;
		std::initializer_list<int> caps;
		int err;
	} cases[] = {
		{"pub/closed/f", {}, -EACCES},
		{"/pub/closed/f", {}, -EACCES},
		{"pub/closed/f", {2}, 0},
		{"pub/closed/f", {1}, 0},
		{"own/f", {}, -EACCES},
		{"own/f", {2}, 0},
		{"pub", {}, 0},
	};
	for (const Case &c : cases) {
		TestCred as(1000, 1000, c.caps);
		current->process_flags &= ~PF_SUPERPRIV;
		Outcome want = referenced_walk(c.name, 0);
		bool want_super = current->process_flags & PF_SUPERPRIV;
		current->process_flags &= ~PF_SUPERPRIV;
		Outcome got = walk_at(c.name, 0);
		EXPECT_EQ(want.err, c.err) << c.name;
		EXPECT_EQ(got.err, c.err) << c.name;
		EXPECT_EQ(got.at.dentry, want.at.dentry) << c.name;
		EXPECT_EQ(bool(current->process_flags & PF_SUPERPRIV), want_super) << c.name;
		int err;
		EXPECT_EQ(refless_state(c.name, 0, &err), REFLESS_FINISHED) << c.name;
		EXPECT_EQ(err, c.err) << c.name;
	}
	current->process_flags &= ~PF_SUPERPRIV;
	(void)open_dir;
}

TEST_F(Refless, a_change_before_it_settles_sends_it_back)
{
	auto in_dir = [](const char *dir_path, auto step) {
		struct path dir;
		ASSERT_EQ(kern_path(dir_path, 0, &dir), 0) << dir_path;
		struct inode *di = dir.dentry->d_inode;
		mutex_lock(&di->i_mutex);
		step(dir.dentry, di);
		mutex_unlock(&di->i_mutex);
		path_put(&dir);
	};
	struct Case {
		const char *dir;
		const char *name;
		int err_before; // the stretch's answer before the change
		int err_after;  // what the walk answers once the change is made
		std::function<void()> change;
	} cases[] = {
		// The middle directory is renamed away.
		{"r0", "r0/b/c", 0, -ENOENT,
		 [&] {
			 in_dir("r0", [](struct dentry *dir, struct inode *di) {
				 struct dentry *old = lookup_one_len("b", dir, 1);
				 struct dentry *to = lookup_one_len("b2", dir, 2);
				 EXPECT_EQ(vfs_rename(di, old, di, to), 0);
				 dput(old);
				 dput(to);
			 });
		 }},
		// The last name is unlinked.
		{"r1", "r1/b/c", 0, -ENOENT,
		 [&] {
			 in_dir("r1/b", [](struct dentry *dir, struct inode *di) {
				 struct dentry *victim = lookup_one_len("c", dir, 1);
				 EXPECT_EQ(vfs_unlink(di, victim), 0);
				 dput(victim);
			 });
		 }},
		// A filesystem is mounted on the middle directory.
		{"r2", "r2/b/c", 0, -ENOENT, [&] { mount_ramfs("r2/b"); }},
		// The name the walk missed is made.
		{"r3", "r3/b/d", -ENOENT, 0, [&] { mkfile("r3/b/d"); }},
	};
	for (const Case &c : cases) {
		mkdir(c.dir);
		std::string b = std::string(c.dir) + "/b";
		mkdir(b.c_str());
		mkfile((b + "/c").c_str());
		struct lookup_data ld {};
		struct refless_walk rw;
		ASSERT_TRUE(refless_start(AT_FDCWD, c.name, 0, &ld, &rw)) << c.name;
		int state;
		{
			rcu_read_guard guard;
			state = walk_refless(c.name, &ld, &rw);
		}
		EXPECT_EQ(state, REFLESS_FINISHED) << c.name;
		EXPECT_EQ(rw.err, c.err_before) << c.name;
		c.change();
		EXPECT_EQ(refless_settle(&ld, &rw, state), -EAGAIN) << c.name;
		Outcome got = walk_at(c.name, 0);
		EXPECT_EQ(got.err, c.err_after) << c.name;
		Outcome want = referenced_walk(c.name, 0);
		EXPECT_EQ(got.at.dentry, want.at.dentry) << c.name;
	}
}

TEST_F(Refless, a_handed_over_walk_goes_on_with_references)
{
	mkdir("h");
	mkdir("h/d");
	struct dentry *f = mkfile("h/d/f");
	symlink("h/ld", "d");
	struct lookup_data ld {};
	struct refless_walk rw;
	ASSERT_TRUE(refless_start(AT_FDCWD, "h/ld/f", 0, &ld, &rw));
	int state;
	{
		rcu_read_guard guard;
		state = walk_refless("h/ld/f", &ld, &rw);
	}
	ASSERT_EQ(state, REFLESS_HANDOVER);
	EXPECT_STREQ(rw.rest, "ld/f");
	struct dentry *h = lookup_at("h");
	EXPECT_EQ(ld.position.dentry, h);
	int before = atomic_read(&h->d_count);
	ASSERT_EQ(refless_settle(&ld, &rw, state), 0);
	EXPECT_EQ(atomic_read(&h->d_count), before + 1);
	path_put(&ld.position);
	dput(h);
	Outcome got = walk_at("h/ld/f", 0);
	EXPECT_EQ(got.err, 0);
	EXPECT_EQ(got.at.dentry, f);
}

// Links that lead to the entry beside them (all named "n" here, and with
// that text for the referenced walk), and entries whose revalidation the
// walk without references may ask.
struct inode_operations sibling_iops;
int sibling_fails;
int revalidations;

int sibling_of(struct dentry *, char *buf, struct hashed_name *name)
{
	if (sibling_fails)
		return -ENOENT;
	buf[0] = 'n';
	name->name = (const unsigned char *)buf;
	name->len = 1;
	name->hash = dentry_name_hash(name->name, 1);
	return 0;
}

int counted_revalidate(struct dentry *, struct lookup_data *)
{
	revalidations++;
	return 1;
}

const struct dentry_ops counted_ops = {.d_revalidate = counted_revalidate};

class ReflessLinks : public VfsTree {
protected:
	struct dentry *sibling_link(const std::string &path)
	{
		struct dentry *l = symlink(path.c_str(), "n");
		sibling_iops = *l->d_inode->i_op;
		l->d_inode->i_op = &sibling_iops;
		l->d_inode->i_flags |= INODE_NOATIME;
		refless_link_sibling_allow(&sibling_iops, sibling_of);
		return l;
	}
};

void counted(struct dentry *d, bool refless)
{
	d->d_op = &counted_ops;
	if (refless)
		d->d_flags |= DENTRY_REVAL_REFLESS;
}

TEST_F(ReflessLinks, takes_links_to_the_entry_beside_them_and_revalidations_that_never_sleep)
{
	struct dentry *n = mkdir("n");
	struct dentry *f = mkfile("n/f");
	struct dentry *l = sibling_link("l");
	mkdir("p");
	struct dentry *pn = mkdir("p/n");
	mkfile("p/n/f");
	sibling_link("p/l");
	counted(n, true);
	counted(f, true);
	counted(pn, false);

	struct Case {
		const char *name;
		unsigned int flags;
		int fails;        // the link cannot name its sibling
		bool atime_due;   // the link's access time is to be written
		bool hands_over;
		int revalidations; // asked by the stretch
	} cases[] = {
		{"l/f", 0, 0, false, false, 2},
		{"l/", 0, 0, false, true, 0},           // so is a last name with a slash
		{"l", WALK_FOLLOW, 0, false, true, 0},   // the last name: the referenced walk
		{"l/f", 0, 1, false, true, 0},
		{"l/f", 0, 0, true, true, 0},
		{"p/l/f", 0, 0, false, true, 0},         // p/n's revalidation may sleep
		{"l/f", WALK_PARENT, 0, false, false, 1},
	};
	for (const Case &c : cases) {
		sibling_fails = c.fails;
		Outcome want = referenced_walk(c.name, c.flags);
		// Older than a day: due even with relatime.
		const struct timespec old_time = {current_fs_time(l->d_sb).tv_sec - 2 * 86400, 0};
		if (c.atime_due) {
			l->d_inode->i_flags &= ~INODE_NOATIME;
			l->d_inode->i_atime = old_time;
		}
		revalidations = 0;
		int err;
		int state = refless_state(c.name, c.flags, &err);
		EXPECT_EQ(state, c.hands_over ? REFLESS_HANDOVER : REFLESS_FINISHED) << c.name;
		EXPECT_EQ(revalidations, c.revalidations) << c.name;
		if (c.atime_due)
			l->d_inode->i_atime = old_time;
		Outcome got = walk_at(c.name, c.flags);
		EXPECT_EQ(got.err, 0) << c.name;
		EXPECT_EQ(got.err, want.err) << c.name;
		EXPECT_EQ(got.at.dentry, want.at.dentry) << c.name;
		EXPECT_EQ(got.at.mnt, want.at.mnt) << c.name;
		EXPECT_EQ(got.last, want.last) << c.name;
		if (c.atime_due) {
			EXPECT_NE(l->d_inode->i_atime.tv_sec, old_time.tv_sec) << "the referenced walk writes the access time";
			l->d_inode->i_flags |= INODE_NOATIME;
		}
	}
	sibling_fails = 0;
	Outcome through = walk_at("l/f", 0);
	EXPECT_EQ(through.at.dentry, f);
}

// Links it follows count toward the walk's forty as the referenced walk's
// do: forty in a row are followed, the forty-first is refused either way.
TEST_F(ReflessLinks, links_it_follows_count_toward_the_walks_forty)
{
	std::string dir, path;
	struct dentry *fortieth = nullptr;
	for (int i = 0; i < 41; i++) {
		sibling_link(dir + "l");
		dir += "n";
		struct dentry *d = mkdir(dir.c_str());
		if (i == 39)
			fortieth = d;
		dir += "/";
	}
	for (int links : {40, 41}) {
		path.clear();
		for (int i = 0; i < links; i++)
			path += "l/";
		path += "n";
		int want_err = links == 40 ? 0 : -ELOOP;
		Outcome want = referenced_walk(path.c_str(), 0);
		Outcome got = walk_at(path.c_str(), 0);
		EXPECT_EQ(want.err, want_err) << links;
		EXPECT_EQ(got.err, want_err) << links;
		EXPECT_EQ(got.at.dentry, want.at.dentry) << links;
		int err;
		EXPECT_EQ(refless_state(path.c_str(), 0, &err), links == 40 ? REFLESS_FINISHED : REFLESS_HANDOVER) << links;
	}
	// A link it cannot finish (its entry's revalidation may sleep) is left
	// uncounted for the referenced walk, which follows it as the fortieth.
	counted(fortieth, false);
	path.clear();
	for (int i = 0; i < 40; i++)
		path += "l/";
	path += "n";
	Outcome got = walk_at(path.c_str(), 0);
	EXPECT_EQ(got.err, 0);
	EXPECT_EQ(got.at.dentry, referenced_walk(path.c_str(), 0).at.dentry);
}

} // namespace
