// Stand-ins for the FAT files the name tables reach (dir.cpp's short-name
// lookup, inode.cpp's time packing) and the rest of what namei_vfat.cpp
// calls, until those files land; the name tables drive only the first two.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "names_fixture.h"

std::set<std::string> vfat_fake_used;

extern "C" {

// The test board has no high memory.
unsigned long totalhigh_pages;

int fat_scan(struct inode *dir, const unsigned char *name, struct fat_slot_ref *sinfo)
{
	if (!vfat_fake_used.count(std::string((const char *)name, MSDOS_NAME)))
		return -ENOENT;
	sinfo->bh = nullptr;
	return 0;
}

// Seconds since the epoch, no time zone: enough for the table to check
// that the short entry carries the given time in all its fields.
void fat_time_unix2fat(struct fat_super_info *sbi, struct timespec *ts, __le16 *time, __le16 *date, u8 *time_cs)
{
	u32 s = (u32)ts->tv_sec;
	*time = cpu_to_le16((u16)(s & 0xffff));
	*date = cpu_to_le16((u16)(s >> 16));
	if (time_cs)
		*time_cs = (u8)((s & 1) * 100);
}

#define VFAT_UNREACHED(decl)                                                                                           \
	decl                                                                                                           \
	{                                                                                                              \
		ADD_FAILURE() << "not reached by the name tables";                                                    \
		return {};                                                                                             \
	}
VFAT_UNREACHED(int fat_search_long(struct inode *, const unsigned char *, int, struct fat_slot_ref *))
VFAT_UNREACHED(int fat_add_entries(struct inode *, void *, int, struct fat_slot_ref *))
VFAT_UNREACHED(int fat_remove_entries(struct inode *, struct fat_slot_ref *))
VFAT_UNREACHED(int fat_dir_empty(struct inode *))
VFAT_UNREACHED(int fat_alloc_new_dir(struct inode *, struct timespec *))
VFAT_UNREACHED(int fat_get_dotdot_entry(struct inode *, struct buffer_head **, struct msdos_dir_entry **, s64 *))
VFAT_UNREACHED(struct inode *fat_build_inode(struct superblock *, struct msdos_dir_entry *, s64))
VFAT_UNREACHED(int fat_sync_inode(struct inode *))
VFAT_UNREACHED(int fat_free_clusters(struct inode *, int))
VFAT_UNREACHED(int fat_fill_super(struct superblock *, void *, int, const struct inode_operations *, int))
VFAT_UNREACHED(int fat_setattr(struct dentry *, struct attr_change *))
VFAT_UNREACHED(int fat_getattr(struct vfsmount *, struct dentry *, struct file_stat *))
void fat_attach(struct inode *, s64) { ADD_FAILURE() << "not reached by the name tables"; }
void fat_detach(struct inode *) { ADD_FAILURE() << "not reached by the name tables"; }
void fat_fs_error(struct superblock *, const char *, ...) { ADD_FAILURE() << "not reached by the name tables"; }

} // extern "C"
