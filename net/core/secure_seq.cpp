// The keyed numbers of the transports: one MD5 compression over a state of
// the connection's addresses (and ports), with the network secret, or the
// secret mixed with the destination, as the block. The TCP sequence
// numbers add a 64 ns clock so a reused connection identity moves on.
#include <net/secure_seq.h>
#include <orvane/cryptohash.h>
#include <orvane/irqflags.h>
#include <orvane/ktime.h>
#include <orvane/timekeeping.h>
#include <orvane/random.h>
#include <orvane/compiler.h>

static_assert(NET_SECRET_WORDS == MD5_BLOCK_WORDS);

extern "C" {

static u32 net_secret[NET_SECRET_WORDS];
static bool net_secret_filled;

// Drawn at the first use, not by a start-up call: the draw (some 37,000
// instructions of hashing) would land on every boot, and nothing needs the
// secret before the first connection or packet. Interrupts stay off so a
// softirq's first use cannot draw again over a process's.
static noinline void net_secret_fill(void)
{
	irqsave_scope irqs_off;
	if (net_secret_filled)
		return;
	get_random_bytes(net_secret, sizeof(net_secret));
	net_secret_filled = true;
}

static inline const u32 *net_secret_get(void)
{
	if (__builtin_expect(!net_secret_filled, 0))
		net_secret_fill();
	return net_secret;
}

static inline u32 port_pair(__be16 sport, __be16 dport) { return ((u32)sport << 16) + (u32)dport; }

// Real time in 64 ns units, truncated to 32 bits.
static inline u32 isn_clock(void) { return (u32)((u64)ktime_to_ns(ktime_get_real()) >> 6); }

static u32 keyed_first_word(u32 hash[MD5_HASH_WORDS], const u32 *block)
{
	md5_transform(hash, block);
	return hash[0];
}

u32 secure_tcpv4_isn(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	const u32 *secret = net_secret_get();
	u32 hash[MD5_HASH_WORDS] = {saddr, daddr, port_pair(sport, dport), secret[15]};
	return keyed_first_word(hash, secret) + isn_clock();
}

u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport)
{
	const u32 *secret = net_secret_get();
	u32 hash[MD5_HASH_WORDS] = {saddr, daddr, (u32)dport ^ secret[14], secret[15]};
	return keyed_first_word(hash, secret);
}

u32 secure_ipv4_ident(__be32 daddr)
{
	const u32 *secret = net_secret_get();
	u32 hash[MD5_HASH_WORDS] = {daddr, secret[13], secret[14], secret[15]};
	return keyed_first_word(hash, secret);
}

// The IPv6 block: the secret with the destination added to its first four
// words and the ports to the fifth.
static void ipv6_block(u32 block[MD5_BLOCK_WORDS], const __be32 daddr[4], u32 ports)
{
	const u32 *secret = net_secret_get();
	for (int i = 0; i < 4; i++)
		block[i] = secret[i] + daddr[i];
	block[4] = secret[4] + ports;
	for (int i = 5; i < MD5_BLOCK_WORDS; i++)
		block[i] = secret[i];
}

u32 secure_tcpv6_sequence_number(const __be32 saddr[4], const __be32 daddr[4], __be16 sport, __be16 dport)
{
	u32 block[MD5_BLOCK_WORDS];
	ipv6_block(block, daddr, port_pair(sport, dport));
	u32 hash[MD5_HASH_WORDS] = {saddr[0], saddr[1], saddr[2], saddr[3]};
	return keyed_first_word(hash, block) + isn_clock();
}

u32 secure_ipv6_ephemeral_offset(const __be32 saddr[4], const __be32 daddr[4], __be16 dport)
{
	u32 block[MD5_BLOCK_WORDS];
	ipv6_block(block, daddr, dport);
	u32 hash[MD5_HASH_WORDS] = {saddr[0], saddr[1], saddr[2], saddr[3]};
	return keyed_first_word(hash, block);
}

u32 secure_ipv6_ident(const __be32 daddr[4])
{
	u32 hash[MD5_HASH_WORDS] = {daddr[0], daddr[1], daddr[2], daddr[3]};
	return keyed_first_word(hash, net_secret_get());
}
}
