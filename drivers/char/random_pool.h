// drivers/char/random_pool.h: the entropy pools inside the random driver,
// shared by its pool code and its devices.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/random.h>

extern "C" {
// Describes an entropy pool and declares the operations that the pool code and the devices share.
// Extraction first refills a pool from the one it pulls from, then debits its count, then hashes
// out blocks, mixing each hash back in. Mixing and crediting are separate calls, so bytes can stir
// a pool without raising its count.
struct fasync_struct;
struct sysctl_table;

struct pool_geometry {
	s32 words; // a power of two
	s32 tap1, tap2, tap3, tap4, tap5; // descending
	// Mixes left bytes in below position i with rotation *r; the new
	// position.
	u32 (*mix)(u32 *words, u32 i, u32 *r, const u8 *bytes, u32 left);
};

struct entropy_pool {
	const struct pool_geometry *geometry;
	u32 *words;
	const char *name;
	int limit; // never gives out more than the count covers
	// Null in the input pool, which ends the chain of refills.
	struct entropy_pool *pull;
	spinlock_t lock;
	// Mixing moves downwards: from 0 in a 32-word pool, the next byte goes into word 31.
	u32 add_position;
	s32 entropy_count; // bits credited, 0..words*32
	// Grows by 7 per byte and 7 more at word 0; only its value modulo 32 matters.
	s32 input_rotation;
};

extern struct entropy_pool input_pool, blocking_pool, nonblocking_pool;
extern s32 random_read_wakeup_thresh;
extern s32 random_write_wakeup_thresh;
extern u32 trickle_count;
extern struct timing_entropy_state input_timing_state;
extern struct waitqueue_head random_read_wait;
extern struct waitqueue_head random_write_wait;
extern struct fasync_struct *random_fasync_list;
extern u32 random_hash_secret[16];
extern struct sysctl_table random_sysctl_table[];

// Above this count, only one timing event in 4096 is mixed in.
#define RANDOM_TRICKLE_THRESH 3584

void pool_mix_bytes(struct entropy_pool *pool, const void *in, int nbytes, u32 out[16]);
void pool_credit_bits(struct entropy_pool *pool, int nbits);
// With a limited pool at 100 bits and nothing reserved, a request for 20 bytes yields 12 and
// leaves 4 bits.
size_t pool_debit(struct entropy_pool *pool, size_t nbytes, int min, int reserved);
void pool_refill_from_input(struct entropy_pool *pool, size_t nbytes);
void pool_extract_block(struct entropy_pool *pool, u8 out[10]);
ssize_t pool_extract(struct entropy_pool *pool, void *buf, size_t nbytes, int min, int reserved);
ssize_t pool_extract_to_buf(struct entropy_pool *pool, io_buf buf, size_t nbytes);
int pool_write_from_buf(struct entropy_pool *pool, const_io_buf buf, size_t nbytes);
void pool_reset(struct entropy_pool *pool);
void timing_entropy_event(struct timing_entropy_state *state, u32 value);

ssize_t random_dev_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos);
ssize_t urandom_dev_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos);
ssize_t random_dev_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
long random_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int random_dev_fasync(int fd, struct file *file, int on);
int uuid_sysctl_text(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);
int uuid_sysctl_binary(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		       u32 newlen);
}
