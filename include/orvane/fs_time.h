// include/orvane/fs_time.h: the file times' clock in line, for the paths
// that stamp a file on every transfer (the pipe's read and write).
#pragma once
#include <orvane/fs.h>
#include <orvane/timekeeping.h>

// What current_fs_time answers: the coarse wall time, which moves only at
// the tick, at the superblock's granularity. A granularity of a
// millisecond or less leaves it as it is (timespec_trunc's own rule).
static inline struct timespec current_fs_time_inline(const struct superblock *sb)
{
	struct timespec now;
	time_read_consistent([&] { now = wall_time; });
	if (sb->s_time_gran <= NSEC_PER_MSEC)
		return now;
	return timespec_trunc(now, sb->s_time_gran);
}

static inline bool fs_time_same(const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// Whether touch_atime could change the inode now: it writes only an
// access time other than the clock's, so one equal to it leaves nothing
// to do whatever the flags say.
static inline bool atime_update_due(const struct inode *inode, const struct timespec *now)
{
	return !fs_time_same(&inode->i_atime, now);
}

// The same for file_update_time: both times equal to the clock's and no
// version to raise leave nothing to do.
static inline bool cmtime_update_due(const struct inode *inode, const struct timespec *now)
{
	return !fs_time_same(&inode->i_mtime, now) || !fs_time_same(&inode->i_ctime, now) ||
	       (inode->i_sb->s_flags & MS_I_VERSION);
}
