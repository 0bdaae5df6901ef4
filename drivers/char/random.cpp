// drivers/char/random.cpp: the entropy pools. Timing noise is mixed into
// the input pool and counted there; the blocking and nonblocking pools
// refill from it and hand out SHA-1 folded output, ten bytes per block.
#include "random_pool.h"
#include <orvane/bitops.h>
#include <orvane/byteorder.h>
#include <orvane/bug.h>
#include <orvane/cryptohash.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/irqdesc.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>
#include <orvane/utsname.h>
#include <orvane/errno.h>
#include <asm/timebase.h>

namespace {

// A stretch of positions in which no tap wraps: each tap is then a fixed
// distance from the position being mixed. With the taps descending, a
// position's stretch is the number of taps that wrap from it, and stretch
// s starts where tap s - 1 begins to wrap.
struct mix_stretch {
	u32 low; // the stretch's lowest position
	s32 tap[5]; // in words
};

template <int N>
struct mix_plan {
	u8 stretch_of[N];
	mix_stretch stretches[6];
};

template <int N>
constexpr mix_plan<N> make_mix_plan(const s32 (&taps)[5])
{
	mix_plan<N> m{};
	for (int i = 0; i < N; i++) {
		int wrapped = 0;
		for (s32 t : taps)
			wrapped += i + t >= N;
		m.stretch_of[i] = (u8)wrapped;
	}
	for (int s = 0; s <= 5; s++) {
		m.stretches[s].low = s ? (u32)(N - taps[s - 1]) : 0;
		for (int k = 0; k < 5; k++)
			m.stretches[s].tap[k] = k < s ? taps[k] - N : taps[k];
	}
	return m;
}

template <int N>
constexpr bool taps_descend(const s32 (&taps)[5])
{
	for (int k = 0; k < 5; k++)
		if (taps[k] <= 0 || taps[k] >= N || (k && taps[k] >= taps[k - 1]))
			return false;
	return true;
}

// The reflected CRC-32 (0xEDB88320) table at byte values k * 32.
constexpr u32 twist_table[8] = {0x00000000, 0x3b6e20c8, 0x76dc4190, 0x4db26158,
				0xedb88320, 0xd6d6a3e8, 0x9b64c2b0, 0xa00ae278};

// n steps down from p within stretch S, the taps at fixed offsets. The
// last tap, one word up, is the word the step before wrote: it is carried
// rather than read back, except where that tap wraps.
template <const auto &Plan, int S>
[[gnu::always_inline]] inline void mix_steps(u32 *p, const u8 *bytes, u32 n, u32 r)
{
	constexpr const mix_stretch &st = Plan.stretches[S];
	constexpr s32 o0 = st.tap[0], o1 = st.tap[1], o2 = st.tap[2], o3 = st.tap[3], o4 = st.tap[4];
	u32 prev = p[o4];
	for (; n; n--, p--) {
		u32 v = rol32(*bytes++, r & 31) ^ p[0] ^ p[o0] ^ p[o1] ^ p[o2] ^ p[o3] ^ (o4 == 1 ? prev : p[o4]);
		prev = *p = (v >> 3) ^ twist_table[v & 7];
		r += 7;
	}
}

// Stretch S from position at down, as far as the bytes go; at becomes the
// next position to write. False: the bytes are used up.
template <int N, const mix_plan<N> &Plan, int S>
[[gnu::always_inline]] inline bool mix_stretch(u32 *w, u32 &at, u32 &r, const u8 *&bytes, u32 &left)
{
	u32 run = min(left, at - Plan.stretches[S].low + 1);
	mix_steps<Plan, S>(w + at, bytes, run, r);
	bytes += run;
	r += 7 * run;
	left -= run;
	at -= run;
	if constexpr (S == 0) {
		// Index 0, always a stretch's last step, turns twice as far.
		if (at == ~0u) {
			at = N - 1;
			r += 7;
		}
	}
	return left != 0;
}

// Stretch s of those numbered up to S, found by comparing down from S.
template <int N, const mix_plan<N> &Plan, int S>
[[gnu::always_inline]] inline bool mix_stretch_of(u32 s, u32 *w, u32 &at, u32 &r, const u8 *&bytes, u32 &left)
{
	if constexpr (S > 0)
		if (s != S)
			return mix_stretch_of<N, Plan, S - 1>(s, w, at, r, bytes, left);
	return mix_stretch<N, Plan, S>(w, at, r, bytes, left);
}

// From the stretch of the first position down through the lower ones, and
// round again from the top: where a stretch ends is known, so no run
// looks anything up.
template <int N, const mix_plan<N> &Plan>
u32 mix_in(u32 *w, u32 i, u32 *rotation, const u8 *bytes, u32 left)
{
	u32 r = *rotation;
	u32 at = (i - 1) & (N - 1);
	u32 s = Plan.stretch_of[at];
	while (mix_stretch_of<N, Plan, 5>(s, w, at, r, bytes, left))
		s = s ? s - 1 : 5;
	*rotation = r;
	return (at + 1) & (N - 1);
}

constexpr s32 large_taps[5] = {103, 76, 51, 25, 1};
constexpr s32 small_taps[5] = {26, 20, 14, 7, 1};
static_assert(taps_descend<128>(large_taps) && taps_descend<32>(small_taps));
constexpr mix_plan<128> large_plan = make_mix_plan<128>(large_taps);
constexpr mix_plan<32> small_plan = make_mix_plan<32>(small_taps);

} // namespace

extern "C" {

static constinit const struct pool_geometry large_geometry = {
	128, large_taps[0], large_taps[1], large_taps[2], large_taps[3], large_taps[4],
	mix_in<128, large_plan>};
static constinit const struct pool_geometry small_geometry = {
	32, small_taps[0], small_taps[1], small_taps[2], small_taps[3], small_taps[4],
	mix_in<32, small_plan>};

static u32 input_words[128];
static u32 blocking_words[32];
static u32 nonblocking_words[32];

constinit struct entropy_pool input_pool = {
	.geometry = &large_geometry,
	.words = input_words,
	.name = "input",
	.limit = 1,
	.pull = nullptr,
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.add_position = 0,
	.entropy_count = 0,
	.input_rotation = 0,
};
constinit struct entropy_pool blocking_pool = {
	.geometry = &small_geometry,
	.words = blocking_words,
	.name = "blocking",
	.limit = 1,
	.pull = &input_pool,
	.lock = __SPIN_LOCK_UNLOCKED(blocking_pool.lock),
	.add_position = 0,
	.entropy_count = 0,
	.input_rotation = 0,
};
constinit struct entropy_pool nonblocking_pool = {
	.geometry = &small_geometry,
	.words = nonblocking_words,
	.name = "nonblocking",
	.limit = 0,
	.pull = &input_pool,
	.lock = __SPIN_LOCK_UNLOCKED(nonblocking_pool.lock),
	.add_position = 0,
	.entropy_count = 0,
	.input_rotation = 0,
};

s32 random_read_wakeup_thresh = 64;
s32 random_write_wakeup_thresh = 128;
u32 trickle_count;
struct timing_entropy_state input_timing_state;
static u8 last_input_value;
constinit DECLARE_WAIT_QUEUE_HEAD(random_read_wait);
constinit DECLARE_WAIT_QUEUE_HEAD(random_write_wait);
struct fasync_struct *random_fasync_list;

static inline void store_be32(u8 *p, u32 w)
{
	p[0] = (u8)(w >> 24);
	p[1] = (u8)(w >> 16);
	p[2] = (u8)(w >> 8);
	p[3] = (u8)w;
}

void pool_mix_bytes(struct entropy_pool *pool, const void *in, int nbytes, u32 out[16])
{
	const struct pool_geometry *g = pool->geometry;
	const u32 mask = (u32)g->words - 1;
	const u8 *bytes = (const u8 *)in;
	u32 *w = pool->words;

	spin_irqsave_guard guard(&pool->lock);
	u32 i = pool->add_position;
	u32 r = (u32)pool->input_rotation;
	u32 left = nbytes > 0 ? (u32)nbytes : 0;
	if (left)
		i = g->mix(w, i, &r, bytes, left);
	pool->add_position = i;
	pool->input_rotation = (s32)r;
	if (!out)
		return;
	if (i >= 15) {
		// The sixteen words end at the position without wrapping.
		const u32 *from = w + i;
		for (u32 j = 0; j < 16; j++)
			out[j] = from[-(s32)j];
	} else {
		for (u32 j = 0; j < 16; j++)
			out[j] = w[(i - j) & mask];
	}
}

void pool_credit_bits(struct entropy_pool *pool, int nbits)
{
	if (!nbits)
		return;
	spin_irqsave_guard guard(&pool->lock);
	s32 limit = pool->geometry->words * 32;
	s64 count = (s64)pool->entropy_count + nbits;
	if (count < 0)
		count = 0;
	else if (count > limit)
		count = limit;
	pool->entropy_count = (s32)count;
	if (pool == &input_pool && pool->entropy_count >= random_read_wakeup_thresh) {
		wake_up_interruptible(&random_read_wait);
		kill_fasync(&random_fasync_list, SIGIO, KSI_POLL_IN);
	}
}

size_t pool_debit(struct entropy_pool *pool, size_t nbytes, int min, int reserved)
{
	spin_irqsave_guard guard(&pool->lock);
	BUG_ON(pool->entropy_count > pool->geometry->words * 32);
	s32 have = pool->entropy_count / 8;
	if (have < min + reserved)
		return 0;
	if (pool->limit && nbytes + (size_t)(s32)reserved >= (size_t)(s32)have)
		nbytes = (size_t)(have - reserved);
	if ((size_t)(s32)have >= nbytes + (size_t)(s32)reserved)
		pool->entropy_count -= (s32)(nbytes * 8);
	else
		pool->entropy_count = reserved;
	if (pool->entropy_count < random_write_wakeup_thresh) {
		wake_up_interruptible(&random_write_wait);
		kill_fasync(&random_fasync_list, SIGIO, KSI_POLL_OUT);
	}
	return nbytes;
}

void pool_refill_from_input(struct entropy_pool *pool, size_t nbytes)
{
	if (!pool->pull)
		return;
	if ((u64)(u32)pool->entropy_count >= (u64)nbytes * 8 || pool->entropy_count >= pool->geometry->words * 32)
		return;
	int reserve = pool->limit ? 0 : random_read_wakeup_thresh / 4;
	s64 want = max<s64>((s64)min<size_t>(nbytes, 0x7fffffff), random_read_wakeup_thresh / 8);
	want = min<s64>(want, 128);
	// Below its minimum and reserve the input pool's debit gives nothing and
	// touches nothing; seen without its lock, a stale count only moves the
	// refill to the next call.
	if (!pool->pull->pull && READ_ONCE(pool->pull->entropy_count) / 8 < random_read_wakeup_thresh / 8 + reserve)
		return;
	u32 buf[32];
	ssize_t got = pool_extract(pool->pull, buf, (size_t)want, random_read_wakeup_thresh / 8, reserve);
	// An input pool below its reserve gives nothing: no bytes to mix, no
	// lock to take, nothing to wipe.
	if (got <= 0)
		return;
	pool_mix_bytes(pool, buf, (int)got, nullptr);
	pool_credit_bits(pool, (int)got * 8);
	memset(buf, 0, (size_t)got);
}

void pool_extract_block(struct entropy_pool *pool, u8 out[10])
{
	// Everything the block leaves on the stack, wiped by one clear.
	struct {
		u32 h[5];
		u32 x[16];
		u8 hbytes[20];
	} t;

	// The pool's words are the message words themselves: the hash takes
	// them as values, with no byte copy in between.
	sha1_state_init(t.h);
	for (s32 i = 0; i < pool->geometry->words; i += 16)
		sha1_block_words(t.h, pool->words + i);
	for (int j = 0; j < 5; j++)
		store_be32(t.hbytes + 4 * j, t.h[j]);
	pool_mix_bytes(pool, t.hbytes, 20, t.x);
	sha1_block_words(t.h, t.x);

	store_be32(out, t.h[0] ^ t.h[3]);
	store_be32(out + 4, t.h[1] ^ t.h[4]);
	u32 fold = t.h[2] ^ rol32(t.h[2], 16);
	out[8] = (u8)(fold >> 24);
	out[9] = (u8)(fold >> 16);
	memzero_explicit(&t, sizeof(t));
}

ssize_t pool_extract(struct entropy_pool *pool, void *buf, size_t nbytes, int min, int reserved)
{
	u8 *p = (u8 *)buf;
	u8 tmp[10];
	pool_refill_from_input(pool, nbytes);
	nbytes = pool_debit(pool, nbytes, min, reserved);
	ssize_t done = 0;
	// Whole blocks go straight to the caller; only a tail passes through tmp.
	for (; nbytes >= sizeof(tmp); nbytes -= sizeof(tmp)) {
		pool_extract_block(pool, p);
		p += sizeof(tmp);
		done += (ssize_t)sizeof(tmp);
	}
	if (nbytes) {
		pool_extract_block(pool, tmp);
		memcpy(p, tmp, nbytes);
		done += (ssize_t)nbytes;
		memset(tmp, 0, sizeof(tmp));
	}
	return done;
}

ssize_t pool_extract_to_buf(struct entropy_pool *pool, io_buf buf, size_t nbytes)
{
	io_buf p = buf;
	u8 tmp[10];
	pool_refill_from_input(pool, nbytes);
	nbytes = pool_debit(pool, nbytes, 0, 0);
	ssize_t done = 0;
	while (nbytes) {
		if (need_resched()) {
			if (signal_pending(current))
				return done ? done : -ERESTARTSYS;
			schedule();
		}
		pool_extract_block(pool, tmp);
		size_t n = min<size_t>(nbytes, sizeof(tmp));
		if (copy_to_iobuf(p, tmp, n)) {
			memset(tmp, 0, sizeof(tmp));
			return -EFAULT;
		}
		p += n;
		nbytes -= n;
		done += (ssize_t)n;
	}
	memset(tmp, 0, sizeof(tmp));
	return done;
}

int pool_write_from_buf(struct entropy_pool *pool, const_io_buf buf, size_t nbytes)
{
	const_io_buf p = buf;
	u32 chunk[16];
	while (nbytes) {
		size_t n = min<size_t>(nbytes, sizeof(chunk));
		if (copy_from_iobuf(chunk, p, n))
			return -EFAULT;
		pool_mix_bytes(pool, chunk, (int)n, nullptr);
		p += n;
		nbytes -= n;
		cond_resched();
	}
	return 0;
}

void pool_reset(struct entropy_pool *pool)
{
	{
		spin_irqsave_guard guard(&pool->lock);
		pool->entropy_count = 0;
	}
	ktime_t now = ktime_get_real();
	pool_mix_bytes(pool, &now, sizeof(now), nullptr);
	pool_mix_bytes(pool, uts_name_record(), sizeof(struct new_utsname), nullptr);
}

int pools_reset_all(void)
{
	pool_reset(&input_pool);
	pool_reset(&blocking_pool);
	pool_reset(&nonblocking_pool);
	return 0;
}

// --- Entropy events ---

void timing_entropy_event(struct timing_entropy_state *state, u32 value)
{
	if (input_pool.entropy_count > RANDOM_TRICKLE_THRESH && (trickle_count++ & 0xfff))
		return;

	u32 now = jiffies;
	u8 sample[12];
	store_be32(sample, (u32)get_tb());
	store_be32(sample + 4, now);
	store_be32(sample + 8, value);
	pool_mix_bytes(&input_pool, sample, sizeof(sample), nullptr);

	if (state->flags & TIMING_DONT_COUNT)
		return;
	s32 delta = (s32)(now - (u32)state->last_time);
	state->last_time = (s32)now;
	s32 delta2 = (s32)((u32)delta - (u32)state->last_delta);
	state->last_delta = delta;
	s32 delta3 = (s32)((u32)delta2 - (u32)state->last_delta2);
	state->last_delta2 = delta2;

	u32 d = (u32)(delta < 0 ? -(s64)delta : delta);
	u32 d2 = (u32)(delta2 < 0 ? -(s64)delta2 : delta2);
	u32 d3 = (u32)(delta3 < 0 ? -(s64)delta3 : delta3);
	d = min(d, min(d2, d3));
	// An arithmetic shift of the magnitude, which is non-negative except
	// for the most negative delta.
	d = (u32)((s32)d >> 1);
	pool_credit_bits(&input_pool, min(fls(d), 11));
}

void add_input_randomness(u32 type, u32 code, u32 value)
{
	if (value == last_input_value)
		return;
	last_input_value = (u8)value;
	timing_entropy_event(&input_timing_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}
EXPORT_SYMBOL(add_input_randomness);

void irq_entropy_event(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->entropy_state)
		return;
	timing_entropy_event((struct timing_entropy_state *)desc->entropy_state, 0x100 + irq);
}

void irq_entropy_state_alloc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->entropy_state)
		return;
	desc->entropy_state = kzalloc(sizeof(struct timing_entropy_state), GFP_KERNEL);
}

// --- Output ---

void get_random_bytes(void *buf, int nbytes)
{
	if (nbytes > 0)
		(void)pool_extract(&nonblocking_pool, buf, (size_t)nbytes, 0, 0);
}
EXPORT_SYMBOL(get_random_bytes);

void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	uuid[6] = (u8)((uuid[6] & 0x0F) | 0x40);
	uuid[8] = (u8)((uuid[8] & 0x3F) | 0x80);
}
EXPORT_SYMBOL(generate_random_uuid);


}
