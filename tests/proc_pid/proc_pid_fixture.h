// Processes of the task tests seen through the per-process /proc files:
// their inodes are made by hand over a small super block of the test's own.
#pragma once
#include "../cred/cred_fixture.h"
#include "../../fs/proc/pid_internal.h"
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/mm_types.h>
#include <orvane/binfmts.h>
#include <orvane/ptrace.h>
#include <orvane/proc_ns.h>
#include <string>
#include <vector>
#include <sstream>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <cstdlib>

// A zeroed sequential file over a buffer of the test's own.
struct text_sink {
	std::vector<char> buf = std::vector<char>(16384);
	struct seq_file m = {};
	text_sink()
	{
		m.buffer = buf.data();
		m.size = (u32)buf.size();
	}
	std::string text() const { return std::string(m.buffer, m.count); }
};

static inline std::vector<std::string> split_words(const std::string &s)
{
	std::vector<std::string> out;
	std::istringstream in(s);
	std::string w;
	while (in >> w)
		out.push_back(w);
	return out;
}

// The fields of a stat line: 1 is the pid, 2 the name in parentheses, the
// rest split at blanks (the name may hold anything).
static inline std::vector<std::string> stat_fields(const std::string &line)
{
	std::vector<std::string> f;
	size_t open = line.find(" (");
	size_t close = line.rfind(") ");
	f.push_back(line.substr(0, open));
	f.push_back(line.substr(open + 2, close - open - 2));
	for (auto &w : split_words(line.substr(close + 2)))
		f.push_back(w);
	return f;
}

struct ProcPidTest : CredTest {
	void SetUp() override
	{
		CredTest::SetUp();
		mutex_init(&cur()->cred_guard_mutex, "&cred_guard_mutex");
	}
	// Another user's process (uid 2000) with a dumpable address space.
	test_process *make_other(u32 uid = 2000)
	{
		test_process *tp = make_process(0);
		mutex_init(&tp->task->cred_guard_mutex, "&cred_guard_mutex");
		tp->cred->uid = tp->cred->euid = tp->cred->suid = tp->cred->fsuid = uid;
		tp->cred->gid = tp->cred->egid = tp->cred->sgid = tp->cred->fsgid = uid;
		mm_dumpable_set(tp->task->addr_space, SUID_DUMP_USER);
		return tp;
	}
	// Makes the caller's own ids (1000) those the other's check compares.
	void own_ids(struct task_struct *t)
	{
		auto *c = (struct cred *)t->real_cred;
		c->uid = c->euid = c->suid = c->fsuid = 1000;
		c->gid = c->egid = c->sgid = c->fsgid = 0;
		mm_dumpable_set(t->addr_space, SUID_DUMP_USER);
	}
	std::string show(int (*fn)(struct seq_file *, struct pid_ns_record *, struct pid *, struct task_struct *),
			 struct task_struct *t)
	{
		text_sink s;
		EXPECT_EQ(fn(&s.m, &init_pid_ns, task_pid(t), t), 0);
		return s.text();
	}
};

// A /proc inode of a task, and an open file on it, without a mount.
struct proc_file {
	struct proc_inode ei = {};
	struct dentry dentry = {};
	struct file file = {};
	explicit proc_file(struct task_struct *t, umode_t mode = S_IFREG | 0444)
	{
		ei.pid = task_pid(t);
		ei.vfs_inode.i_mode = mode;
		dentry.d_inode = &ei.vfs_inode;
		file.f_path.dentry = &dentry;
	}
	struct inode *inode() { return &ei.vfs_inode; }
};

// A /proc super block made by hand: proc inodes, the namespace of the
// initial processes, and a root whose pid is the given process's.
struct hand_proc {
	static struct inode *alloc(struct superblock *)
	{
		auto *ei = static_cast<struct proc_inode *>(std::calloc(1, sizeof(struct proc_inode)));
		inode_init_once(&ei->vfs_inode);
		return &ei->vfs_inode;
	}
	static void destroy(struct inode *inode) { std::free(PROC_I(inode)); }
	static void del(struct inode *inode)
	{
		truncate_inode_pages(&inode->i_data, 0);
		put_pid(PROC_I(inode)->pid);
		PROC_I(inode)->pid = nullptr;
		// A namespace file's inode holds its namespace.
		if (PROC_I(inode)->ns_ops && PROC_I(inode)->ns)
			PROC_I(inode)->ns_ops->put(PROC_I(inode)->ns);
		clear_inode(inode);
	}
	static constexpr struct sb_operations sops = {
		.alloc_inode = alloc,
		.destroy_inode = destroy,
		.drop_inode = generic_delete_inode,
		.delete_inode = del,
	};
	struct superblock *sb;
	struct dentry *root;
	explicit hand_proc(struct task_struct *root_task)
	{
		sb = static_cast<superblock *>(std::calloc(1, sizeof(superblock)));
		INIT_LIST_HEAD(&sb->s_inodes);
		INIT_LIST_HEAD(&sb->s_list);
		INIT_LIST_HEAD(&sb->s_dentry_lru);
		__init_anon_rwsem(&sb->s_umount, "&s->s_umount", nullptr);
		INIT_LIST_HEAD(&sb->s_files);
		INIT_LIST_HEAD(&sb->s_instances);
		sb->s_op = &sops;
		sb->s_flags = SBF_ACTIVE;
		sb->s_blocksize_bits = 10;
		sb->s_fs_info = &init_pid_ns;
		struct inode *ri = new_inode(sb);
		ri->i_mode = S_IFDIR | 0555;
		PROC_I(ri)->pid = task_pid_get_ref(root_task, PIDTYPE_PID);
		root = d_alloc_root(ri);
		root->d_sb = sb;
		sb->s_root = root;
	}
	~hand_proc()
	{
		shrink_dcache_parent(root);
		sb->s_root = nullptr;
		dput(root);
		shrink_dcache_sb(sb);
		sb->s_flags &= ~SBF_ACTIVE;
		EXPECT_EQ(invalidate_inodes(sb), 0);
		EXPECT_TRUE(list_empty(&sb->s_inodes)) << "an inode of the hand-made /proc was not released";
		std::free(sb);
	}
	// A lookup as the path walk makes it: the child dentry with a
	// reference, or null and the error.
	struct dentry *lookup(struct dentry *dir, const char *name, int *err)
	{
		struct hashed_name q = {dentry_name_hash((const unsigned char *)name, (u32)strlen(name)),
					(u32)strlen(name), (const unsigned char *)name};
		// A cached entry that is still valid, as the walk finds it.
		struct dentry *d = d_lookup(dir, &q);
		if (d) {
			if (!d->d_op || d->d_op->d_revalidate(d, nullptr) > 0) {
				*err = 0;
				return d;
			}
			d_invalidate(d);
			dput(d);
		}
		d = d_alloc(dir, &q);
		struct dentry *r = dir == root ? proc_root_pid_lookup(dir->d_inode, d)
					       : dir->d_inode->i_op->lookup(dir->d_inode, d, nullptr);
		*err = IS_ERR(r) ? (int)PTR_ERR(r) : 0;
		if (*err || !d->d_inode) {
			dput(d);
			return nullptr;
		}
		return d;
	}
	struct dentry *lookup(struct dentry *dir, const char *name)
	{
		int err;
		return lookup(dir, name, &err);
	}
};

// An open file of a /proc dentry, opened with its file operations.
struct open_proc {
	struct file file = {};
	struct dentry *dentry;
	explicit open_proc(struct dentry *d) : dentry(d)
	{
		file.f_path.dentry = d;
		file.f_op = d->d_inode->i_fop;
		if (file.f_op && file.f_op->open) {
			EXPECT_EQ(file.f_op->open(d->d_inode, &file), 0);
		}
	}
	~open_proc()
	{
		if (file.f_op && file.f_op->release)
			file.f_op->release(dentry->d_inode, &file);
	}
};
