// Stand-ins for the journal layer's journal object, commit, checkpoint and
// revoke code, which other files of the layer hold.
#include "trans_fixture.h"

struct trans_doubles doubles;

extern "C" {
struct kmem_cache *journal_head_cache;
struct kmem_cache *journal_handle_cache;

// The two caches this file's code allocates from.
int journal_caches_init(void)
{
	journal_head_cache = kmem_cache_create("journal_head", sizeof(struct journal_head), 0, 0, nullptr);
	journal_handle_cache = kmem_cache_create("journal_handle", sizeof(struct journal_handle), 0, 0, nullptr);
	return journal_head_cache && journal_handle_cache ? 0 : -ENOMEM;
}

// Records the request and wakes the commit thread's queue.
int log_start_commit_locked(struct journal *journal, tid target)
{
	doubles.commit_requests.push_back(target);
	journal->j_commit_request = target;
	wake_up(&journal->j_wait_commit);
	return 1;
}

// Records the wait; answers what the test set.
int log_wait_commit(struct journal *, tid target)
{
	doubles.commit_waits.push_back(target);
	return doubles.wait_result;
}

// Free log blocks: what the test set.
int log_space_left(struct journal *) { return doubles.log_space; }

// A checkpoint that frees the whole log.
void __log_wait_for_space(struct journal *)
{
	doubles.space_waits++;
	doubles.log_space = 1 << 20;
}

// Takes the head off its checkpoint.
int cp_remove(struct journal_head *jh)
{
	jh->b_cp_transaction = nullptr;
	doubles.cp_removed++;
	return 0;
}

// Records the block whose revoke is cancelled.
int revoke_cancel(struct journal_handle *, struct journal_head *jh)
{
	doubles.revoke_cancels.push_back(jh2bh(jh)->b_blocknr);
	return 0;
}
}
