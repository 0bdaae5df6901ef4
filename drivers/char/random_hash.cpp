// drivers/char/random_hash.cpp: the cheap hashed value for address-space
// randomisation: MD5 over a running state keyed with a secret drawn once
// from the nonblocking pool. No lock and no entropy debit.
#include "random_pool.h"
#include <orvane/cryptohash.h>
#include <orvane/jiffies.h>
#include <orvane/sched.h>
#include <asm/page.h>
#include <asm/timebase.h>

extern "C" {

u32 random_hash_secret[16];
static u32 random_hash_state[4];

namespace {
struct step_sums {
	u32 w[MD5_STEPS];
};
constexpr step_sums zero_secret_sums()
{
	step_sums s{};
	for (int i = 0; i < MD5_STEPS; i++)
		s.w[i] = md5_step_constants[i];
	return s;
}
} // namespace

// The secret's words with MD5's step constants added, made when the secret
// is drawn; before that the secret is zero and the sums are the constants.
static constinit step_sums random_hash_sums = zero_secret_sums();

u32 random_u32_hashed(void)
{
	random_hash_state[0] += jiffies + (u32)get_tb() + (u32)task_pid_nr(current);
	md5_transform_sums(random_hash_state, random_hash_sums.w);
	return random_hash_state[0];
}

u32 random_page_in_range(u32 start, u32 end, u32 len)
{
	if (end <= start + len)
		return 0;
	u32 range = end - len - start;
	return PAGE_ALIGN(start + random_u32_hashed() % range);
}

int random_secret_init(void)
{
	get_random_bytes(random_hash_secret, sizeof(random_hash_secret));
	md5_step_sums(random_hash_sums.w, random_hash_secret);
	return 0;
}

}
