// include/orvane/jbd.h: the journalling block layer. A filesystem groups
// its metadata changes into handles; the handles between two commits form
// a transaction, which the commit thread writes to a circular log before
// the buffers go home (checkpoint). Recovery replays the committed log
// after a crash. On disk every field of the log is big-endian.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bitops.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/gfp.h>
#include <orvane/sched.h>
#include <orvane/buffer_head.h>

extern "C" {
struct bdev;
struct inode;
struct page;
struct task_struct;
struct journal;
struct transaction;
struct journal_handle;
struct journal_head;

// --- On-disk format ---
#define JBD_MAGIC 0xC03B3998u

// hdr_type values.
#define JBD_DESCRIPTOR_BLOCK 1
#define JBD_COMMIT_BLOCK 2
#define JBD_SUPERBLOCK_V1 3
#define JBD_SUPERBLOCK_V2 4
#define JBD_REVOKE_BLOCK 5

struct journal_block_header {
	be32 hdr_magic;
	be32 hdr_type;
	be32 hdr_sequence; // tid of the writing transaction; unused in the superblock
};
static_assert(sizeof(journal_block_header) == 12);

// Block 0 of the journal. Bytes from offset 68 to the end of the block are
// reserved; a format-1 superblock means nothing from offset 36 on.
struct journal_disk_super {
	struct journal_block_header s_header;
	be32 s_blocksize;
	be32 s_length;    // blocks, superblock included
	be32 s_first;     // first block of the circular log
	be32 s_tail_tid;  // first transaction expected in the log
	be32 s_tail;      // log block of the tail; 0: nothing to recover
	be32 s_errno;
	be32 s_compat;    // format 2 from here on
	be32 s_incompat;
	be32 s_ro_compat;
	u8 s_uuid[16];
	be32 s_users;
};
static_assert(sizeof(journal_disk_super) == 68);
static_assert(__builtin_offsetof(journal_disk_super, s_blocksize) == 12);
static_assert(__builtin_offsetof(journal_disk_super, s_tail) == 28);
static_assert(__builtin_offsetof(journal_disk_super, s_compat) == 36);
static_assert(__builtin_offsetof(journal_disk_super, s_uuid) == 48);
static_assert(__builtin_offsetof(journal_disk_super, s_users) == 64);

// The superblock's feature words. Only the revoke bit is known.
#define JBD_FEATURE_INCOMPAT_REVOKE 0x1u
#define JBD_KNOWN_COMPAT_FEATURES 0u
#define JBD_KNOWN_ROCOMPAT_FEATURES 0u
#define JBD_KNOWN_INCOMPAT_FEATURES JBD_FEATURE_INCOMPAT_REVOKE

// A descriptor block holds, from offset 12, one tag per logged block that
// follows it; a tag without JBD_TAG_SAME_UUID is followed by a 16-byte uuid.
struct journal_block_tag {
	be32 tag_blocknr; // home block on the filesystem's device
	be32 tag_flags;
};
static_assert(sizeof(journal_block_tag) == 8);
#define JBD_UUID_SIZE 16

#define JBD_TAG_ESCAPE 0x1u    // first four bytes were the magic, logged as zero
#define JBD_TAG_SAME_UUID 0x2u // no uuid follows
#define JBD_TAG_DELETED 0x4u   // never written here
#define JBD_TAG_LAST 0x8u      // last tag of the descriptor

// A revoke block: rh_used bytes in use (header included), then the revoked
// block numbers from offset 16.
struct journal_revoke_header {
	struct journal_block_header rh_header;
	be32 rh_used;
};
static_assert(sizeof(journal_revoke_header) == 16);

// --- Transaction identifiers: a is after b when (s32)(a - b) > 0 ---
typedef u32 tid;
static inline bool tid_gt(tid a, tid b) { return (s32)(a - b) > 0; }
static inline bool tid_geq(tid a, tid b) { return (s32)(a - b) >= 0; }

// --- Revoke tables ---
struct revoke_record {
	struct list_head rr_link;
	tid rr_tid;
	u32 rr_block;
};

struct revoke_table {
	int rt_size; // buckets, a power of two
	int rt_shift;
	struct list_head *rt_buckets;
};

#define JBD_REVOKE_BUCKETS 256

// --- The journal ---
#define JBD_FLAG_UNMOUNT 0x1ul
#define JBD_FLAG_ABORT 0x2ul
#define JBD_FLAG_ACK_ERR 0x4ul
#define JBD_FLAG_FLUSHED 0x8ul
#define JBD_FLAG_LOADED 0x10ul
#define JBD_FLAG_BARRIER 0x20ul
#define JBD_FLAG_ABORT_ON_DATA_ERR 0x40ul

#define JBD_DEFAULT_COMMIT_INTERVAL 5000 // jiffies
#define JBD_MIN_JOURNAL_BLOCKS 1024

struct journal {
	unsigned long j_flags;
	int j_errno;
	struct buffer_head *j_sb_bh;
	struct journal_disk_super *j_sb;
	int j_format;
	spinlock_t j_state_lock;
	int j_barrier_count;
	struct mutex j_barrier;
	struct transaction *j_running;
	struct transaction *j_committing;
	struct transaction *j_checkpoint_ring;
	struct waitqueue_head j_wait_locked;
	struct waitqueue_head j_wait_space;
	struct waitqueue_head j_wait_commit_done;
	struct waitqueue_head j_wait_commit;
	struct waitqueue_head j_wait_updates;
	struct mutex j_checkpoint_mutex;
	unsigned j_head;
	unsigned j_tail;
	unsigned j_free;
	unsigned j_first;
	unsigned j_last;
	struct bdev *j_dev;
	int j_blocksize;
	unsigned j_start_block;
	struct bdev *j_fs_dev;
	unsigned j_length;
	spinlock_t j_list_lock;
	struct inode *j_inode;
	tid j_tail_tid;
	tid j_next_tid;
	tid j_commit_tid;
	tid j_commit_request;
	u8 j_uuid[JBD_UUID_SIZE];
	struct task_struct *j_thread;
	int j_max_buffers;
	unsigned long j_commit_interval;
	struct timer j_commit_timer;
	spinlock_t j_revoke_lock;
	struct revoke_table *j_revoke;
	struct revoke_table *j_revoke_tables[2];
	struct buffer_head **j_write_batch;
	int j_batch_size;
	pid_t j_last_sync_pid;
	u64 j_avg_commit_ns;
	void *j_private;
};

static inline bool is_journal_aborted(const struct journal *journal) { return journal->j_flags & JBD_FLAG_ABORT; }

// --- Transactions ---
enum transaction_state {
	TRANS_RUNNING,
	TRANS_LOCKED,
	TRANS_FLUSH,
	TRANS_COMMIT,
	TRANS_FINISHED,
};

struct transaction {
	struct journal *t_journal;
	tid t_tid;
	enum transaction_state t_state;
	unsigned t_log_start;
	int t_nr_buffers;
	// Buffer lists, by list kind (JLIST_*); the checkpoint lists link
	// through b_cp_next/b_cp_prev.
	struct journal_head *t_reserved;
	struct journal_head *t_locked;
	struct journal_head *t_metadata;
	struct journal_head *t_sync_data;
	struct journal_head *t_forget;
	struct journal_head *t_checkpoint;
	struct journal_head *t_checkpoint_io;
	struct journal_head *t_io;
	struct journal_head *t_shadow;
	struct journal_head *t_log_ctl;
	spinlock_t t_handle_lock;
	int t_updates;
	int t_credits;
	struct transaction *t_cp_next;
	struct transaction *t_cp_prev;
	u32 t_expiry;     // jiffies
	u64 t_start_time; // monotonic ns
	int t_handles;
	unsigned t_sync_commit : 1;
};

// --- Handles ---
// The flag word: h_sync is its most significant bit on the board, h_aborted
// the bit of value 0x20000000.
struct journal_handle {
	struct transaction *h_transaction;
	int h_credits;
	int h_ref;
	int h_err;
	u32 h_sync : 1;
	u32 h_spare : 1;
	u32 h_aborted : 1;
	u32 h_unused : 29;
	// Its journal; still known when a failed restart has left h_transaction
	// empty (such a handle is aborted and holds nothing in any transaction).
	struct journal *h_journal;
};

// The running task's handle (its journal slot), or null.
static inline struct journal_handle *journal_current_handle(void) { return current->transient.journal_info; }

static inline bool is_handle_aborted(const struct journal_handle *handle)
{
	return handle->h_aborted || !handle->h_transaction || is_journal_aborted(handle->h_transaction->t_journal);
}

// --- Journal heads ---
// b_list kinds.
enum {
	JLIST_NONE = 0,
	JLIST_SYNC_DATA = 1,
	JLIST_METADATA = 2,
	JLIST_FORGET = 3,
	JLIST_IO = 4,
	JLIST_SHADOW = 5,
	JLIST_LOG_CTL = 6,
	JLIST_RESERVED = 7,
	JLIST_LOCKED = 8,
	JLIST_KINDS = 9,
};

struct journal_head {
	struct buffer_head *b_buffer;
	int b_users;
	unsigned b_list;
	unsigned b_modified;
	char *b_frozen_data;    // page-sized
	char *b_committed_data; // page-sized
	struct transaction *b_transaction;
	struct transaction *b_next_transaction;
	struct journal_head *b_list_next;
	struct journal_head *b_list_prev;
	struct transaction *b_cp_transaction;
	struct journal_head *b_cp_next;
	struct journal_head *b_cp_prev;
};
} // extern "C"

// --- The layer's buffer state bits (above the buffer cache's) ---
#define BH_HAS_JH_BIT 16
#define BH_LOG_WRITE_BIT 17
#define BH_FREED_BIT 18
#define BH_REVOKED_BIT 19
#define BH_REVOKE_VALID_BIT 20
#define BH_JDIRTY_BIT 21
#define BH_STATE_LOCK_BIT 22
#define BH_JH_LOCK_BIT 23
#define BH_UNSHADOW_BIT 24 // never set: the wait key of shadowed buffers
static_assert(BH_HAS_JH_BIT == BH_PRIVATE_START_BIT);

BUFFER_FNS(has_jh, BH_HAS_JH_BIT)
BUFFER_FNS(log_write, BH_LOG_WRITE_BIT)
BUFFER_FNS(freed, BH_FREED_BIT)
BUFFER_FNS(revoked, BH_REVOKED_BIT)
BUFFER_FNS(revoke_valid, BH_REVOKE_VALID_BIT)
BUFFER_FNS(jdirty, BH_JDIRTY_BIT)

// The head lives in the buffer's private pointer while buffer_has_jh is set.
static inline struct journal_head *bh2jh(const struct buffer_head *bh)
{
	return (struct journal_head *)bh->b_private;
}
static inline struct buffer_head *jh2bh(const struct journal_head *jh) { return jh->b_buffer; }

// Bit spinlocks in b_state: one processor and no kernel preemption, so a
// holder never loses the processor and the spin only guards against misuse.
static inline void jbd_bit_lock(int bit, struct buffer_head *bh)
{
	while (test_and_set_bit(bit, &bh->b_state))
		while (test_bit(bit, &bh->b_state))
			__atomic_signal_fence(__ATOMIC_SEQ_CST);
}
static inline void jbd_lock_bh_state(struct buffer_head *bh) { jbd_bit_lock(BH_STATE_LOCK_BIT, bh); }
[[nodiscard]] static inline bool jbd_trylock_bh_state(struct buffer_head *bh)
{
	return !test_and_set_bit(BH_STATE_LOCK_BIT, &bh->b_state);
}
static inline bool jbd_is_locked_bh_state(const struct buffer_head *bh)
{
	return test_bit(BH_STATE_LOCK_BIT, &bh->b_state);
}
static inline void jbd_unlock_bh_state(struct buffer_head *bh) { clear_bit(BH_STATE_LOCK_BIT, &bh->b_state); }
static inline void jbd_lock_bh_journal_head(struct buffer_head *bh) { jbd_bit_lock(BH_JH_LOCK_BIT, bh); }
static inline void jbd_unlock_bh_journal_head(struct buffer_head *bh) { clear_bit(BH_JH_LOCK_BIT, &bh->b_state); }

extern "C" {
// ===================== fs/jbd/journal.cpp =====================
// For the filesystem.
// A journal whose superblock is block start of bdev, logging blocks of
// fs_dev; not read yet. Null on failure.
[[nodiscard]] struct journal *journal_init_dev(struct bdev *bdev, struct bdev *fs_dev, unsigned start, unsigned len,
					       int blocksize);
// A journal in the given inode's blocks, on its filesystem's device.
[[nodiscard]] struct journal *journal_init_inode(struct inode *inode);
int journal_create(struct journal *journal);
int journal_load(struct journal *journal);
int journal_update_format(struct journal *journal);
int journal_check_used_features(struct journal *journal, unsigned long compat, unsigned long ro,
				unsigned long incompat);
int journal_check_available_features(struct journal *journal, unsigned long compat, unsigned long ro,
				     unsigned long incompat);
int journal_set_features(struct journal *journal, unsigned long compat, unsigned long ro, unsigned long incompat);
int journal_wipe(struct journal *journal, int write);
int journal_flush(struct journal *journal);
int journal_destroy(struct journal *journal);
void journal_abort(struct journal *journal, int error);
int journal_errno(struct journal *journal);
int journal_clear_err(struct journal *journal);
void journal_ack_err(struct journal *journal);
// 1 when a commit was requested or is running; its tid in *ptid if given.
int journal_start_commit(struct journal *journal, tid *ptid);
int log_start_commit(struct journal *journal, tid target);
int log_wait_commit(struct journal *journal, tid target);
int journal_force_commit_nested(struct journal *journal);
int journal_blocks_per_page(struct inode *inode);
// Log block -> device block: 0 or -EIO.
int journal_bmap(struct journal *journal, u32 blocknr, u64 *retp);

// Inside the layer.
void journal_write_super(struct journal *journal, int wait);
int journal_take_log_block(struct journal *journal, u64 *retp);
// A zeroed, up-to-date log block with a journal head attached, or null.
struct journal_head *journal_new_log_buffer(struct journal *journal);
int journal_read_super(struct journal *journal);
int journal_reset_log(struct journal *journal);
int log_start_commit_locked(struct journal *journal, tid target) REQUIRES(journal->j_state_lock);

// ===================== fs/jbd/recovery.cpp =====================
int journal_replay_log(struct journal *journal);
int journal_discard_log(struct journal *journal);

// ===================== fs/jbd/transaction.cpp =====================
// For the filesystem. journal_start returns a handle or an error pointer.
struct journal_handle *journal_start(struct journal *journal, int nblocks);
int journal_stop(struct journal_handle *handle);
int journal_extend(struct journal_handle *handle, int nblocks);
int journal_restart(struct journal_handle *handle, int nblocks);
int journal_force_commit(struct journal *journal);
void journal_lock_updates(struct journal *journal);
void journal_unlock_updates(struct journal *journal);
int journal_get_write_access(struct journal_handle *handle, struct buffer_head *bh);
int journal_get_create_access(struct journal_handle *handle, struct buffer_head *bh);
int journal_get_undo_access(struct journal_handle *handle, struct buffer_head *bh);
int journal_dirty_data(struct journal_handle *handle, struct buffer_head *bh);
int journal_dirty_metadata(struct journal_handle *handle, struct buffer_head *bh);
void journal_release_buffer(struct journal_handle *handle, struct buffer_head *bh);
int journal_forget(struct journal_handle *handle, struct buffer_head *bh);
void journal_invalidatepage(struct journal *journal, struct page *page, unsigned long offset);
int journal_try_to_free_buffers(struct journal *journal, struct page *page, gfp_t gfp);

// Inside the layer: filing heads on transaction lists. The plain forms
// need the buffer's state lock and j_list_lock held.
void jbd_file_buffer(struct journal_head *jh, struct transaction *transaction, int jlist);
void jbd_file_buffer_locked(struct journal_head *jh, struct transaction *transaction, int jlist);
void jbd_unlink_buffer(struct journal_head *jh);
void jbd_unfile_buffer(struct journal_head *jh);
void jbd_unfile_buffer_locked(struct journal *journal, struct journal_head *jh);
void jbd_refile_buffer(struct journal_head *jh);
// Takes both locks; a head left unused is detached, the reference the
// detach takes dropped here.
void jbd_refile_buffer_locked(struct journal *journal, struct journal_head *jh);

// ===================== fs/jbd/journal_head.cpp =====================
// The buffer's head, attached when absent; b_users raised.
struct journal_head *jbd_attach_head(struct buffer_head *bh);
// The attached head with b_users raised, or null.
struct journal_head *jbd_get_head(struct buffer_head *bh);
void jbd_put_head(struct journal_head *jh);
// Detaches an unused head; the caller drops the buffer reference it takes.
void jbd_detach_head(struct buffer_head *bh);

// ===================== fs/jbd/commit.cpp =====================
void journal_commit_running(struct journal *journal);

// ===================== fs/jbd/checkpoint.cpp =====================
void cp_insert(struct journal_head *jh, struct transaction *transaction);
int cp_remove(struct journal_head *jh);
void cp_drop_transaction(struct journal *journal, struct transaction *transaction);
int cp_clean_lists(struct journal *journal);
int log_checkpoint_oldest(struct journal *journal);
int log_advance_tail(struct journal *journal);
int log_space_left(struct journal *journal) REQUIRES(journal->j_state_lock);
void __log_wait_for_space(struct journal *journal) REQUIRES(journal->j_state_lock);

// ===================== fs/jbd/revoke.cpp =====================
// Consumes the caller's reference to bh (if given) whatever the result.
int journal_revoke(struct journal_handle *handle, u32 blocknr, struct buffer_head *bh);
int revoke_cancel(struct journal_handle *handle, struct journal_head *jh);
void revoke_switch_table(struct journal *journal);
void revoke_write_records(struct journal *journal, struct transaction *transaction, int write_kind);
int revoke_set(struct journal *journal, u32 blocknr, tid sequence);
int revoke_test(struct journal *journal, u32 blocknr, tid sequence);
void revoke_clear_all(struct journal *journal);
[[nodiscard]] int revoke_init_tables(struct journal *journal, int size);
void revoke_destroy_tables(struct journal *journal);
}
