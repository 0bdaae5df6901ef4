// Which set-id bits a write must clear, as the page-cache write path will
// ask it: set-user-id, and set-group-id of a group-executable file, of
// regular files only, unless the caller may keep them.
#include <orvane/pagemap.h>
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/cred.h>
#include <orvane/export.h>

extern "C" int should_remove_suid(struct dentry *dentry)
{
	umode_t mode = dentry->d_inode->i_mode;
	int kill = 0;
	if (mode & S_ISUID)
		kill = CHANGE_KILL_SUID;
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
		kill |= CHANGE_KILL_SGID;
	if (kill && !capable(CAP_FSETID) && S_ISREG(mode))
		return kill;
	return 0;
}
EXPORT_SYMBOL(should_remove_suid);
