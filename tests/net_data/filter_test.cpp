// Socket filters: the checker over a table of programs, the interpreter
// over a table of programs and packets (ancillary, header-relative and
// paged loads, scratch memory, shifts, division), the receive step's trim
// and drop, and attaching, replacing, sharing and detaching programs.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <sys/mman.h>
#include "data_fixture.h"
#include <orvane/filter.h>
#include <orvane/slab.h>
#include <orvane/netdevice.h>
#include <orvane/byteorder.h>
#include <orvane/abi/netlink.h>
#include <asm/host-user.h>

namespace {

using Prog = std::vector<filter_insn>;

// S builds an instruction without jump targets, J one with them. The fields go in the order code,
// true target, false target, constant.
filter_insn S(u16 code, u32 k) { return filter_insn{code, 0, 0, k}; }
filter_insn J(u16 code, u32 k, u8 jt, u8 jf) { return filter_insn{code, jt, jf, k}; }

// The numbers are parts added together: 0x20 for an absolute load or 0x40 for an indirect one,
// plus 0x08 for a half-word or 0x10 for a byte, so LD_H_IND is 0x48.
enum : u16 {
	LD_IMM = 0x00, LD_W = 0x20, LD_H = 0x28, LD_B = 0x30, LD_W_IND = 0x40, LD_H_IND = 0x48, LD_B_IND = 0x50,
	LD_LEN = 0x80, LD_MEM = 0x60, LDX_IMM = 0x01, LDX_LEN = 0x81, LDX_MEM = 0x61, LDX_MSH = 0xb1, ST = 0x02,
	STX = 0x03, ADD_K = 0x04, ADD_X = 0x0c, SUB_K = 0x14, MUL_K = 0x24, DIV_K = 0x34, DIV_X = 0x3c, OR_K = 0x44,
	AND_K = 0x54, LSH_K = 0x64, LSH_X = 0x6c, RSH_K = 0x74, RSH_X = 0x7c, NEG = 0x84, JA = 0x05, JEQ_K = 0x15,
	JEQ_X = 0x1d, JGT_K = 0x25, JGE_K = 0x35, JSET_K = 0x45, RET_K = 0x06, RET_A = 0x16, TAX = 0x07, TXA = 0x87,
};

// Takes the program by value: the checker gets a writable pointer, and whatever it writes stays
// out of the caller's table.
int check(Prog p) { return sk_chk_filter(p.data(), (int)p.size()); }

TEST(filter_check, table_of_programs)
{
	struct Case {
		const char *what;
		Prog prog;
		int expect;
	};
	// One instruction over the limit and one exactly at it; each is a valid return, so only the
	// length can decide.
	Prog too_long(4097, S(RET_K, 0));
	Prog longest(4096, S(RET_K, 0));
	// Jump distances count from the following instruction. In a program of three, a jump of 1 at
	// index 0 lands on index 2, the last, and a jump of 2 lands on 3, past the end. The distance
	// 0xffffffff would wrap round to index 0 in 32-bit arithmetic and must be refused all the
	// same. Scratch words run from 0 to 15, for loads and stores of both registers.
	const Case cases[] = {
		{"keep all", {S(RET_K, 0xffffffff)}, 0},
		{"return A", {S(LD_LEN, 0), S(RET_A, 0)}, 0},
		{"empty", {}, -EINVAL},
		{"4096 instructions", longest, 0},
		{"4097 instructions", too_long, -EINVAL},
		{"ends in tax", {S(LD_IMM, 1), S(TAX, 0)}, -EINVAL},
		{"missing return", {S(LD_IMM, 1)}, -EINVAL},
		{"unknown opcode", {S(0x0d, 0), S(RET_K, 0)}, -EINVAL},
		{"unknown load mode", {S(0x58, 0), S(RET_K, 0)}, -EINVAL},
		{"division by constant zero", {S(DIV_K, 0), S(RET_A, 0)}, -EINVAL},
		{"division by X", {S(DIV_X, 0), S(RET_A, 0)}, 0},
		{"division by constant", {S(DIV_K, 3), S(RET_A, 0)}, 0},
		{"jump to the last", {S(JA, 1), S(RET_K, 1), S(RET_K, 2)}, 0},
		{"jump past the end", {S(JA, 2), S(RET_K, 1), S(RET_K, 2)}, -EINVAL},
		{"jump far past the end", {S(JA, 0xffffffff), S(RET_K, 1)}, -EINVAL},
		{"true target past the end", {J(JEQ_K, 0, 1, 0), S(RET_K, 1)}, -EINVAL},
		{"false target past the end", {J(JGT_K, 0, 0, 1), S(RET_K, 1)}, -EINVAL},
		{"both targets inside", {J(JSET_K, 0, 1, 0), S(RET_K, 1), S(RET_K, 2)}, 0},
		{"scratch word 15", {S(ST, 15), S(LD_MEM, 15), S(STX, 15), S(LDX_MEM, 15), S(RET_A, 0)}, 0},
		{"store to word 16", {S(ST, 16), S(RET_A, 0)}, -EINVAL},
		{"store X to word 16", {S(STX, 16), S(RET_A, 0)}, -EINVAL},
		{"load word 16", {S(LD_MEM, 16), S(RET_A, 0)}, -EINVAL},
		{"load X from word 16", {S(LDX_MEM, 16), S(RET_A, 0)}, -EINVAL},
	};
	for (const Case &c : cases)
		EXPECT_EQ(check(c.prog), c.expect) << c.what;
}

// A 100-byte packet behind 16 bytes of headroom: link header at its start,
// network header at 14, protocol IPv4, multicast.
struct skbuff *packet()
{
	struct skbuff *skb = pattern_skb(256, 16, 100);
	// Has to come before data is moved: it records the current start of the packet, which
	// link-relative loads count from.
	skb_reset_mac_header(skb);
	skb->network_header = skb->data + 14;
	skb->protocol = cpu_to_be16(0x0800);
	skb->pkt_type = 2;
	return skb;
}

// Checks the program before running it, as the interpreter is meant for checked programs only. It
// works on its own copy, so the table is not changed.
unsigned run(Prog p, struct skbuff *skb)
{
	EXPECT_EQ(check(p), 0);
	return sk_run_filter(skb, p.data(), (int)p.size());
}

// Loads read in network byte order, so the byte at the lowest offset is the highest of the word.
u32 be32_at(unsigned i) { return (u32)pattern(i) << 24 | (u32)pattern(i + 1) << 16 | (u32)pattern(i + 2) << 8 | pattern(i + 3); }

TEST(filter_run, table_of_programs)
{
	struct Case {
		const char *what;
		Prog prog;
		unsigned expect;
	};
	// Signed, since the special areas lie at negative offsets; the casts in the table turn them
	// into the large unsigned constants an instruction holds.
	const int AD = SKF_AD_OFF;
	// A load that fails, or a division by an X of 0, ends the program with 0; those cases return 1
	// afterwards, so a 0 shows that the return was not reached. The network header is at 14:
	// offset 82 reads bytes 96 to 99, the last word, and 84 would need byte 101. Shift counts keep
	// six bits, so 32 to 63 clear the word and 65 acts as 1, giving 2. Byte 14 is 14 * 7 + 3 =
	// 0x65, so the header length is 4 * 5 = 20.
	const Case cases[] = {
		{"keep all", {S(RET_K, 0xffffffff)}, 0xffffffff},
		{"drop all", {S(RET_K, 0)}, 0},
		{"word at 0", {S(LD_W, 0), S(RET_A, 0)}, be32_at(0)},
		{"half-word at 98", {S(LD_H, 98), S(RET_A, 0)}, (u32)pattern(98) << 8 | pattern(99)},
		{"byte at 99", {S(LD_B, 99), S(RET_A, 0)}, pattern(99)},
		{"word past the end", {S(LD_W, 97), S(RET_K, 1)}, 0},
		{"byte at the length", {S(LD_B, 100), S(RET_K, 1)}, 0},
		{"indirect", {S(LDX_IMM, 10), S(LD_H_IND, 4), S(RET_A, 0)}, (u32)pattern(14) << 8 | pattern(15)},
		{"indirect wrapping below 0", {S(LDX_IMM, 0xffffffff), S(LD_B_IND, 0), S(RET_K, 1)}, 0},
		{"length", {S(LD_LEN, 0), S(RET_A, 0)}, 100},
		{"X length", {S(LDX_LEN, 0), S(TXA, 0), S(RET_A, 0)}, 100},
		{"protocol", {S(LD_W, (u32)(AD + SKF_AD_PROTOCOL)), S(RET_A, 0)}, 0x0800},
		{"protocol as a byte", {S(LD_B, (u32)(AD + SKF_AD_PROTOCOL)), S(RET_A, 0)}, 0x0800},
		{"packet type", {S(LD_H, (u32)(AD + SKF_AD_PKTTYPE)), S(RET_A, 0)}, 2},
		{"indirect ancillary", {S(LDX_IMM, 4), S(LD_W_IND, (u32)AD), S(RET_A, 0)}, 2},
		{"interface without device", {S(LD_W, (u32)(AD + SKF_AD_IFINDEX)), S(RET_K, 1)}, 0},
		{"unknown ancillary", {S(LD_W, (u32)(AD + SKF_AD_MAX)), S(RET_K, 1)}, 0},
		{"ancillary -1", {S(LD_W, 0xffffffff), S(RET_K, 1)}, 0},
		{"network-relative", {S(LD_B, (u32)(SKF_NET_OFF + 2)), S(RET_A, 0)}, pattern(16)},
		{"network-relative past the data", {S(LD_W, (u32)(SKF_NET_OFF + 84)), S(RET_K, 1)}, 0},
		{"network-relative last word", {S(LD_W, (u32)(SKF_NET_OFF + 82)), S(RET_A, 0)}, be32_at(96)},
		{"link-relative", {S(LD_H, (u32)(SKF_LL_OFF + 12)), S(RET_A, 0)}, (u32)pattern(12) << 8 | pattern(13)},
		{"below the link range", {S(LD_B, (u32)(SKF_LL_OFF - 1)), S(RET_K, 1)}, 0},
		{"header length", {S(LDX_MSH, 14), S(TXA, 0), S(RET_A, 0)}, 4u * (pattern(14) & 0xf)},
		{"header length past the end", {S(LDX_MSH, 100), S(RET_K, 1)}, 0},
		{"header length has no ancillary", {S(LDX_MSH, (u32)AD), S(RET_K, 1)}, 0},
		{"header length network-relative", {S(LDX_MSH, (u32)SKF_NET_OFF), S(TXA, 0), S(RET_A, 0)},
		 4u * (pattern(14) & 0xf)},
		{"unwritten scratch word", {S(LD_IMM, 9), S(LD_MEM, 3), S(RET_A, 0)}, 0},
		{"scratch store and load", {S(LD_IMM, 9), S(ST, 3), S(LD_IMM, 1), S(LDX_MEM, 3), S(TXA, 0), S(RET_A, 0)}, 9},
		{"shift by 31", {S(LD_IMM, 1), S(LSH_K, 31), S(RET_A, 0)}, 0x80000000},
		{"shift by 32", {S(LD_IMM, 1), S(LSH_K, 32), S(RET_A, 0)}, 0},
		{"shift by 63", {S(LD_IMM, 0xffffffff), S(RSH_K, 63), S(RET_A, 0)}, 0},
		{"shift by 65", {S(LD_IMM, 1), S(LSH_K, 65), S(RET_A, 0)}, 2},
		{"shift by X 40", {S(LD_IMM, 0xffffffff), S(LDX_IMM, 40), S(RSH_X, 0), S(RET_A, 0)}, 0},
		{"shift by X 4", {S(LD_IMM, 0x100), S(LDX_IMM, 4), S(LSH_X, 0), S(RET_A, 0)}, 0x1000},
		{"division by X 0", {S(LD_IMM, 10), S(DIV_X, 0), S(RET_K, 1)}, 0},
		{"division", {S(LD_IMM, 10), S(DIV_K, 3), S(RET_A, 0)}, 3},
		{"arithmetic", {S(LD_IMM, 6), S(MUL_K, 7), S(SUB_K, 2), S(ADD_K, 1), S(OR_K, 0x100), S(AND_K, 0x1ff), S(RET_A, 0)},
		 0x129},
		{"negate", {S(LD_IMM, 1), S(NEG, 0), S(RET_A, 0)}, 0xffffffff},
		{"add X", {S(LD_IMM, 1), S(LDX_IMM, 2), S(ADD_X, 0), S(RET_A, 0)}, 3},
		{"jump", {S(JA, 1), S(RET_K, 1), S(RET_K, 2)}, 2},
		{"equal taken", {S(LD_IMM, 5), J(JEQ_K, 5, 1, 0), S(RET_K, 1), S(RET_K, 2)}, 2},
		{"equal not taken", {S(LD_IMM, 4), J(JEQ_K, 5, 1, 0), S(RET_K, 1), S(RET_K, 2)}, 1},
		{"equal X", {S(LD_IMM, 4), S(LDX_IMM, 4), J(JEQ_X, 0, 0, 1), S(RET_K, 1), S(RET_K, 2)}, 1},
		{"greater is unsigned", {S(LD_IMM, 0xffffffff), J(JGT_K, 1, 1, 0), S(RET_K, 1), S(RET_K, 2)}, 2},
		{"greater or equal", {S(LD_IMM, 3), J(JGE_K, 3, 0, 1), S(RET_K, 1), S(RET_K, 2)}, 1},
		{"bit set", {S(LD_IMM, 6), J(JSET_K, 1, 1, 0), S(RET_K, 1), S(RET_K, 2)}, 1},
	};
	// One packet serves the whole table, since running a program does not change it.
	struct skbuff *skb = packet();
	for (const Case &c : cases)
		EXPECT_EQ(run(c.prog, skb), c.expect) << c.what;
	kfree_skb(skb);
}

TEST(filter_run, loads_reach_into_fragments_and_the_device)
{
	// Bytes 0 to 9 are linear, 10 to 29 in the fragment and 30 to 39 in the member, so the words
	// at 8 and 28 each straddle a border.
	struct skbuff *skb = pattern_skb(256, 16, 10);
	add_frag(skb, 100, 20);
	add_member(skb, 10);
	EXPECT_EQ(run({S(LD_W, 8), S(RET_A, 0)}, skb), be32_at(8)); // straddles into the fragment
	EXPECT_EQ(run({S(LD_W, 28), S(RET_A, 0)}, skb), be32_at(28)); // into the member
	// Needs bytes 37 to 40, one more than the packet has.
	EXPECT_EQ(run({S(LD_W, 37), S(RET_K, 1)}, skb), 0u);

	static struct net_device dev;
	dev.ifindex = 7;
	skb->dev = &dev;
	// The ancillary load that gave 0 for the packet without a device now reads the device's index.
	EXPECT_EQ(run({S(LD_W, (u32)(SKF_AD_OFF + SKF_AD_IFINDEX)), S(RET_A, 0)}, skb), 7u);
	skb->dev = nullptr;
	kfree_skb(skb);
}

// Writes only the 4-byte header. len counts it too, so 8 means four bytes of payload; memcpy puts
// no demand on the alignment of p.
void put_nla(unsigned char *p, u16 len, u16 type)
{
	struct nla a = {len, type};
	memcpy(p, &a, sizeof(a));
}

TEST(filter_run, netlink_attribute_searches)
{
	data_boot();
	// At 0: type 1 (8 bytes); at 8: type 2 nesting type 3 at 12 and type 5 at 20; at 28: type 5.
	struct skbuff *skb = alloc_skb(64, GFP_KERNEL);
	unsigned char *p = skb_put(skb, 36);
	memset(p, 0, 36);
	put_nla(p, 8, 1);
	put_nla(p + 8, 20, 2);
	put_nla(p + 12, 8, 3);
	put_nla(p + 20, 8, 5);
	put_nla(p + 28, 8, 5);
	const u32 NL = (u32)(SKF_AD_OFF + SKF_AD_NLATTR), NEST = (u32)(SKF_AD_OFF + SKF_AD_NLATTR_NEST);
	// A holds the offset to start at and X the type wanted; which picks the plain or the nested
	// search. The answer is the attribute's offset in the packet, or 0 for none.
	auto find = [&](u32 a, u32 type, u32 which) {
		return run({S(LD_IMM, a), S(LDX_IMM, type), S(LD_W, which), S(RET_A, 0)}, skb);
	};
	// The search steps from 0 to 8 to 28 by the lengths and does not enter the nest, so the type 5
	// at 20 is passed over.
	EXPECT_EQ(find(0, 5, NL), 28u);
	EXPECT_EQ(find(0, 2, NL), 8u);
	EXPECT_EQ(find(0, 9, NL), 0u);
	// Here A points at the enclosing attribute itself, and only its contents, bytes 12 to 27, are
	// searched: the type 5 at 20 is found, not the one at 28.
	EXPECT_EQ(find(8, 5, NEST), 20u);
	EXPECT_EQ(find(8, 3, NEST), 12u);
	EXPECT_EQ(find(8, 1, NEST), 0u);
	EXPECT_EQ(find(33, 1, NL), 0u); // fewer than 4 bytes left
	// A header fits at 32, but its bytes are zero, and a length of 0 cannot be a valid attribute.
	EXPECT_EQ(find(32, 5, NL), 0u);

	// 8 + 40 = 48, while the packet has 36 bytes.
	put_nla(p + 8, 40, 2); // runs past the packet
	EXPECT_EQ(find(8, 5, NEST), 0u);

	add_frag(skb, 0, 8); // only linear packets are searched
	EXPECT_EQ(find(0, 5, NL), 0u);
	kfree_skb(skb);
}

TEST(filter_step, keeps_trims_and_drops)
{
	TestSock ts;
	Prog keep20 = {S(RET_K, 20)}, drop = {S(RET_K, 0)};
	// Room for the record and one instruction: two codes bytes, two jump bytes and a 4-byte
	// constant make 8. It is built by hand, so the test also takes it off the socket and frees it.
	struct socket_filter_prog *fp = (struct socket_filter_prog *)kmalloc(sizeof(*fp) + 8, GFP_KERNEL);
	atomic_set(&fp->refcnt, 1);
	fp->len = 1;

	struct skbuff *skb = packet();
	EXPECT_EQ(sk_filter(&ts.sk, skb), 0); // no program
	EXPECT_EQ(skb->len, 100u);

	ts.sk.filter = fp;
	fp->insns[0] = keep20[0];
	// The program's result is the number of bytes to keep, so 20 cuts the 100-byte packet.
	EXPECT_EQ(sk_filter(&ts.sk, skb), 0);
	EXPECT_EQ(skb->len, 20u);
	EXPECT_EQ(skb->tail, skb->data + 20);

	// 10 linear bytes and 30 in the fragment: keeping 20 cuts inside the fragment, whose first ten
	// bytes must survive.
	struct skbuff *paged = pattern_skb(64, 0, 10);
	add_frag(paged, 0, 30);
	EXPECT_EQ(sk_filter(&ts.sk, paged), 0);
	EXPECT_EQ(paged->len, 20u);
	EXPECT_EQ(bytes_of(paged)[19], pattern(19));

	fp->insns[0] = drop[0];
	// A result of 0 refuses the packet but does not free it; it stays the caller's, here to be
	// freed below.
	EXPECT_EQ(sk_filter(&ts.sk, skb), -EPERM);
	// Cleared before the program is freed, so the socket is not left pointing at it.
	ts.sk.filter = nullptr;
	kfree(fp);
	kfree_skb(skb);
	kfree_skb(paged);
}

// A program in user memory, described as the option carries it.
struct UserProg {
	struct filter_prog_desc desc {};
	explicit UserProg(const Prog &p)
	{
		// 65536 bytes hold 8192 instructions of 8 bytes, more than any program used here.
		auto *mem = (filter_insn *)host_user_map(65536);
		if (!p.empty())
			memcpy(mem, p.data(), p.size() * sizeof(filter_insn));
		desc.len = (u16)p.size();
		// The record carries the address in 32 bits, so the mapping has to lie below 4 GB.
		desc.filter = (u32)(unsigned long)mem;
	}
	~UserProg() { host_user_unmap(); }
};

TEST(filter_attach, replaces_shares_and_detaches)
{
	TestSock ts, clone;
	{
		// The inner scope unmaps the user memory straight after attaching; the program is still
		// run later, so attaching must have made a copy.
		UserProg up({S(LD_IMM, 1), S(RET_K, 0xffff)});
		ASSERT_EQ(sk_filter_attach(&up.desc, &ts.sk), 0);
	}
	struct socket_filter_prog *first = ts.sk.filter;
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->len, 2u);
	EXPECT_EQ(atomic_read(&ts.sk.omem_alloc), (int)sk_filter_len(first));

	// A clone shares the program and is charged for it.
	sk_filter_charge(&clone.sk, first);
	// The charge has already taken the second reference; storing the pointer adds none.
	clone.sk.filter = first;
	EXPECT_EQ(atomic_read(&first->refcnt), 2);
	EXPECT_EQ(atomic_read(&clone.sk.omem_alloc), (int)sk_filter_len(first));

	{
		UserProg up({S(RET_K, 0)});
		ASSERT_EQ(sk_filter_attach(&up.desc, &ts.sk), 0);
	}
	EXPECT_NE(ts.sk.filter, first);
	// Replacing returns the old program's charge, so only the new one is counted and not the sum.
	EXPECT_EQ(atomic_read(&ts.sk.omem_alloc), (int)sk_filter_len(ts.sk.filter));
	EXPECT_EQ(atomic_read(&first->refcnt), 1); // the clone's reference is left
	struct skbuff *skb = packet();
	// The clone still runs the first program, which returns 0xffff; that is more than 100, so the
	// packet keeps its length. The original socket drops the same packet.
	EXPECT_EQ(sk_filter(&clone.sk, skb), 0);
	EXPECT_EQ(skb->len, 100u);
	EXPECT_EQ(sk_filter(&ts.sk, skb), -EPERM);
	kfree_skb(skb);

	EXPECT_EQ(sk_filter_detach(&ts.sk), 0);
	EXPECT_EQ(ts.sk.filter, nullptr);
	EXPECT_EQ(atomic_read(&ts.sk.omem_alloc), 0);
	EXPECT_EQ(sk_filter_detach(&ts.sk), -ENOENT);
	// This drops the last reference to the first program, and each socket has given back its own
	// charge.
	EXPECT_EQ(sk_filter_detach(&clone.sk), 0);
	EXPECT_EQ(atomic_read(&clone.sk.omem_alloc), 0);
}

// A kernel caller's option carries a program in kernel memory: it is read
// from there, and the same address taken as a user one faults.
TEST(filter_attach, kernel_callers_program_is_read_from_kernel_memory)
{
	// The record's pointer is 32 bits wide: kernel memory below 4 GB,
	// outside the user window.
	void *mem = mmap((void *)0x30000000UL, 4096, PROT_READ | PROT_WRITE,
			 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	// The mapping does not replace one already at that address; comparing the address catches a
	// failure and a mapping placed elsewhere.
	ASSERT_EQ(mem, (void *)0x30000000UL);
	Prog p({S(LD_IMM, 1), S(RET_K, 0xffff)});
	memcpy(mem, p.data(), p.size() * sizeof(filter_insn));
	struct filter_prog_desc desc = {(u16)p.size(), 0, (u32)(unsigned long)mem};
	TestSock ts;
	// Without the kernel argument the address is read as a user one, and the refusal must leave
	// the socket without a program.
	EXPECT_EQ(sk_filter_attach(&desc, &ts.sk), -EFAULT);
	EXPECT_EQ(ts.sk.filter, nullptr);
	ASSERT_EQ(sk_filter_attach(&desc, &ts.sk, true), 0);
	ASSERT_NE(ts.sk.filter, nullptr);
	EXPECT_EQ(ts.sk.filter->len, 2u);
	EXPECT_EQ(sk_filter_detach(&ts.sk), 0);
	munmap(mem, 4096);
}

// Each block fails at a different step. The two checks at the end cover them all: no program stays
// attached, and no option memory stays charged.
TEST(filter_attach, refusals_return_the_memory)
{
	TestSock ts;
	{
		// Can be copied in full and is turned down by the checker only, as it does not end in a
		// return.
		UserProg up({S(LD_IMM, 1), S(TAX, 0)});
		EXPECT_EQ(sk_filter_attach(&up.desc, &ts.sk), -EINVAL);
	}
	{
		// A valid address with a length of 0; the record below has the reverse, a length of 1 with
		// a null address.
		UserProg up({});
		EXPECT_EQ(sk_filter_attach(&up.desc, &ts.sk), -EINVAL);
	}
	struct filter_prog_desc null_ptr = {1, 0, 0};
	EXPECT_EQ(sk_filter_attach(&null_ptr, &ts.sk), -EINVAL);
	{
		UserProg up({S(RET_K, 0)});
		// Faults on the 8 bytes of the single instruction, so the record is fine and the copy
		// fails.
		host_user_set_fault(up.desc.filter, 8, 1);
		EXPECT_EQ(sk_filter_attach(&up.desc, &ts.sk), -EFAULT);
	}
	{
		// More than the option memory allows.
		UserProg up(Prog(2000, S(RET_K, 0)));
		// 2000 instructions of 8 bytes are 16000 bytes, over the 10240 that sock_kmalloc allows
		// here.
		EXPECT_EQ(sk_filter_attach(&up.desc, &ts.sk), -ENOMEM);
	}
	EXPECT_EQ(ts.sk.filter, nullptr);
	EXPECT_EQ(atomic_read(&ts.sk.omem_alloc), 0);
}

} // namespace
