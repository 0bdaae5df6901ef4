// Socket packet filters: the checker run when a program is attached, the
// interpreter, the per-packet step of the receive paths, and attaching,
// sharing and releasing programs. Validated programs keep their opcodes;
// the interpreter switches on them directly.
#include <orvane/filter.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/nlattr.h>
#include <orvane/net.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/io_buf.h>
#include <orvane/byteorder.h>
#include <orvane/bottom_half.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/sock.h>

extern "C" {

namespace {

// The opcodes a program may use.
enum : u16 {
	// Each value is a complete code, not a mask, so a code with any extra bit set matches no case
	// and is refused. A new opcode needs a case in both sk_chk_filter and sk_run_filter.
	LD_IMM = FILTER_LD | FILTER_IMM,
	LD_W_ABS = FILTER_LD | FILTER_W | FILTER_ABS,
	LD_H_ABS = FILTER_LD | FILTER_H | FILTER_ABS,
	LD_B_ABS = FILTER_LD | FILTER_B | FILTER_ABS,
	LD_W_IND = FILTER_LD | FILTER_W | FILTER_IND,
	LD_H_IND = FILTER_LD | FILTER_H | FILTER_IND,
	LD_B_IND = FILTER_LD | FILTER_B | FILTER_IND,
	LD_W_LEN = FILTER_LD | FILTER_W | FILTER_LEN,
	LD_MEM = FILTER_LD | FILTER_MEM,
	LDX_IMM = FILTER_LDX | FILTER_W | FILTER_IMM,
	LDX_W_LEN = FILTER_LDX | FILTER_W | FILTER_LEN,
	LDX_MEM = FILTER_LDX | FILTER_W | FILTER_MEM,
	LDX_B_MSH = FILTER_LDX | FILTER_B | FILTER_MSH,
	ST = FILTER_ST,
	STX = FILTER_STX,
	ALU_ADD_K = FILTER_ALU | FILTER_ADD | FILTER_K,
	ALU_ADD_X = FILTER_ALU | FILTER_ADD | FILTER_X,
	ALU_SUB_K = FILTER_ALU | FILTER_SUB | FILTER_K,
	ALU_SUB_X = FILTER_ALU | FILTER_SUB | FILTER_X,
	ALU_MUL_K = FILTER_ALU | FILTER_MUL | FILTER_K,
	ALU_MUL_X = FILTER_ALU | FILTER_MUL | FILTER_X,
	ALU_DIV_K = FILTER_ALU | FILTER_DIV | FILTER_K,
	ALU_DIV_X = FILTER_ALU | FILTER_DIV | FILTER_X,
	ALU_OR_K = FILTER_ALU | FILTER_OR | FILTER_K,
	ALU_OR_X = FILTER_ALU | FILTER_OR | FILTER_X,
	ALU_AND_K = FILTER_ALU | FILTER_AND | FILTER_K,
	ALU_AND_X = FILTER_ALU | FILTER_AND | FILTER_X,
	ALU_LSH_K = FILTER_ALU | FILTER_LSH | FILTER_K,
	ALU_LSH_X = FILTER_ALU | FILTER_LSH | FILTER_X,
	ALU_RSH_K = FILTER_ALU | FILTER_RSH | FILTER_K,
	ALU_RSH_X = FILTER_ALU | FILTER_RSH | FILTER_X,
	ALU_NEG = FILTER_ALU | FILTER_NEG,
	JMP_JA = FILTER_JMP | FILTER_JA,
	JMP_JEQ_K = FILTER_JMP | FILTER_JEQ | FILTER_K,
	JMP_JEQ_X = FILTER_JMP | FILTER_JEQ | FILTER_X,
	JMP_JGT_K = FILTER_JMP | FILTER_JGT | FILTER_K,
	JMP_JGT_X = FILTER_JMP | FILTER_JGT | FILTER_X,
	JMP_JGE_K = FILTER_JMP | FILTER_JGE | FILTER_K,
	JMP_JGE_X = FILTER_JMP | FILTER_JGE | FILTER_X,
	JMP_JSET_K = FILTER_JMP | FILTER_JSET | FILTER_K,
	JMP_JSET_X = FILTER_JMP | FILTER_JSET | FILTER_X,
	RET_K = FILTER_RET | FILTER_K,
	RET_A = FILTER_RET | FILTER_A,
	MISC_TAX = FILTER_MISC | FILTER_TAX,
	MISC_TXA = FILTER_MISC | FILTER_TXA,
};

// A shift by a count of 32..63 (modulo 64) clears the word.
inline u32 shift_left(u32 a, u32 n)
{
	// The count wraps at 64, not at 32: 33 gives 0, while 65 becomes 1 and shifts by one bit. The
	// test for 32 is needed because C++ leaves a shift of a 32-bit word by 32 or more undefined.
	n &= 63;
	return n >= 32 ? 0 : a << n;
}
inline u32 shift_right(u32 a, u32 n)
{
	n &= 63;
	return n >= 32 ? 0 : a >> n;
}

// The field at a non-ancillary offset: in the linear part, copied into buf
// from the paged data, or relative to the network or link-layer header;
// null when the bytes are not there.
const u8 *load_pointer(const struct skbuff *skb, int k, unsigned int size, void *buf)
{
	if (k >= 0) {
		// Subtracting after the first test cannot wrap, whereas k + size could. With 60 linear
		// bytes, k = 58 and size = 4, only 2 bytes remain, so the field takes the copying path
		// below.
		if ((unsigned int)k <= skb_headlen(skb) && size <= skb_headlen(skb) - (unsigned int)k)
			return skb->data + k;
		// The result may point into buf, so buf must hold size bytes and outlive the use of the
		// pointer.
		return skb_copy_bits(skb, k, buf, size) == 0 ? (const u8 *)buf : nullptr;
	}
	const u8 *base;
	long off;
	// The network range has to be tested first, since its offsets also pass the SKF_LL_OFF test.
	// An offset of SKF_NET_OFF + 9 gives off = 9, the byte 9 past the start of the network header.
	if (k >= SKF_NET_OFF) {
		base = skb_network_header(skb);
		off = (long)k - SKF_NET_OFF;
	} else if (k >= SKF_LL_OFF) {
		base = skb_mac_header(skb);
		off = (long)k - SKF_LL_OFF;
	} else {
		return nullptr;
	}
	if (!base)
		return nullptr;
	// The field lies wholly between the buffer's start and its data end.
	long start = (base - skb->head) + off;
	// Positions count from skb->head, not skb->data, so a header in front of the current data can
	// still be read. Paged data is not reachable through these offsets.
	if (start < 0 || start + (long)size > (long)(skb->tail - skb->head))
		return nullptr;
	return skb->head + start;
}

// The netlink attribute searches: the offset of the match or 0.
u32 nlattr_search(const struct skbuff *skb, u32 a, u32 x, bool nested)
{
	// The search follows pointers through the linear data, so a buffer with paged data gives 0.
	// Testing len < 4 first keeps len - 4 from wrapping. With len = 20, a = 16 still leaves room
	// for an attribute header and a = 17 gives 0.
	if (skb_is_nonlinear(skb) || skb->len < 4 || a > skb->len - 4)
		return 0;
	const struct nla *nla = (const struct nla *)(skb->data + a);
	int rem = (int)(skb->len - a);
	if (nested) {
		// The outer attribute's own length bounds the nested walk, so it must not claim more than
		// the bytes left in the packet.
		if (nla->nla_len > skb->len - a)
			return 0;
		rem = nla_len(nla);
		nla = (const struct nla *)nla_data(nla);
	}
	const struct nla *found = nla_find(nla, rem, (int)x);
	// The offset counts from skb->data, so a program can move it to X and read the attribute with
	// an indirect load.
	return found ? (u32)((const u8 *)found - skb->data) : 0;
}

// Ancillary data at offset SKF_AD_OFF + k into *a; false ends the program.
bool load_ancillary(const struct skbuff *skb, int k, u32 *a, u32 x)
{
	switch (k - SKF_AD_OFF) {
	case SKF_AD_PROTOCOL:
		*a = be16_to_cpu(skb->protocol);
		return true;
	case SKF_AD_PKTTYPE:
		*a = skb->pkt_type;
		return true;
	case SKF_AD_IFINDEX:
		// A packet without a device ends the program rather than loading 0, which a program could
		// take for a real index.
		if (!skb->dev)
			return false;
		*a = skb->dev->ifindex;
		return true;
	// A is both input and output here: it holds the offset where the search starts and receives
	// the result, while X holds the attribute type.
	case SKF_AD_NLATTR:
		*a = nlattr_search(skb, *a, x, false);
		return true;
	case SKF_AD_NLATTR_NEST:
		*a = nlattr_search(skb, *a, x, true);
		return true;
	// sk_chk_filter does not look at load offsets, so an unknown selector shows up only here, at
	// run time.
	default:
		return false;
	}
}

// A packet load of size bytes at k into *a; false ends the program.
bool load(const struct skbuff *skb, int k, unsigned int size, u32 *a, u32 x)
{
	u8 buf[4];
	const u8 *p = load_pointer(skb, k, size, buf);
	// Fields are read as big-endian at any alignment: the bytes 08 00 load as 0x0800 on every
	// processor.
	if (p) {
		*a = size == 4 ? get_unaligned_be32(p) : size == 2 ? get_unaligned_be16(p) : *p;
		return true;
	}
	if (k >= SKF_AD_OFF && k < 0)
		return load_ancillary(skb, k, a, x);
	return false;
}

} // namespace

// Runs a program that sk_chk_filter has accepted. Scratch indexes, constant divisors and jump
// targets are used here without a test, so an unchecked program must never get this far. The
// result is the number of packet bytes to keep, and a failed load returns 0, which sk_filter turns
// into a refusal.
unsigned int sk_run_filter(struct skbuff *skb, struct filter_insn *filter, int flen)
{
	u32 A = 0, X = 0;
	u32 mem[FILTER_MEMWORDS] = {}; // a word read before any store reads as 0
	for (int pc = 0; pc < flen; pc++) {
		const struct filter_insn *f = &filter[pc];
		switch (f->code) {
		case LD_IMM:
			A = f->k;
			break;
		case LD_W_ABS:
		case LD_H_ABS:
		case LD_B_ABS:
		case LD_W_IND:
		case LD_H_IND:
		case LD_B_IND: {
			unsigned int size = FILTER_SIZE(f->code) == FILTER_W ? 4 : FILTER_SIZE(f->code) == FILTER_H ? 2 : 1;
			int k = (int)f->k;
			// The sum wraps modulo 2^32 before it becomes signed, so X can also move the offset
			// into the negative, header-relative ranges.
			if (FILTER_MODE(f->code) == FILTER_IND)
				k = (int)(X + f->k);
			if (!load(skb, k, size, &A, X))
				return 0;
			break;
		}
		case LD_W_LEN:
			A = skb->len;
			break;
		case LD_MEM:
			A = mem[f->k];
			break;
		case LDX_IMM:
			X = f->k;
			break;
		case LDX_W_LEN:
			X = skb->len;
			break;
		case LDX_MEM:
			X = mem[f->k];
			break;
		case LDX_B_MSH: {
			int k = (int)f->k;
			u8 buf[1];
			// No ancillary data here.
			if (k >= SKF_AD_OFF && k < 0)
				return 0;
			const u8 *p = load_pointer(skb, k, 1, buf);
			if (!p)
				return 0;
			// Turns the low four bits, a count of 32-bit words, into bytes. An IPv4 header
			// starting with 0x45 gives 5 << 2 = 20.
			X = (u32)(*p & 0xf) << 2;
			break;
		}
		case ST:
			mem[f->k] = A;
			break;
		case STX:
			mem[f->k] = X;
			break;
		case ALU_ADD_K:
			A += f->k;
			break;
		case ALU_ADD_X:
			A += X;
			break;
		case ALU_SUB_K:
			A -= f->k;
			break;
		case ALU_SUB_X:
			A -= X;
			break;
		case ALU_MUL_K:
			A *= f->k;
			break;
		case ALU_MUL_X:
			A *= X;
			break;
		case ALU_DIV_K:
			A /= f->k;
			break;
		case ALU_DIV_X:
			// X is known only at run time, so this test cannot move to the checker as the one for
			// a constant divisor did.
			if (X == 0)
				return 0;
			A /= X;
			break;
		case ALU_OR_K:
			A |= f->k;
			break;
		case ALU_OR_X:
			A |= X;
			break;
		case ALU_AND_K:
			A &= f->k;
			break;
		case ALU_AND_X:
			A &= X;
			break;
		case ALU_LSH_K:
			A = shift_left(A, f->k);
			break;
		case ALU_LSH_X:
			A = shift_left(A, X);
			break;
		case ALU_RSH_K:
			A = shift_right(A, f->k);
			break;
		case ALU_RSH_X:
			A = shift_right(A, X);
			break;
		case ALU_NEG:
			A = -A;
			break;
		case JMP_JA:
			// The offset counts from the next instruction, because the loop still adds one: at pc
			// = 1, k = 2 continues at instruction 4.
			pc += (int)f->k;
			break;
		case JMP_JEQ_K:
			pc += A == f->k ? f->jt : f->jf;
			break;
		case JMP_JEQ_X:
			pc += A == X ? f->jt : f->jf;
			break;
		case JMP_JGT_K:
			pc += A > f->k ? f->jt : f->jf;
			break;
		case JMP_JGT_X:
			pc += A > X ? f->jt : f->jf;
			break;
		case JMP_JGE_K:
			pc += A >= f->k ? f->jt : f->jf;
			break;
		case JMP_JGE_X:
			pc += A >= X ? f->jt : f->jf;
			break;
		case JMP_JSET_K:
			pc += (A & f->k) ? f->jt : f->jf;
			break;
		case JMP_JSET_X:
			pc += (A & X) ? f->jt : f->jf;
			break;
		case RET_K:
			return f->k;
		case RET_A:
			return A;
		case MISC_TAX:
			X = A;
			break;
		case MISC_TXA:
			A = X;
			break;
		default:
			// This can be reached once per packet, so the message is rate limited.
			if (net_ratelimit()) {
				printk("Unknown code:%u jt:%u tf:%u k:%u\n", f->code, f->jt, f->jf, f->k);
				WARN_ON(1);
			}
			return 0;
		}
	}
	return 0;
}
EXPORT_SYMBOL(sk_run_filter);

// Checks in one pass everything the interpreter relies on. Jumps only go forward, so no
// instruction runs twice and every program ends within flen steps.
int sk_chk_filter(struct filter_insn *filter, int flen)
{
	// An empty program must be refused before the final test reads filter[flen - 1].
	if (flen == 0 || flen > FILTER_MAXINSNS)
		return -EINVAL;
	for (int pc = 0; pc < flen; pc++) {
		const struct filter_insn *f = &filter[pc];
		// Instructions after this one: every jump target must lie there.
		u32 after = (u32)(flen - pc - 1);
		switch (f->code) {
		case LD_IMM:
		case LD_W_ABS:
		case LD_H_ABS:
		case LD_B_ABS:
		case LD_W_IND:
		case LD_H_IND:
		case LD_B_IND:
		case LD_W_LEN:
		case LDX_IMM:
		case LDX_W_LEN:
		case LDX_B_MSH:
		case ALU_ADD_K:
		case ALU_ADD_X:
		case ALU_SUB_K:
		case ALU_SUB_X:
		case ALU_MUL_K:
		case ALU_MUL_X:
		case ALU_DIV_X:
		case ALU_OR_K:
		case ALU_OR_X:
		case ALU_AND_K:
		case ALU_AND_X:
		case ALU_LSH_K:
		case ALU_LSH_X:
		case ALU_RSH_K:
		case ALU_RSH_X:
		case ALU_NEG:
		case RET_K:
		case RET_A:
		case MISC_TAX:
		case MISC_TXA:
			break;
		case LD_MEM:
		case LDX_MEM:
		case ST:
		case STX:
			if (f->k >= FILTER_MEMWORDS)
				return -EINVAL;
			break;
		case ALU_DIV_K:
			if (f->k == 0)
				return -EINVAL;
			break;
		case JMP_JA:
			// With flen = 5 and pc = 1, after is 3: k = 2 reaches the last instruction, and k = 3
			// would leave the program.
			if (f->k >= after)
				return -EINVAL;
			break;
		case JMP_JEQ_K:
		case JMP_JEQ_X:
		case JMP_JGT_K:
		case JMP_JGT_X:
		case JMP_JGE_K:
		case JMP_JGE_X:
		case JMP_JSET_K:
		case JMP_JSET_X:
			if (f->jt >= after || f->jf >= after)
				return -EINVAL;
			break;
		default:
			return -EINVAL;
		}
	}
	// Since jumps stay inside the program, a return in last place means no path can run off the
	// end.
	u16 last = filter[flen - 1].code;
	return last == RET_K || last == RET_A ? 0 : -EINVAL;
}
EXPORT_SYMBOL(sk_chk_filter);

// Returns 0 to accept the packet, also when no filter is attached, -EPERM to refuse it, or the
// error from trimming. A result of 96 cuts a 1500-byte packet to 96 bytes; a result of at least
// skb->len leaves it whole.
int sk_filter(struct sock *sk, struct skbuff *skb)
{
	int err = 0;
	// Bottom halves off: a detach cannot free the program under us.
	local_bh_disable();
	struct socket_filter_prog *fp = rcu_dereference(sk->filter);
	if (fp) {
		unsigned int pkt_len = sk_run_filter(skb, fp->insns, (int)fp->len);
		if (!pkt_len)
			err = -EPERM;
		else if (pkt_len < skb->len)
			err = pskb_trim(skb, pkt_len);
	}
	local_bh_enable();
	return err;
}
EXPORT_SYMBOL(sk_filter);

static void sk_filter_release_deferred(struct rcu_callback *rcu)
{
	struct socket_filter_prog *fp = container_of(rcu, struct socket_filter_prog, rcu);
	kfree(fp);
}

// Adds a socket to the users of an existing program. The caller must already keep fp alive, and
// each sharing socket is charged the full size.
void sk_filter_charge(struct sock *sk, struct socket_filter_prog *fp)
{
	atomic_inc(&fp->refcnt);
	atomic_add((int)sk_filter_len(fp), &sk->omem_alloc);
}
EXPORT_SYMBOL(sk_filter_charge);

void sk_filter_uncharge(struct sock *sk, struct socket_filter_prog *fp)
{
	// The length is read while this reference still holds the record; after the decrement another
	// holder may let it go.
	atomic_sub((int)sk_filter_len(fp), &sk->omem_alloc);
	// The record goes to the grace period only with its last reference:
	// sockets sharing it must not queue it twice.
	if (atomic_dec_and_test(&fp->refcnt))
		call_rcu_bh(&fp->rcu, sk_filter_release_deferred);
}
EXPORT_SYMBOL(sk_filter_uncharge);

int sk_filter_attach(struct filter_prog_desc *fprog, struct sock *sk, bool prog_in_kernel)
{
	if (!fprog->filter)
		return -EINVAL;
	unsigned int fsize = sizeof(struct filter_insn) * fprog->len;
	auto *fp = (struct socket_filter_prog *)sock_kmalloc(sk, (int)(fsize + sizeof(struct socket_filter_prog)),
							     GFP_KERNEL);
	if (!fp)
		return -ENOMEM;
	const void *prog = (const void *)(unsigned long)fprog->filter;
	const_io_buf from = prog_in_kernel ? const_io_buf::kernel(prog) : const_io_buf::user((const void __user *)prog);
	if (copy_from_iobuf(fp->insns, from, fsize)) {
		// No reader has seen this record yet, so it can be freed at once, without a grace period.
		sock_kfree_s(sk, fp, (int)(fsize + sizeof(*fp)));
		return -EFAULT;
	}
	atomic_set(&fp->refcnt, 1);
	fp->len = fprog->len;
	// The check runs on the private copy, so later changes to the caller's memory cannot alter
	// what was accepted.
	int err = sk_chk_filter(fp->insns, (int)fp->len);
	if (err) {
		sock_kfree_s(sk, fp, (int)(fsize + sizeof(*fp)));
		return err;
	}

	local_bh_disable();
	struct socket_filter_prog *old = sk->filter;
	// The record must be complete before this store, as a receive path may run it immediately
	// afterwards.
	rcu_assign_pointer(sk->filter, fp);
	local_bh_enable();
	// Readers may still be running the old program; dropping the reference is fine because the
	// freeing waits for the grace period.
	if (old)
		sk_filter_uncharge(sk, old);
	return 0;
}
EXPORT_SYMBOL(sk_filter_attach);

int sk_filter_detach(struct sock *sk)
{
	int ret = -ENOENT;
	local_bh_disable();
	struct socket_filter_prog *fp = sk->filter;
	if (fp) {
		// The pointer is cleared before the reference is dropped, so no new reader can find a
		// record that is about to be freed.
		rcu_assign_pointer(sk->filter, nullptr);
		sk_filter_uncharge(sk, fp);
		ret = 0;
	}
	local_bh_enable();
	return ret;
}
EXPORT_SYMBOL(sk_filter_detach);

}
