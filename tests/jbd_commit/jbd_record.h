// A journal record set up by hand, as a load leaves it, over a device of
// 1024-byte blocks whose log is blocks 1 .. log_end - 1 (block 0 the
// superblock): what the commit and the handle programs build their
// journals from.
#pragma once
#include "kheaders_prep.h"
#include <orvane/jbd.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <cstring>
#include <gtest/gtest.h>

inline void jbd_record_init(struct journal *j, struct bdev *bdev, unsigned log_end)
{
	memset(j, 0, sizeof(*j));
	spin_lock_init(&j->j_state_lock);
	spin_lock_init(&j->j_list_lock);
	spin_lock_init(&j->j_revoke_lock);
	mutex_init(&j->j_barrier, "j_barrier");
	mutex_init(&j->j_checkpoint_mutex, "j_checkpoint_mutex");
	init_waitqueue_head(&j->j_wait_locked);
	init_waitqueue_head(&j->j_wait_space);
	init_waitqueue_head(&j->j_wait_commit_done);
	init_waitqueue_head(&j->j_wait_commit);
	init_waitqueue_head(&j->j_wait_updates);
	j->j_dev = j->j_fs_dev = bdev;
	j->j_blocksize = 1024;
	j->j_length = log_end;
	j->j_first = j->j_head = j->j_tail = 1;
	j->j_last = log_end;
	j->j_free = log_end - 1;
	j->j_format = 2;
	j->j_commit_interval = JBD_DEFAULT_COMMIT_INTERVAL;
	ASSERT_EQ(revoke_init_tables(j, JBD_REVOKE_BUCKETS), 0);
}
