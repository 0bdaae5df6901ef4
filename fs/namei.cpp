// The path walk: a name, component by component, from the root, the
// working directory or a directory descriptor, through the dentry cache or
// the filesystem's lookup, across mount points both ways and through
// symbolic links within the nesting and total limits.
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/libfs.h>
#include <orvane/file.h>
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/err.h>
#include <orvane/fcntl.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

// End of user space: names from user space never reach past it.
#define USER_SPACE_END 0xc0000000UL

// One byte more of a name's hash, as dentry_name_hash computes it: the walk
// hashes while it scans for the next "/".
static inline u32 name_hash_step(u32 hash, u32 c)
{
	return (hash + (c << 4) + (c >> 4)) * 11;
}

extern "C" {

// ---- name buffers ----

// Copies the user's name into buf of size bytes: its length, -EFAULT,
// -ENOENT for "", -ENAMETOOLONG, or size when it is only too long for buf.
static long name_from_user(char *buf, long size, const char __user *filename)
{
	user_ptr<const char> name(filename);
	unsigned long addr = name.addr(), limit = uaccess_user_limit();
	long allowed = PATH_MAX;
	// A name that runs into the end of user space is too long. Only a limit
	// that reaches past user space (which only the tests set) lets a name
	// lie there.
	if (limit < USER_SPACE_END) {
		if (addr >= USER_SPACE_END || addr > limit)
			return -EFAULT;
		if (USER_SPACE_END - addr < (unsigned long)allowed)
			allowed = (long)(USER_SPACE_END - addr);
	}
	long want = allowed < size ? allowed : size;
	long n = strncpy_from_user(buf, name, want);
	if (n < 0)
		return -EFAULT;
	if (n == 0)
		return -ENOENT;
	if (n >= want)
		return want == allowed ? -ENAMETOOLONG : size;
	return n;
}

char *getname(const char __user *filename)
{
	char *buf = (char *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (!buf)
		return (char *)ERR_PTR(-ENOMEM);
	long n = name_from_user(buf, PATH_MAX, filename);
	if (n < 0) {
		kmem_cache_free(names_cachep, buf);
		return (char *)ERR_PTR(n);
	}
	return buf;
}
EXPORT_SYMBOL(getname);

long getname_short(char *buf, const char __user *filename)
{
	return name_from_user(buf, SHORT_NAME_LEN, filename);
}

void putname(const char *name)
{
	kmem_cache_free(names_cachep, (void *)name);
}
EXPORT_SYMBOL(putname);

// ---- path references ----

void path_get(struct path *path)
{
	if (path->mnt)
		mntget(path->mnt);
	if (path->dentry)
		dget(path->dentry);
}
EXPORT_SYMBOL(path_get);

void path_put(struct path *path)
{
	if (path->dentry)
		dput(path->dentry);
	if (path->mnt)
		mntput(path->mnt);
}
EXPORT_SYMBOL(path_put);

void path_put_if_other_mount(struct path *path, struct lookup_data *ld)
{
	dput(path->dentry);
	if (path->mnt != ld->position.mnt)
		mntput(path->mnt);
}

// The child becomes the walk's position; the references move with it.
static void path_to_position(struct path *path, struct lookup_data *ld)
{
	dput(ld->position.dentry);
	if (ld->position.mnt != path->mnt)
		mntput(ld->position.mnt);
	ld->position = *path;
}

static void task_root_take(struct lookup_data *ld)
{
	if (ld->walk_root.mnt)
		return;
	struct fs_struct *fs = current->fs;
	read_lock(&fs->lock);
	ld->walk_root = fs->root;
	path_get(&ld->walk_root);
	read_unlock(&fs->lock);
}

static void walk_root_drop(struct lookup_data *ld)
{
	if (!ld->walk_root.mnt)
		return;
	path_put(&ld->walk_root);
	ld->walk_root.mnt = nullptr;
	ld->walk_root.dentry = nullptr;
}

// ---- mount crossing ----

int cross_mount_points(struct path *path)
{
	int moved = 0;
	while (path->dentry->d_mounted) {
		struct vfsmount *child = mount_lookup_child(path);
		if (!child)
			break;
		dput(path->dentry);
		if (moved)
			mntput(path->mnt);
		path->mnt = child;
		path->dentry = dget(child->mnt_root);
		moved = 1;
	}
	return moved;
}

int follow_up(struct path *path)
{
	spin_lock(&vfsmount_lock);
	struct vfsmount *parent = path->mnt->mnt_parent;
	if (parent == path->mnt) {
		spin_unlock(&vfsmount_lock);
		return 0;
	}
	mntget(parent);
	struct dentry *mountpoint = dget(path->mnt->mnt_mountpoint);
	spin_unlock(&vfsmount_lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = parent;
	return 1;
}
EXPORT_SYMBOL(follow_up);

int follow_down(struct path *path)
{
	struct vfsmount *child = mount_lookup_child(path);
	if (!child)
		return 0;
	dput(path->dentry);
	mntput(path->mnt);
	path->mnt = child;
	path->dentry = dget(child->mnt_root);
	return 1;
}
EXPORT_SYMBOL(follow_down);

// ".." from the position: never above the walk's root, up through the
// roots of mounts, then down through whatever is mounted where it ends.
static void walk_dotdot(struct lookup_data *ld)
{
	task_root_take(ld);
	for (;;) {
		struct path *pos = &ld->position;
		if (pos->dentry == ld->walk_root.dentry && pos->mnt == ld->walk_root.mnt)
			break;
		spin_lock(&dcache_lock);
		if (pos->dentry != pos->mnt->mnt_root) {
			struct dentry *parent = dget(pos->dentry->d_parent);
			spin_unlock(&dcache_lock);
			dput(pos->dentry);
			pos->dentry = parent;
			break;
		}
		spin_unlock(&dcache_lock);
		if (!follow_up(pos))
			break;
	}
	while (ld->position.dentry->d_mounted && follow_down(&ld->position))
		;
}

// ---- search permission ----

// Directories whose search permission the mode bits and the capability
// overrides decide, with no operation or access list of the filesystem.
static bool searched_by_mode_bits(const struct inode *dir)
{
	return !dir->i_op->permission && !((dir->i_sb->s_flags & MS_POSIXACL) && dir->i_op->check_acl);
}

// Search for owner, group and others alike is granted whoever asks,
// without a look at the caller's identity.
static int search_permission(struct inode *dir)
{
	if ((dir->i_mode & 0111) == 0111 && searched_by_mode_bits(dir))
		return 0;
	return walk_search_permission(dir);
}

// ---- looking a component up ----

// A cached entry with a revalidate operation: the entry, NULL when it
// was invalidated (and dropped), or an error pointer.
static struct dentry *revalidate_entry(struct dentry *dentry, struct lookup_data *ld)
{
	if (ld)
		ld->walk_flags |= WALK_ASKED_FS;
	int status = dentry->d_op->d_revalidate(dentry, ld);
	if (status > 0)
		return dentry;
	if (status < 0) {
		dput(dentry);
		return (struct dentry *)ERR_PTR(status);
	}
	if (!d_invalidate(dentry)) {
		dput(dentry);
		return nullptr;
	}
	// A directory still in use cannot be invalidated: keep using it.
	return dentry;
}

// Entries and links of a filesystem that keeps every name in the cache
// say only what the cache says.
static void note_fs_answer(struct lookup_data *ld, const struct superblock *sb)
{
	if (!(sb->s_type->fs_flags & FST_DCACHE_COMPLETE))
		ld->walk_flags |= WALK_ASKED_FS;
}

static bool has_revalidate(struct dentry *dentry)
{
	return dentry->d_op && dentry->d_op->d_revalidate;
}

// The filesystem's lookup on a fresh dentry; the caller holds dir's i_mutex.
static struct dentry *lookup_in_fs(struct hashed_name *name, struct dentry *base, struct lookup_data *ld)
{
	struct inode *dir = base->d_inode;
	if (dir->i_flags & INODE_DEAD)
		return (struct dentry *)ERR_PTR(-ENOENT);
	if (!dir->i_op->lookup)
		return (struct dentry *)ERR_PTR(-ENOTDIR);
	struct dentry *fresh = d_alloc(base, name);
	if (!fresh)
		return (struct dentry *)ERR_PTR(-ENOMEM);
	if (ld)
		ld->walk_flags |= WALK_ASKED_FS;
	struct dentry *result = dir->i_op->lookup(dir, fresh, ld);
	if (result) {
		dput(fresh);
		return result;
	}
	return fresh;
}

// A walk step's miss in a directory whose filesystem keeps every name in
// the cache: the lookup would only add a negative entry that the walk
// drops again with -ENOENT. Names too long still go to the filesystem for
// its own answer. The caller holds dir's i_mutex, which every change that
// adds a name also holds.
static bool miss_is_final(const struct hashed_name *name, const struct inode *dir)
{
	return (dir->i_sb->s_type->fs_flags & FST_DCACHE_COMPLETE) && dir->i_op->lookup &&
	       name->len <= SIMPLE_NAME_MAX;
}

// The slow path of a walk step: under the directory's i_mutex.
static struct dentry *lookup_locked(struct hashed_name *name, struct dentry *base, struct lookup_data *ld)
{
	struct inode *dir = base->d_inode;
	mutex_lock(&dir->i_mutex);
	struct dentry *found = d_lookup(base, name);
	if (!found) {
		struct dentry *result = miss_is_final(name, dir) ? (struct dentry *)ERR_PTR(-ENOENT)
								 : lookup_in_fs(name, base, ld);
		mutex_unlock(&dir->i_mutex);
		return result;
	}
	mutex_unlock(&dir->i_mutex);
	if (has_revalidate(found)) {
		found = revalidate_entry(found, ld);
		if (!found)
			found = (struct dentry *)ERR_PTR(-ENOENT);
	}
	return found;
}

int lookup_component(struct lookup_data *ld, struct hashed_name *name, struct path *path)
{
	struct dentry *base = ld->position.dentry;
	struct dentry *dentry = dentry_hash_lookup(base, name);
	if (dentry && has_revalidate(dentry))
		dentry = revalidate_entry(dentry, ld);
	if (!dentry)
		dentry = lookup_locked(name, base, ld);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	path->mnt = ld->position.mnt;
	path->dentry = dentry;
	cross_mount_points(path);
	return 0;
}

struct dentry *lookup_child_cached_or_fs(struct hashed_name *name, struct dentry *base, struct lookup_data *ld)
{
	if (base->d_op && base->d_op->d_hash) {
		int err = base->d_op->d_hash(base, name);
		if (err < 0)
			return (struct dentry *)ERR_PTR(err);
	}
	// A rename elsewhere may hide the entry from the lockless pass.
	struct dentry *dentry = dentry_hash_lookup(base, name);
	if (!dentry)
		dentry = d_lookup(base, name);
	if (dentry && has_revalidate(dentry))
		dentry = revalidate_entry(dentry, ld);
	if (!dentry)
		dentry = lookup_in_fs(name, base, ld);
	return dentry;
}

struct dentry *lookup_child_checked(struct lookup_data *ld)
{
	struct dentry *dir = ld->position.dentry;
	int err = inode_permission(dir->d_inode, ACCESS_EXEC);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	return lookup_child_cached_or_fs(&ld->last_name, dir, ld);
}

// Hashes len bytes of name for a single-component lookup; -EACCES for
// an empty name or one holding a "/" or a NUL.
static int one_name_hash(const char *name, struct dentry *base, int len, struct hashed_name *out)
{
	if (len <= 0)
		return -EACCES;
	u32 hash = 0;
	for (int i = 0; i < len; i++) {
		unsigned char c = (unsigned char)name[i];
		if (c == '/' || c == '\0')
			return -EACCES;
		hash = name_hash_step(hash, c);
	}
	out->name = (const unsigned char *)name;
	out->len = (u32)len;
	out->hash = hash;
	(void)base;
	return 0;
}

struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	WARN_ON_ONCE(!mutex_is_locked(&base->d_inode->i_mutex));
	struct hashed_name comp;
	int err = one_name_hash(name, base, len, &comp);
	if (!err)
		err = inode_permission(base->d_inode, ACCESS_EXEC);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	return lookup_child_cached_or_fs(&comp, base, nullptr);
}
EXPORT_SYMBOL(lookup_one_len);

struct dentry *lookup_name_noperm(const char *name, struct dentry *base)
{
	struct hashed_name comp;
	int err = one_name_hash(name, base, (int)strlen(name), &comp);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	return lookup_child_cached_or_fs(&comp, base, nullptr);
}

struct dentry *lookup_create(struct lookup_data *ld, int is_dir)
{
	mutex_lock(&ld->position.dentry->d_inode->i_mutex);
	if (ld->last_kind != LAST_NORMAL)
		return (struct dentry *)ERR_PTR(-EEXIST);
	ld->walk_flags &= ~WALK_PARENT;
	ld->walk_flags |= WALK_CREATE | WALK_EXCLUSIVE;
	ld->open_intent.intent_flags = O_EXCL;
	struct dentry *dentry = lookup_child_checked(ld);
	if (IS_ERR(dentry))
		return dentry;
	if (dentry->d_inode) {
		dput(dentry);
		return (struct dentry *)ERR_PTR(-EEXIST);
	}
	// "name/" names a directory: only mkdir may create it.
	if (!is_dir && ld->last_name.name[ld->last_name.len]) {
		dput(dentry);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	return dentry;
}
EXPORT_SYMBOL(lookup_create);

int walk_to_child(struct lookup_data *ld, struct hashed_name *name)
{
	struct dentry *dir = ld->position.dentry;
	int err = search_permission(dir->d_inode);
	if (err)
		return err;
	if (dir->d_op && dir->d_op->d_hash) {
		ld->walk_flags |= WALK_ASKED_FS;
		err = dir->d_op->d_hash(dir, name);
		if (err < 0)
			return err;
	}
	struct path next;
	err = lookup_component(ld, name, &next);
	if (err)
		return err;
	if (!next.dentry->d_inode) {
		note_fs_answer(ld, next.dentry->d_sb);
		path_put_if_other_mount(&next, ld);
		return -ENOENT;
	}
	path_to_position(&next, ld);
	return 0;
}

// ---- links ----

// Walks a link text from the position (or the root for an absolute
// text), with one retry after a stale result.
static int walk_link_text(struct lookup_data *ld, const char *text)
{
	if (*text == '/') {
		task_root_take(ld);
		path_put(&ld->position);
		ld->position = ld->walk_root;
		path_get(&ld->position);
	}
	struct path saved = ld->position;
	path_get(&saved);
	int err = walk_path_components(text, ld);
	if (err == -ESTALE) {
		ld->position = saved;
		path_get(&ld->position);
		ld->walk_flags |= WALK_REVALIDATE;
		err = walk_path_components(text, ld);
	}
	path_put(&saved);
	if (err || ld->link_depth || ld->last_kind != LAST_NORMAL)
		return err;
	// The trailing link of an open with create: the last name must
	// outlive the link text, which is released next.
	char *copy = (char *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (!copy) {
		path_put(&ld->position);
		return -ENOMEM;
	}
	memcpy(copy, ld->last_name.name, ld->last_name.len);
	copy[ld->last_name.len] = '\0';
	ld->last_name.name = (const unsigned char *)copy;
	return 0;
}

int vfs_follow_link(struct lookup_data *ld, const char *link)
{
	if (IS_ERR(link)) {
		path_put(&ld->position);
		return (int)PTR_ERR(link);
	}
	return walk_link_text(ld, link);
}
EXPORT_SYMBOL(vfs_follow_link);

// One link at the current depth: the filesystem gives the text (or places
// the position itself), the walk goes through it. link holds its own
// references on return.
int follow_one_link(struct path *link, struct lookup_data *ld)
{
	struct dentry *dentry = link->dentry;
	touch_atime(link->mnt, dentry);
	ld->link_texts[ld->link_depth] = nullptr;
	if (link->mnt != ld->position.mnt) {
		path_to_position(link, ld);
		dget(dentry);
	}
	mntget(link->mnt);
	ld->last_kind = LAST_BOUND;

	struct inode *inode = dentry->d_inode;
	note_fs_answer(ld, inode->i_sb);
	void *cookie = inode->i_op->follow_link(dentry, ld);
	int err = (int)PTR_ERR(cookie);
	if (IS_ERR(cookie)) {
		path_put(&ld->position);
		return err;
	}
	err = 0;
	char *text = ld->link_texts[ld->link_depth];
	if (IS_ERR(text)) {
		path_put(&ld->position);
		err = (int)PTR_ERR(text);
	} else if (text) {
		err = walk_link_text(ld, text);
	}
	if (inode->i_op->put_link)
		inode->i_op->put_link(dentry, ld, cookie);
	return err;
}

// Step 11 of the walk: the limits, the counters and the link's references.
static int follow_link_counted(struct path *link, struct lookup_data *ld)
{
	struct task_struct *t = current;
	if (t->inherited.nested_link_count >= MAX_NESTED_LINKS || t->inherited.walk_link_count >= MAX_WALK_LINKS) {
		path_put_if_other_mount(link, ld);
		path_put(&ld->position);
		return -ELOOP;
	}
	BUG_ON(ld->link_depth >= MAX_NESTED_LINKS);
	cond_resched();
	t->inherited.nested_link_count++;
	t->inherited.walk_link_count++;
	ld->link_depth++;
	int err = follow_one_link(link, ld);
	path_put(link);
	t->inherited.nested_link_count--;
	ld->link_depth--;
	return err;
}

// ---- the component walk ----

static bool follow_on_last(struct inode *inode, unsigned int flags)
{
	return inode && inode->i_op->follow_link && ((flags & WALK_FOLLOW) || S_ISDIR(inode->i_mode));
}

// Filesystems that ask for it revalidate "." and ".." results and names
// made only of slashes.
static int final_revalidate(struct lookup_data *ld)
{
	struct dentry *dentry = ld->position.dentry;
	if (dentry && dentry->d_sb && (dentry->d_sb->s_type->fs_flags & FST_REVAL_DOT)) {
		ld->walk_flags |= WALK_ASKED_FS;
		if (!dentry->d_op->d_revalidate(dentry, ld)) {
			path_put(&ld->position);
			return -ESTALE;
		}
	}
	return 0;
}

// The component at *name, hashed; *name moves past it and the slashes
// after it. True for the last one: a trailing slash makes it one that must
// be a directory (and is followed).
static inline bool next_component(const char **namep, struct hashed_name *comp, unsigned int *last_flags)
{
	const char *name = *namep;
	comp->name = (const unsigned char *)name;
	u32 hash = 0;
	unsigned char c = (unsigned char)*name;
	// Bytes above '/' end no component: one test for most of them.
	do {
		hash = name_hash_step(hash, c);
		c = (unsigned char)*++name;
	} while (c > '/' || (c && c != '/'));
	comp->len = (u32)(name - (const char *)comp->name);
	comp->hash = hash;
	bool last = !c;
	if (!last) {
		while (*++name == '/')
			;
		if (!*name) {
			*last_flags |= WALK_FOLLOW | WALK_DIRECTORY;
			last = true;
		}
	}
	*namep = name;
	return last;
}

static int dot_kind(const struct hashed_name *n)
{
	if (n->name[0] != '.')
		return LAST_NORMAL;
	if (n->len == 1)
		return LAST_DOT_NAME;
	if (n->len == 2 && n->name[1] == '.')
		return LAST_DOTDOT_NAME;
	return LAST_NORMAL;
}

int walk_path_components(const char *name, struct lookup_data *ld)
{
	while (*name == '/')
		name++;
	if (!*name)
		return final_revalidate(ld);

	unsigned int last_flags = ld->walk_flags;
	if (ld->link_depth)
		last_flags = WALK_FOLLOW | (ld->walk_flags & WALK_CONTINUE);

	int err;
	struct path next;
	for (;;) {
		struct inode *inode = ld->position.dentry->d_inode;
		ld->walk_flags |= WALK_CONTINUE;
		err = search_permission(inode);
		if (err)
			break;

		struct hashed_name comp;
		bool last = next_component(&name, &comp, &last_flags);
		int kind = dot_kind(&comp);

		if (last) {
			ld->walk_flags &= last_flags | ~WALK_CONTINUE;
			if (last_flags & WALK_PARENT) {
				ld->last_name = comp;
				ld->last_kind = kind;
				return kind == LAST_NORMAL ? 0 : final_revalidate(ld);
			}
			if (kind == LAST_DOT_NAME)
				return final_revalidate(ld);
			if (kind == LAST_DOTDOT_NAME) {
				walk_dotdot(ld);
				return final_revalidate(ld);
			}
			struct dentry *dir = ld->position.dentry;
			if (dir->d_op && dir->d_op->d_hash) {
				ld->walk_flags |= WALK_ASKED_FS;
				err = dir->d_op->d_hash(dir, &comp);
				if (err < 0)
					break;
			}
			err = lookup_component(ld, &comp, &next);
			if (err)
				break;
			inode = next.dentry->d_inode;
			if (follow_on_last(inode, last_flags)) {
				err = follow_link_counted(&next, ld);
				if (err)
					return err;
				inode = ld->position.dentry->d_inode;
			} else {
				path_to_position(&next, ld);
			}
			err = -ENOENT;
			if (!inode) {
				note_fs_answer(ld, ld->position.dentry->d_sb);
				break;
			}
			if ((last_flags & WALK_DIRECTORY) && !inode->i_op->lookup) {
				err = -ENOTDIR;
				break;
			}
			return 0;
		}

		if (kind == LAST_DOT_NAME)
			continue;
		if (kind == LAST_DOTDOT_NAME) {
			walk_dotdot(ld);
			continue;
		}
		struct dentry *dir = ld->position.dentry;
		if (dir->d_op && dir->d_op->d_hash) {
			ld->walk_flags |= WALK_ASKED_FS;
			err = dir->d_op->d_hash(dir, &comp);
			if (err < 0)
				break;
		}
		err = lookup_component(ld, &comp, &next);
		if (err)
			break;
		inode = next.dentry->d_inode;
		if (!inode) {
			note_fs_answer(ld, next.dentry->d_sb);
			path_put_if_other_mount(&next, ld);
			err = -ENOENT;
			break;
		}
		if (inode->i_op->follow_link) {
			err = follow_link_counted(&next, ld);
			if (err)
				return err;
			inode = ld->position.dentry->d_inode;
			err = -ENOENT;
			if (!inode)
				break;
		} else {
			path_to_position(&next, ld);
		}
		err = -ENOTDIR;
		if (!inode->i_op->lookup)
			break;
	}
	path_put(&ld->position);
	return err;
}

int walk_path_from_start(const char *name, struct lookup_data *ld)
{
	current->inherited.walk_link_count = 0;
	struct path saved = ld->position;
	path_get(&saved);
	int err = walk_path_components(name, ld);
	if (err == -ESTALE) {
		ld->position = saved;
		path_get(&ld->position);
		ld->walk_flags |= WALK_REVALIDATE;
		err = walk_path_components(name, ld);
	}
	path_put(&saved);
	return err;
}

int lookup_start_point(int dfd, const char *name, unsigned int flags, struct lookup_data *ld)
{
	ld->last_kind = LAST_ROOT_ONLY;
	ld->walk_flags = flags;
	ld->link_depth = 0;
	ld->walk_root.mnt = nullptr;
	ld->walk_root.dentry = nullptr;

	if (*name == '/') {
		task_root_take(ld);
		ld->position = ld->walk_root;
		path_get(&ld->position);
		return 0;
	}
	if (dfd == AT_FDCWD) {
		struct fs_struct *fs = current->fs;
		read_lock(&fs->lock);
		ld->position = fs->cwd;
		path_get(&ld->position);
		read_unlock(&fs->lock);
		return 0;
	}
	int needs_put;
	struct file *file = fget_noref((u32)dfd, &needs_put);
	if (!file)
		return -EBADF;
	int err = 0;
	struct dentry *dentry = file->f_path.dentry;
	if (!dentry->d_inode || !S_ISDIR(dentry->d_inode->i_mode))
		err = -ENOTDIR;
	else
		err = inode_permission(dentry->d_inode, ACCESS_EXEC);
	if (!err) {
		ld->position = file->f_path;
		path_get(&ld->position);
	}
	if (needs_put)
		fput(file);
	return err;
}

// ---- the walk without references ----

// Cached components are walked without a reference taken and dropped on
// each. What it stands on stays readable because the stretch does not
// sleep and the kernel does not preempt: nothing else runs until it holds
// its references (dentries are freed after a grace period, but inodes
// and mounts at once, so this rests on the no-sleep rule). What the
// cache alone cannot answer (a filesystem's lookup, revalidation, hash or
// permission operation, a link, "..") it hands over, from where it
// stands, to the referenced walk. Renames, new names, mounts and root
// changes bump the counts it sampled: its result counts only when they
// read the same once the position holds its references.

bool refless_start(int dfd, const char *name, unsigned int flags, struct lookup_data *ld, struct refless_walk *rw)
{
	if (*name != '/' && dfd != AT_FDCWD)
		return false;
	rw->rename_seq = rename_seq_read();
	if (rw->rename_seq & 1)
		return false;
	rw->name_seq = name_change_seq_read();
	rw->start_flags = flags;
	rw->links = 0;
	ld->last_kind = LAST_ROOT_ONLY;
	ld->walk_flags = flags;
	ld->link_depth = 0;
	ld->walk_root.mnt = nullptr;
	ld->walk_root.dentry = nullptr;
	// Read without the context's lock: until the walk holds its
	// references nothing else runs to change the context, and its root
	// changes bump the name-change count.
	struct fs_struct *fs = current->fs;
	ld->position = *name == '/' ? fs->root : fs->cwd;
	return true;
}

// Search permission where no filesystem operation (which might sleep) is
// asked: the mode bits and the capability overrides, as the referenced
// walk checks them. 1: only the referenced walk can answer.
static int refless_search_permission(struct inode *dir)
{
	if (!searched_by_mode_bits(dir))
		return 1;
	if ((dir->i_mode & 0111) == 0111)
		return 0;
	return walk_search_permission(dir);
}

static bool reval_dot(const struct dentry *dentry)
{
	return dentry->d_sb && (dentry->d_sb->s_type->fs_flags & FST_REVAL_DOT);
}

// Leaving a mount uses it, as the referenced walk's put of it does.
static void refless_leave_mount(struct vfsmount *mnt)
{
	mnt->mnt_expiry_mark = 0;
}

static __always_inline void refless_cross_mounts(struct path *path)
{
	while (path->dentry->d_mounted) {
		struct vfsmount *child = mount_lookup_child_noref(path);
		if (!child)
			break;
		refless_leave_mount(path->mnt);
		path->mnt = child;
		path->dentry = child->mnt_root;
	}
}

static constexpr int REFLESS_LINKS_MAX = 2;
static const struct inode_operations *refless_link_iops[REFLESS_LINKS_MAX];
static link_sibling_fn refless_link_fns[REFLESS_LINKS_MAX];

void refless_link_sibling_allow(const struct inode_operations *iops, link_sibling_fn sibling)
{
	for (int i = 0; i < REFLESS_LINKS_MAX; i++)
		if (!refless_link_iops[i] || refless_link_iops[i] == iops) {
			refless_link_fns[i] = sibling;
			refless_link_iops[i] = iops;
			return;
		}
	WARN_ON_ONCE(1);
}

// A revalidation that neither sleeps nor needs a reference is asked here
// as the referenced walk asks it; any other, or a "no", hands over.
static inline bool refless_revalidate(struct lookup_data *ld, struct dentry *dentry)
{
	if (!(dentry->d_flags & DENTRY_REVAL_REFLESS))
		return false;
	ld->walk_flags |= WALK_ASKED_FS;
	return dentry->d_op->d_revalidate(dentry, ld) > 0;
}

static link_sibling_fn refless_link_sibling(const struct inode_operations *iops)
{
	for (int i = 0; i < REFLESS_LINKS_MAX && refless_link_iops[i]; i++)
		if (refless_link_iops[i] == iops)
			return refless_link_fns[i];
	return nullptr;
}

// A link inside the path (next) that leads to the entry beside it, in the
// position's directory: followed as the referenced walk follows it, to
// the entry it leads to (in next), and counted. false, with nothing
// counted: the referenced walk must (a link that leads to a link too).
static __always_inline bool refless_follow_sibling(struct lookup_data *ld, struct refless_walk *rw, struct path *next)
	REQUIRES_SHARED(rcu_read_side)
{
	struct dentry *dir = ld->position.dentry;
	struct dentry *link = next->dentry;
	struct inode *inode = link->d_inode;
	link_sibling_fn sibling = refless_link_sibling(inode->i_op);
	if (!sibling || link->d_parent != dir || next->mnt != ld->position.mnt || rw->links >= MAX_WALK_LINKS ||
	    atime_update_due(next->mnt, inode))
		return false;
	char buf[LINK_SIBLING_MAX];
	struct hashed_name target;
	if (sibling(link, buf, &target))
		return false;
	note_fs_answer(ld, inode->i_sb);
	struct dentry *child = dentry_hash_find_noref(dir, &target);
	if (!child || (has_revalidate(child) && !refless_revalidate(ld, child)))
		return false;
	struct path to = {ld->position.mnt, child};
	refless_cross_mounts(&to);
	inode = to.dentry->d_inode;
	if (!inode || inode->i_op->follow_link)
		return false;
	*next = to;
	rw->links++;
	return true;
}

static int refless_finish(struct lookup_data *ld, struct refless_walk *rw, int err)
{
	rw->err = err;
	if (err)
		refless_leave_mount(ld->position.mnt);
	return REFLESS_FINISHED;
}

static int refless_handover(struct lookup_data *ld, struct refless_walk *rw, const char *rest)
{
	rw->rest = rest;
	rw->seen = ld->position.dentry->d_inode;
	ld->walk_flags = rw->start_flags;
	return REFLESS_HANDOVER;
}

int walk_refless(const char *name, struct lookup_data *ld, struct refless_walk *rw)
{
	const char *start = name;
	while (*name == '/')
		name++;
	if (!*name) {
		if (reval_dot(ld->position.dentry))
			return refless_handover(ld, rw, start);
		rw->seen = ld->position.dentry->d_inode;
		return refless_finish(ld, rw, 0);
	}
	unsigned int last_flags = ld->walk_flags;
	for (;;) {
		struct dentry *dir = ld->position.dentry;
		struct inode *inode = dir->d_inode;
		const char *here = name;
		ld->walk_flags |= WALK_CONTINUE;
		int err = refless_search_permission(inode);
		if (err > 0)
			return refless_handover(ld, rw, here);
		if (err)
			return refless_finish(ld, rw, err);

		struct hashed_name comp;
		bool last = next_component(&name, &comp, &last_flags);
		int kind = dot_kind(&comp);
		if (last) {
			ld->walk_flags &= last_flags | ~WALK_CONTINUE;
			if (kind != LAST_NORMAL && reval_dot(dir))
				return refless_handover(ld, rw, here);
			if (last_flags & WALK_PARENT) {
				ld->last_name = comp;
				ld->last_kind = kind;
				rw->seen = inode;
				return refless_finish(ld, rw, 0);
			}
			if (kind == LAST_DOT_NAME) {
				rw->seen = inode;
				return refless_finish(ld, rw, 0);
			}
		} else if (kind == LAST_DOT_NAME) {
			continue;
		}
		if (kind == LAST_DOTDOT_NAME || (dir->d_op && (dir->d_op->d_hash || dir->d_op->d_compare)))
			return refless_handover(ld, rw, here);

		struct dentry *child = dentry_hash_find_noref(dir, &comp);
		if (!child) {
			if (!miss_is_final(&comp, inode))
				return refless_handover(ld, rw, here);
			return refless_finish(ld, rw, -ENOENT);
		}
		if (has_revalidate(child) && !refless_revalidate(ld, child))
			return refless_handover(ld, rw, here);
		struct path next = {ld->position.mnt, child};
		refless_cross_mounts(&next);
		struct inode *found = next.dentry->d_inode;
		if (!found) {
			note_fs_answer(ld, next.dentry->d_sb);
			return refless_finish(ld, rw, -ENOENT);
		}
		if (found->i_op->follow_link && (!last || follow_on_last(found, last_flags))) {
			if (last || !refless_follow_sibling(ld, rw, &next))
				return refless_handover(ld, rw, here);
			found = next.dentry->d_inode;
		}
		ld->position = next;
		if (last) {
			if ((last_flags & WALK_DIRECTORY) && !found->i_op->lookup)
				return refless_finish(ld, rw, -ENOTDIR);
			rw->seen = found;
			return refless_finish(ld, rw, 0);
		}
		if (!found->i_op->lookup)
			return refless_finish(ld, rw, -ENOTDIR);
	}
}

// References on a position the walk reached without them: the mount
// still counted, the entry still named and bound to the inode it saw.
static bool refless_grab(struct path *path, const struct inode *seen)
{
	struct vfsmount *mnt = path->mnt;
	if (!atomic_inc_not_zero(&mnt->mnt_count))
		return false;
	struct dentry *d = path->dentry;
	spin_lock(&d->d_lock);
	bool live = d->d_inode == seen && (!(d->d_flags & DENTRY_UNHASHED) || d == mnt->mnt_root);
	if (live)
		atomic_inc(&d->d_count);
	spin_unlock(&d->d_lock);
	if (!live)
		mntput(mnt);
	return live;
}

static __always_inline int settle_refless(struct lookup_data *ld, struct refless_walk *rw, int state)
{
	bool hold = state == REFLESS_HANDOVER || !rw->err;
	if (hold && !refless_grab(&ld->position, rw->seen))
		return -EAGAIN;
	if (rename_seq_read() != rw->rename_seq || name_change_seq_read() != rw->name_seq) {
		if (hold)
			path_put(&ld->position);
		return -EAGAIN;
	}
	return 0;
}

int refless_settle(struct lookup_data *ld, struct refless_walk *rw, int state)
{
	return settle_refless(ld, rw, state);
}

// The referenced walk's one retry after a stale result: from the start
// again, revalidating, with what the first try noted kept.
static int walk_stale_retry(int dfd, const char *name, struct lookup_data *ld)
{
	unsigned int kept = ld->walk_flags | WALK_REVALIDATE;
	walk_root_drop(ld);
	int err = lookup_start_point(dfd, name, kept, ld);
	if (!err)
		err = walk_path_components(name, ld);
	return err;
}

int walk_path_at(int dfd, const char *name, unsigned int flags, struct lookup_data *ld)
{
	struct refless_walk rw;
	if (refless_start(dfd, name, flags, ld, &rw)) {
		int state;
		{
			rcu_read_guard guard;
			state = walk_refless(name, ld, &rw);
		}
		if (!settle_refless(ld, &rw, state)) {
			if (state == REFLESS_FINISHED)
				return rw.err;
			current->inherited.walk_link_count = rw.links;
			int err = walk_path_components(rw.rest, ld);
			if (err == -ESTALE)
				err = walk_stale_retry(dfd, name, ld);
			return err;
		}
	}
	int err = lookup_start_point(dfd, name, flags, ld);
	if (!err)
		err = walk_path_from_start(name, ld);
	return err;
}

int lookup_path_at(int dfd, const char *name, unsigned int flags, struct lookup_data *ld)
{
	int err = walk_path_at(dfd, name, flags, ld);
	walk_root_drop(ld);
	return err;
}

int path_lookup(const char *name, unsigned int flags, struct lookup_data *ld)
{
	return lookup_path_at(AT_FDCWD, name, flags, ld);
}
EXPORT_SYMBOL(path_lookup);

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	struct lookup_data ld;
	int err = lookup_path_at(AT_FDCWD, name, flags, &ld);
	if (!err)
		*path = ld.position;
	return err;
}
EXPORT_SYMBOL(kern_path);

int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct lookup_data *ld)
{
	ld->last_kind = LAST_ROOT_ONLY;
	ld->walk_flags = flags;
	ld->link_depth = 0;
	ld->position.dentry = dentry;
	ld->position.mnt = mnt;
	path_get(&ld->position);
	ld->walk_root = ld->position;
	path_get(&ld->walk_root);
	int err = walk_path_from_start(name, ld);
	walk_root_drop(ld);
	return err;
}
EXPORT_SYMBOL(vfs_path_lookup);

int kernel_name_check(const char *name)
{
	size_t n = strnlen(name, PATH_MAX);
	if (n == 0)
		return -ENOENT;
	return n >= PATH_MAX ? -ENAMETOOLONG : 0;
}

int checked_path_at(int dfd, const char *name, unsigned int flags, struct path *path)
{
	BUG_ON(flags & WALK_PARENT);
	struct lookup_data ld;
	int err = lookup_path_at(dfd, name, flags, &ld);
	if (!err)
		*path = ld.position;
	return err;
}

int kernel_path_at(int dfd, const char *name, unsigned int flags, struct path *path)
{
	int err = kernel_name_check(name);
	return err ? err : checked_path_at(dfd, name, flags, path);
}

int kernel_path_parent_lookup(int dfd, const char *name, struct lookup_data *ld)
{
	int err = kernel_name_check(name);
	return err ? err : lookup_path_at(dfd, name, WALK_PARENT, ld);
}

int user_path_at(int dfd, const char __user *name, unsigned int flags, struct path *path)
{
	return (int)with_user_name(name, [&](const char *kname) { return checked_path_at(dfd, kname, flags, path); });
}
EXPORT_SYMBOL(user_path_at);

int user_path_parent_lookup(int dfd, const char __user *path, struct lookup_data *ld, char **name)
{
	char *kname = getname(path);
	if (IS_ERR(kname))
		return (int)PTR_ERR(kname);
	int err = kernel_path_parent_lookup(dfd, kname, ld);
	if (err) {
		putname(kname);
		return err;
	}
	*name = kname;
	return 0;
}

}
