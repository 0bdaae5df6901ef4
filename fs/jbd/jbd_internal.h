// fs/jbd/jbd_internal.h: what the journal layer's files share among
// themselves and no filesystem needs: the object caches and the helpers
// of one file that another file's tests reach.
#pragma once
#include <orvane/jbd.h>

extern "C" {
struct kmem_cache;

// The layer's object caches, made at start-up (journal.cpp).
extern struct kmem_cache *revoke_record_cache;
extern struct kmem_cache *revoke_table_cache;
extern struct kmem_cache *journal_head_cache;
extern struct kmem_cache *journal_handle_cache;
int journal_caches_init(void);
void journal_caches_exit(void);

// --- journal_head.cpp ---
struct journal_head *journal_alloc_journal_head(void);
// Frozen and committed copies: whole pages for size bytes, allocated
// without recursing into filesystems.
[[nodiscard]] char *jbd_copy_alloc(unsigned size);
void jbd_copy_free(char *data, unsigned size);
// Under the buffer's journal-head lock; takes a buffer reference.
void __journal_remove_journal_head(struct buffer_head *bh);

// --- commit.cpp ---
// Flags of journal_copy_for_log.
#define JBD_COPY_ESCAPED 0x1
#define JBD_COPY_FROZEN 0x2
int journal_copy_for_log(struct transaction *transaction, struct journal_head *jh_in,
			 struct journal_head **jh_out, u64 blocknr);
void jbd_end_log_write(struct buffer_head *bh, int uptodate);
void jbd_submit_batch(struct buffer_head **bhs, int count, int write_kind);
// 1 with the state lock held; else 0 with j_list_lock released after one yield.
int jbd_trylock_state(struct journal *journal, struct buffer_head *bh);
void jbd_release_data(struct buffer_head *bh);
void jbd_release_page(struct buffer_head *bh);

// --- recovery.cpp ---
enum recovery_pass_kind {
	PASS_SCAN = 0,
	PASS_REVOKE = 1,
	PASS_REPLAY = 2,
};

struct recovery_info {
	tid start_tid;
	tid end_tid;
	int nr_replays;
	int nr_revokes;
	int nr_revoke_hits;
};

int recovery_pass(struct journal *journal, struct recovery_info *info, enum recovery_pass_kind pass);
}
