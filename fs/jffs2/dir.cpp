// fs/jffs2/dir.cpp: jffs2 directories: name lookup, reading, and the
// creation and removal of files, directories, links, symbolic links and
// device nodes, and renaming. Every change is a node written to the flash.
#include "vfs.h"
#include <orvane/dcache.h>
#include <orvane/dirent.h>
#include <orvane/libfs.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// The directory-entry type of an inode's mode (8, a regular file, when the
// mode has none).
static u8 jffs2_dirent_type(u32 mode)
{
	// The file type bits shifted down are the DT_ value itself: a directory, 0040000, gives 4
	// (DT_DIR), and a symbolic link, 0120000, gives 10 (DT_LNK).
	u8 type = (u8)((mode & S_IFMT) >> 12);
	return type ? type : DT_REG;
}

// Searches the directory's in-memory entry list, then loads the inode found. An unknown or removed
// name is no error: the dentry is spliced with a null inode and becomes a negative one.
static struct dentry *jffs2_dir_lookup(struct inode *dir_i, struct dentry *target, struct lookup_data *)
{
	struct jffs2_i *dir_f = JFFS2_INODE_INFO(dir_i);
	const u8 *name = target->d_name.name;
	u32 len = target->d_name.len;
	struct jffs2_dir_entry *fd = nullptr;
	struct inode *inode = nullptr;
	u32 ino = 0;

	if (len > JFFS2_MAX_NAME_LEN)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	unsigned int nhash = jffs2_name_hash(name, len);
	mutex_lock(&dir_f->sem);
	// The list is sorted by hash: the newest entry of that name wins.
	for (struct jffs2_dir_entry *fd_list = dir_f->dents; fd_list && fd_list->nhash <= nhash;
	     fd_list = fd_list->next) {
		// Different names can share a hash, so length and bytes are compared too. The length test
		// comes first and keeps memcmp within the stored name.
		if (fd_list->nhash == nhash && (!fd || fd_list->version > fd->version) &&
		    strlen(fd_list->name) == len && !memcmp(fd_list->name, name, len))
			fd = fd_list;
	}
	// The number is copied out under sem, because fd belongs to the list that sem guards.
	if (fd)
		ino = fd->ino;
	mutex_unlock(&dir_f->sem);
	// Zero means that the name was not found, or that its newest entry records a removal.
	if (ino) {
		inode = jffs2_get_inode(dir_i->i_sb, ino);
		if (IS_ERR(inode)) {
			printk(KERN_WARNING "iget() failed for ino #%u\n", ino);
			return (struct dentry *)inode;
		}
	}
	return d_splice_alias(inode, target);
}

// The file position is an index: 0 is the directory itself, 1 its parent, and the first element of
// dents is 2. Each call walks the list from the start and skips up to that index.
static int jffs2_dir_iterate(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	loff_t offset = filp->f_pos;

	if (offset == 0) {
		if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR))
			goto out;
		offset++;
	}
	if (offset == 1) {
		u32 pino = dentry->d_parent->d_inode->i_ino;
		if (filldir(dirent, "..", 2, 1, pino, DT_DIR))
			goto out;
		offset++;
	}
	{
		// Starts at 1 so that the increment in the loop gives the first entry index 2.
		loff_t curofs = 1;
		mutex_lock(&f->sem);
		for (struct jffs2_dir_entry *fd = f->dents; fd; fd = fd->next) {
			curofs++;
			if (curofs < offset)
				continue;
			// A removed name keeps its position, so later entries keep theirs.
			if (!fd->ino) {
				offset = curofs + 1;
				continue;
			}
			// A nonzero return means the entry was not taken, usually because the buffer is full.
			// offset still names this entry, so the next call offers it again.
			if (filldir(dirent, fd->name, (int)strlen(fd->name), curofs, fd->ino, fd->type))
				break;
			offset = curofs + 1;
		}
		mutex_unlock(&f->sem);
	}
out:
	// Also reached when "." or ".." was not taken; the unchanged offset then makes the next call
	// repeat it.
	filp->f_pos = offset;
	return 0;
}

// A new inode that could not be linked in goes away with its state.
static void jffs2_drop_new_inode(struct inode *inode)
{
	// No name refers to it: the teardown then obsoletes the nodes already
	// written, which the collector would otherwise keep copying.
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	// The caller must have let go of sem: jffs2_dir_create and jffs2_write_new_metadata both
	// release it before a failure can lead here.
	mutex_lock(&f->sem);
	if (f->inocache)
		f->inocache->pino_nlink = 0;
	mutex_unlock(&f->sem);
	// With no links left, the final iput evicts the inode instead of leaving it cached.
	inode->i_nlink = 0;
	make_bad_inode(inode);
	iput(inode);
}

// Makes a regular file. Unlike symlink, mkdir and mknod, it hands the name to
// jffs2_create_file_nodes along with the inode, so it neither reserves space itself nor calls
// jffs2_link_new_inode.
static int jffs2_dir_create(struct inode *dir_i, struct dentry *dentry, int mode, struct lookup_data *) NO_THREAD_SAFETY_ANALYSIS // releases sem taken by jffs2_make_inode
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dir_i->i_sb);
	struct jffs2_i *dir_f = JFFS2_INODE_INFO(dir_i);
	struct jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	struct inode *inode = jffs2_make_inode(dir_i, (u32)mode, ri);
	if (IS_ERR(inode)) {
		jffs2_free_raw_inode(ri);
		return (int)PTR_ERR(inode);
	}
	inode->i_op = &jffs2_file_inode_ops;
	inode->i_fop = &jffs2_file_ops;
	inode->i_mapping->a_ops = &jffs2_file_aops;
	inode->i_mapping->nrpages = 0;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	// The node writer takes sem again itself.
	mutex_unlock(&f->sem);

	int ret = jffs2_create_file_nodes(c, dir_f, f, ri, (const char *)dentry->d_name.name, (int)dentry->d_name.len);
	if (ret) {
		jffs2_drop_new_inode(inode);
		jffs2_free_raw_inode(ri);
		return ret;
	}
	// ri supplies the time here, so it is freed only afterwards on this path.
	dir_i->i_mtime = dir_i->i_ctime = jffs2_itime(ri->ctime);
	jffs2_free_raw_inode(ri);
	// Left to the end because it makes the inode reachable through the dentry; until then a
	// failure only has to drop the inode.
	d_instantiate(dentry, inode);
	return 0;
}

// The entry for a new inode of type type, written into dir_i under its sem.
static int jffs2_link_new_inode(struct jffs2_super_info *c, struct inode *dir_i, struct dentry *dentry,
				struct inode *inode, u8 type)
{
	struct jffs2_i *dir_f = JFFS2_INODE_INFO(dir_i);
	u32 namelen = dentry->d_name.len;
	u32 alloclen;
	// The callers release their own reservation before calling, so the two do not nest. sem is
	// taken only after this one, which keeps the order at reservation first, then sem.
	int ret = jffs2_reserve_space(c, sizeof(struct jffs2_raw_dirent) + namelen, &alloclen, ALLOC_NORMAL);
	if (ret)
		return ret;
	struct jffs2_raw_dirent *rd = jffs2_alloc_raw_dirent();
	if (!rd) {
		jffs2_release_reservation(c);
		return -ENOMEM;
	}
	mutex_lock(&dir_f->sem);
	memset(rd, 0, sizeof(*rd));
	jffs2_dirent_header_fill(rd, sizeof(*rd) + namelen);
	rd->pino = (u32)dir_i->i_ino;
	// Raised under sem, so a later entry for the same name carries a higher version, which is how
	// jffs2_dir_lookup tells the newest.
	rd->version = ++dir_f->highest_version;
	rd->ino = (u32)inode->i_ino;
	rd->mctime = get_seconds();
	rd->nsize = (u8)namelen;
	rd->type = type;
	// The last 8 bytes of the header are the two checksums themselves and stay out of this one.
	// The fields before them have to be final by now, the version included.
	rd->node_crc = jffs2_node_crc(rd, sizeof(*rd) - 8);
	rd->name_crc = jffs2_node_crc(dentry->d_name.name, namelen);

	struct jffs2_dir_entry *fd = jffs2_write_dirent(c, dir_f, rd, dentry->d_name.name, namelen, ALLOC_NORMAL);
	if (IS_ERR(fd)) {
		jffs2_release_reservation(c);
		jffs2_free_raw_dirent(rd);
		mutex_unlock(&dir_f->sem);
		return (int)PTR_ERR(fd);
	}
	dir_i->i_mtime = dir_i->i_ctime = jffs2_itime(rd->mctime);
	jffs2_free_raw_dirent(rd);
	// The entry joins the list only after its write succeeded and while sem is still held, so a
	// failed write leaves the in-memory directory as it was.
	jffs2_dirent_list_add(c, fd, &dir_f->dents);
	mutex_unlock(&dir_f->sem);
	jffs2_release_reservation(c);
	return 0;
}

// The single metadata node of a new symlink, directory or special file
// (data: the target or the device number, uncompressed). The inode's sem
// is held on entry and released here.
static int jffs2_write_new_metadata(struct jffs2_super_info *c, struct inode *inode, struct jffs2_raw_inode *ri,
				    const u8 *data, u32 len) NO_THREAD_SAFETY_ANALYSIS // releases sem taken by jffs2_make_inode
{
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	// The data is stored uncompressed and is the whole content, so the three sizes agree: a 5-byte
	// symlink target sets them all to 5, a new directory to 0.
	ri->isize = ri->dsize = ri->csize = len;
	jffs2_inode_header_fill(ri, sizeof(*ri) + len);
	ri->compr = JFFS2_COMPR_NONE;
	ri->data_crc = len ? jffs2_node_crc(data, len) : 0;
	// Covers the header up to its two trailing checksums, so it must follow the assignments to the
	// sizes, the common header and compr.
	ri->node_crc = jffs2_node_crc(ri, sizeof(*ri) - 8);
	// The write uses space the caller has reserved. The caller also releases that reservation,
	// whether this succeeds or not.
	struct jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, data, len, ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		mutex_unlock(&f->sem);
		return (int)PTR_ERR(fn);
	}
	// Held from here so that a failure below tears it down with the inode.
	f->metadata = fn;
	mutex_unlock(&f->sem);
	return 0;
}

// Writes the inode with the target as its data first and the directory entry second, each under
// its own reservation. A failure after the first write leaves an inode without a name, which
// jffs2_drop_new_inode clears away.
static int jffs2_dir_symlink(struct inode *dir_i, struct dentry *dentry, const char *target)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dir_i->i_sb);
	size_t targetlen = strlen(target);
	u32 alloclen;
	int ret;

	if (targetlen > JFFS2_MAX_NAME_LEN)
		return -ENAMETOOLONG;
	struct jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	// Has to come before jffs2_make_inode, which returns with the new inode's sem held; reserving
	// later would turn the locking order round.
	ret = jffs2_reserve_space(c, sizeof(*ri) + (u32)targetlen, &alloclen, ALLOC_NORMAL);
	if (ret) {
		jffs2_free_raw_inode(ri);
		return ret;
	}
	struct inode *inode = jffs2_make_inode(dir_i, S_IFLNK | 0777, ri);
	if (IS_ERR(inode)) {
		jffs2_free_raw_inode(ri);
		jffs2_release_reservation(c);
		return (int)PTR_ERR(inode);
	}
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	inode->i_op = &jffs2_symlink_inode_ops;
	inode->i_size = (loff_t)targetlen;
	ret = jffs2_write_new_metadata(c, inode, ri, (const u8 *)target, (u32)targetlen);
	jffs2_free_raw_inode(ri);
	if (!ret) {
		// The in-memory copy includes the terminating null, which the node does not store:
		// targetlen bytes go to the flash and targetlen + 1 are kept here.
		f->target = (char *)kmalloc(targetlen + 1, GFP_KERNEL);
		if (!f->target) {
			printk(KERN_WARNING "Can't allocate %d bytes of memory\n", (int)targetlen + 1);
			ret = -ENOMEM;
		} else {
			memcpy(f->target, target, targetlen + 1);
		}
	}
	// Released on success and failure alike, and before jffs2_link_new_inode, which reserves space
	// of its own.
	jffs2_release_reservation(c);
	if (!ret)
		ret = jffs2_link_new_inode(c, dir_i, dentry, inode, DT_LNK);
	if (ret) {
		jffs2_drop_new_inode(inode);
		return ret;
	}
	d_instantiate(dentry, inode);
	return 0;
}

static int jffs2_dir_mkdir(struct inode *dir_i, struct dentry *dentry, int mode)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dir_i->i_sb);
	u32 alloclen;
	int ret;

	struct jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	ret = jffs2_reserve_space(c, sizeof(*ri), &alloclen, ALLOC_NORMAL);
	if (ret) {
		jffs2_free_raw_inode(ri);
		return ret;
	}
	struct inode *inode = jffs2_make_inode(dir_i, (u32)mode | S_IFDIR, ri);
	if (IS_ERR(inode)) {
		jffs2_free_raw_inode(ri);
		jffs2_release_reservation(c);
		return (int)PTR_ERR(inode);
	}
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	inode->i_op = &jffs2_dir_inode_ops;
	inode->i_fop = &jffs2_dir_file_ops;
	// A directory's link field names its parent.
	f->inocache->pino_nlink = (u32)dir_i->i_ino;
	// One link is the name in the parent, the other the directory's own ".".
	inode->i_nlink = 2;
	inode->i_size = 0;
	ret = jffs2_write_new_metadata(c, inode, ri, nullptr, 0);
	jffs2_free_raw_inode(ri);
	jffs2_release_reservation(c);
	if (!ret)
		ret = jffs2_link_new_inode(c, dir_i, dentry, inode, DT_DIR);
	if (ret) {
		jffs2_drop_new_inode(inode);
		return ret;
	}
	// Counts the new directory's ".." as a link to the parent. It waits until the entry is
	// written, so no failure path has to take it back.
	dir_i->i_nlink++;
	d_instantiate(dentry, inode);
	return 0;
}

static int jffs2_dir_mknod(struct inode *dir_i, struct dentry *dentry, int mode, u32 rdev)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dir_i->i_sb);
	union jffs2_device_node dev;
	u32 devlen = 0, alloclen;
	int ret;

	// Only block and character devices store a number. For a fifo or a socket devlen stays 0, the
	// node carries no data and dev is left out of the checksum.
	if (S_ISBLK(mode) || S_ISCHR(mode))
		devlen = (u32)jffs2_encode_dev(&dev, rdev);
	struct jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	ret = jffs2_reserve_space(c, sizeof(*ri) + devlen, &alloclen, ALLOC_NORMAL);
	if (ret) {
		jffs2_free_raw_inode(ri);
		return ret;
	}
	struct inode *inode = jffs2_make_inode(dir_i, (u32)mode, ri);
	if (IS_ERR(inode)) {
		jffs2_free_raw_inode(ri);
		jffs2_release_reservation(c);
		return (int)PTR_ERR(inode);
	}
	inode->i_op = &jffs2_file_inode_ops;
	init_special_inode(inode, inode->i_mode, rdev);
	ret = jffs2_write_new_metadata(c, inode, ri, (const u8 *)&dev, devlen);
	jffs2_free_raw_inode(ri);
	jffs2_release_reservation(c);
	if (!ret)
		ret = jffs2_link_new_inode(c, dir_i, dentry, inode, (u8)((mode & S_IFMT) >> 12));
	if (ret) {
		jffs2_drop_new_inode(inode);
		return ret;
	}
	d_instantiate(dentry, inode);
	return 0;
}

static int jffs2_dir_link(struct dentry *old_dentry, struct inode *dir_i, struct dentry *dentry)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(old_dentry->d_inode->i_sb);
	struct inode *inode = old_dentry->d_inode;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	struct jffs2_i *dir_f = JFFS2_INODE_INFO(dir_i);

	if (!f->inocache)
		return -EIO;
	// A directory's pino_nlink holds its parent's inode number, so counting a second name there
	// would destroy it.
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	u32 now = get_seconds();
	// The entry goes to the flash first; counts, reference and times change only if that worked,
	// so a failure leaves nothing to undo.
	int ret = jffs2_add_link(c, dir_f, f->inocache->ino, jffs2_dirent_type(inode->i_mode),
				 (const char *)dentry->d_name.name, (int)dentry->d_name.len, now);
	if (!ret) {
		mutex_lock(&f->sem);
		// The inode cache holds the leading count and the inode takes its value from it, both
		// under sem.
		inode->i_nlink = ++f->inocache->pino_nlink;
		mutex_unlock(&f->sem);
		// The second dentry needs a reference of its own, since d_instantiate uses up the one it
		// is given.
		atomic_inc(&inode->i_count);
		d_instantiate(dentry, inode);
		dir_i->i_mtime = dir_i->i_ctime = jffs2_itime(now);
	}
	return ret;
}

static int jffs2_dir_unlink(struct inode *dir_i, struct dentry *dentry)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dir_i->i_sb);
	struct jffs2_i *dir_f = JFFS2_INODE_INFO(dir_i);
	struct jffs2_i *dead_f = JFFS2_INODE_INFO(dentry->d_inode);
	u32 now = get_seconds();
	int ret = jffs2_remove_link(c, dir_f, (const char *)dentry->d_name.name, (int)dentry->d_name.len, dead_f, now);
	// The inode copies its count from the inode cache even after a failed removal, so the two
	// agree in either case.
	if (dead_f->inocache)
		dentry->d_inode->i_nlink = dead_f->inocache->pino_nlink;
	if (!ret)
		dir_i->i_mtime = dir_i->i_ctime = jffs2_itime(now);
	return ret;
}

// Needs f->sem held. Removed names stay listed with ino 0, so a list that is not empty can still
// belong to an empty directory.
static bool jffs2_dir_has_entries(struct jffs2_i *f)
{
	for (struct jffs2_dir_entry *fd = f->dents; fd; fd = fd->next)
		if (fd->ino)
			return true;
	return false;
}

static int jffs2_dir_rmdir(struct inode *dir_i, struct dentry *dentry)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(dir_i->i_sb);
	struct jffs2_i *dir_f = JFFS2_INODE_INFO(dir_i);
	struct jffs2_i *f = JFFS2_INODE_INFO(dentry->d_inode);

	mutex_lock(&f->sem);
	bool busy = jffs2_dir_has_entries(f);
	mutex_unlock(&f->sem);
	if (busy)
		return -ENOTEMPTY;
	u32 now = get_seconds();
	int ret = jffs2_remove_link(c, dir_f, (const char *)dentry->d_name.name, (int)dentry->d_name.len, f, now);
	if (!ret) {
		dir_i->i_mtime = dir_i->i_ctime = jffs2_itime(now);
		// Both links go at once: the name in the parent and the directory's own ".".
		dentry->d_inode->i_nlink = 0;
		// The ".." of the removed directory was a link to this parent. The test keeps the count
		// from dropping below zero.
		if (dir_i->i_nlink)
			dir_i->i_nlink--;
	}
	return ret;
}

// Adds the new name, settles the counts of an inode it replaces, then removes the old name. An
// error up to the first write leaves the counts untouched; after that there is no way back, and a
// failed removal is accounted for as a second link.
static int jffs2_rename(struct inode *old_dir_i, struct dentry *old_dentry, struct inode *new_dir_i,
			struct dentry *new_dentry)
{
	struct jffs2_super_info *c = JFFS2_SB_INFO(old_dir_i->i_sb);
	struct inode *moved = old_dentry->d_inode;
	struct inode *victim = new_dentry->d_inode;
	struct jffs2_i *victim_f = nullptr;
	int ret;

	if (victim) {
		victim_f = JFFS2_INODE_INFO(victim);
		if (S_ISDIR(victim->i_mode)) {
			mutex_lock(&victim_f->sem);
			bool busy = jffs2_dir_has_entries(victim_f);
			mutex_unlock(&victim_f->sem);
			if (busy)
				return -ENOTEMPTY;
		}
	}

	// Link first, unlink second: a cut in between leaves two names, never none.
	u32 now = get_seconds();
	ret = jffs2_add_link(c, JFFS2_INODE_INFO(new_dir_i), (u32)moved->i_ino, jffs2_dirent_type(moved->i_mode),
			     (const char *)new_dentry->d_name.name, (int)new_dentry->d_name.len, now);
	if (ret)
		return ret;

	if (victim_f) {
		if (victim->i_nlink)
			victim->i_nlink--;
		if (victim_f->inocache) {
			mutex_lock(&victim_f->sem);
			// For a directory the field is a parent number, so it is cleared rather than counted
			// down. For a file it is a count: 2 becomes 1, and the remaining name keeps the inode.
			if (S_ISDIR(victim->i_mode))
				victim_f->inocache->pino_nlink = 0;
			else if (victim_f->inocache->pino_nlink)
				victim_f->inocache->pino_nlink--;
			mutex_unlock(&victim_f->sem);
		}
	}
	// A replaced directory already counted towards new_dir_i through its "..", and the moved one
	// takes over that link; only without a victim does the parent gain one.
	if (S_ISDIR(moved->i_mode) && !victim_f)
		new_dir_i->i_nlink++;

	// No inode is passed as dead: the moved one gives up this name but has just gained another, so
	// its link count must stay.
	ret = jffs2_remove_link(c, JFFS2_INODE_INFO(old_dir_i), (const char *)old_dentry->d_name.name,
				(int)old_dentry->d_name.len, nullptr, now);
	if (ret) {
		struct jffs2_i *f = JFFS2_INODE_INFO(moved);
		mutex_lock(&f->sem);
		// Both names exist now, so a file with one link goes to two. For a directory only the
		// inode's count rises, because pino_nlink is its parent's number.
		moved->i_nlink++;
		if (f->inocache && !S_ISDIR(moved->i_mode))
			f->inocache->pino_nlink++;
		mutex_unlock(&f->sem);
		printk(KERN_NOTICE "jffs2_rename(): Link succeeded, unlink failed (err %d). You now have a hard link\n",
		       ret);
		// new_dentry comes to refer to the moved inode beside old_dentry, and each holds its own
		// reference.
		atomic_inc(&moved->i_count);
		d_instantiate(new_dentry, moved);
		new_dir_i->i_mtime = new_dir_i->i_ctime = jffs2_itime(now);
		return ret;
	}

	if (S_ISDIR(moved->i_mode)) {
		// The moved directory's ".." no longer refers to this parent. Within a single directory
		// this cancels the increment above: 3 goes to 4 and back to 3.
		if (old_dir_i->i_nlink)
			old_dir_i->i_nlink--;
		// A directory's link field names its parent, which just changed.
		struct jffs2_i *f = JFFS2_INODE_INFO(moved);
		mutex_lock(&f->sem);
		if (f->inocache)
			f->inocache->pino_nlink = (u32)new_dir_i->i_ino;
		mutex_unlock(&f->sem);
	}
	new_dir_i->i_mtime = new_dir_i->i_ctime = old_dir_i->i_mtime = old_dir_i->i_ctime = jffs2_itime(now);
	return 0;
}

// Installed on a new directory by jffs2_dir_mkdir together with jffs2_dir_file_ops.
constinit const struct inode_operations jffs2_dir_inode_ops = {
	.create = jffs2_dir_create,
	.lookup = jffs2_dir_lookup,
	.link = jffs2_dir_link,
	.unlink = jffs2_dir_unlink,
	.symlink = jffs2_dir_symlink,
	.mkdir = jffs2_dir_mkdir,
	.rmdir = jffs2_dir_rmdir,
	.mknod = jffs2_dir_mknod,
	.rename = jffs2_rename,
	.setattr = jffs2_inode_setattr,
};

// A plain read of a directory fails with -EISDIR in generic_read_dir; the entries are delivered
// through readdir.
constinit const struct file_operations jffs2_dir_file_ops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = jffs2_dir_iterate,
	.unlocked_ioctl = jffs2_file_ioctl,
	.fsync = jffs2_file_fsync,
};
