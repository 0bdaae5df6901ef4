// The swap token: of the address spaces faulting pages back in from swap,
// the one that holds it keeps its pages while it runs (reclaim counts them
// as referenced), so one of them makes progress instead of all thrashing.
#include <orvane/swap.h>
#include <orvane/spinlock.h>
#include <orvane/mm_types.h>

extern "C" {

struct mm_struct *swap_token_mm;
u32 global_faults;
spinlock_t swap_token_lock = __SPIN_LOCK_UNLOCKED(swap_token_lock);

void grab_swap_token(struct mm_struct *mm)
{
	// A lost increment only stretches one interval a little.
	global_faults++;
	u32 interval = global_faults - mm->faultstamp;
	// The fault path must not wait here: a busy lock skips this round.
	if (!spin_trylock(&swap_token_lock))
		return;
	struct mm_struct *holder = swap_token_mm;
	if (!holder || holder == mm) {
		mm->token_priority += 2;
		swap_token_mm = mm;
	} else {
		// Faulting faster than last time raises the claim, slower lowers it.
		if (interval < mm->last_interval)
			mm->token_priority++;
		else if (mm->token_priority)
			mm->token_priority--;
		if (mm->token_priority > holder->token_priority) {
			mm->token_priority += 2;
			swap_token_mm = mm;
		}
	}
	mm->faultstamp = global_faults;
	mm->last_interval = interval;
	spin_unlock(&swap_token_lock);
}

void put_swap_token(struct mm_struct *mm)
{
	spin_lock(&swap_token_lock);
	if (mm && mm == swap_token_mm)
		swap_token_mm = nullptr;
	spin_unlock(&swap_token_lock);
}

}
