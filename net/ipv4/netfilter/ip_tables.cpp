// The IPv4 rule tables: checking and installing a rule blob, walking a
// packet through a hook's chain, and the control socket options through
// which user space replaces, reads and monitors the tables.
#include <net/netfilter/ip_tables.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <orvane/abi/capability.h>
#include <orvane/capability.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>
#include <orvane/init.h>
#include <orvane/io_buf.h>
#include <orvane/kernel.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/printk.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/words_copy.h>
#include <asm/page.h>

namespace {

// Sizes that the bounds checks below build on. REC_HDR is taken from the target record but is also
// used for match records, so both headers have to stay the same size.
constexpr unsigned int ENTRY_SIZE = sizeof(struct ip_rule_entry);
constexpr unsigned int REC_HDR = sizeof(struct xt_target_record);
constexpr unsigned int STD_SIZE = sizeof(struct xt_standard_target);
constexpr unsigned int ERR_SIZE = sizeof(struct xt_error_target);
// The bit just above the per-hook bits of comefrom. mark_source_chains sets it while a rule is on
// the path being followed, so it must never collide with a hook's bit.
constexpr u32 IN_PROGRESS = 1u << IP_RULE_NUMHOOKS;

// Offsets are in bytes. The base is either the blob's start, for absolute offsets such as jumps
// and hook entries, or a rule, for stepping by its next_offset.
struct ip_rule_entry *entry_at(void *base, unsigned int off)
{
	return (struct ip_rule_entry *)((char *)base + off);
}
struct xt_target_record *target_of(struct ip_rule_entry *e)
{
	return (struct xt_target_record *)((char *)e + e->target_offset);
}

// A loaded record keeps its extension's pointer in bytes 4 on (the
// name's, which get-entries writes back).
template <typename T>
T *record_ext(const void *rec)
{
	// Byte 4 is not aligned for an 8-byte pointer, hence memcpy instead of a cast. The name field
	// starts at byte 2, so its first two characters survive the overlay and the rest is lost.
	T *p;
	memcpy(&p, (const char *)rec + 4, sizeof(p));
	return p;
}
// Call it once the lookup by name has succeeded: afterwards the record's name is gone and can only
// be had from the extension itself.
void record_set_ext(void *rec, const void *ext) { memcpy((char *)rec + 4, &ext, sizeof(ext)); }

// Calls fn(match record) for each match record of e.
template <typename F>
int for_each_match(struct ip_rule_entry *e, F fn)
{
	for (unsigned int off = ENTRY_SIZE; off < e->target_offset;) {
		auto *m = (struct xt_match_record *)((char *)e + off);
		int err = fn(m);
		if (err)
			return err;
		off += m->match_size;
	}
	return 0;
}

// Relies on info->size and on next_offset values that translate_table has already checked. fn may
// change a rule's contents but not its next_offset, which is read after the call.
template <typename F>
void for_each_rule(struct xt_rule_set *info, F fn)
{
	for (unsigned int off = 0; off < info->size;) {
		struct ip_rule_entry *e = entry_at(info->entries, off);
		fn(e, off);
		off += e->next_offset;
	}
}

// Word by word: rules start 8-byte aligned and the record is whole words.
bool unconditional(const struct ip_rule_ip *ip)
{
	static_assert(sizeof(*ip) % sizeof(u32) == 0, "whole words");
	const u32_any *w = (const u32_any *)ip;
	u32 any = 0;
	for (size_t i = 0; i < sizeof(*ip) / sizeof(u32); i++)
		any |= w[i];
	return !any;
}

void *target_data(struct xt_target_record *t) { return (char *)t + sizeof(*t); }

bool is_standard(const struct xt_target_record *t) { return t->name[0] == '\0'; }
// Meaningful only for a standard target of at least STD_SIZE bytes. Zero or more is the byte
// offset of a rule to jump to; a negative value is XT_RETURN or a final verdict x stored as -x -
// 1.
s32 std_verdict(const struct xt_target_record *t) { return ((const struct xt_standard_target *)t)->verdict; }

// (dev ^ name) & mask is zero in every byte, four at a time.
bool ifname_differs(const char *dev, const char *name, const u8 *mask)
{
	u32 diff = 0;
	for (unsigned int i = 0; i < IP_RULE_IFNAMSIZ; i += 4) {
		u32 d, n, m;
		memcpy(&d, dev + i, 4);
		memcpy(&n, name + i, 4);
		memcpy(&m, mask + i, 4);
		diff |= (d ^ n) & m;
	}
	return diff != 0;
}

// test says the packet fails the criterion, and the result says the rule fails after inversion. A
// mismatch with the flag clear gives true, a mismatch with the flag set gives false, and a hit
// with the flag set gives true.
bool inv(bool test, const struct ip_rule_ip *ip, u8 flag) { return test != !!(ip->invflags & flag); }

bool ip_packet_match(const struct iphdr *iph, const char *indev, const char *outdev, const struct ip_rule_ip *ip,
		     int fragoff)
{
	if (inv((iph->saddr & ip->smsk) != ip->src, ip, IPT_INV_SRCIP) ||
	    inv((iph->daddr & ip->dmsk) != ip->dst, ip, IPT_INV_DSTIP))
		return false;
	if (inv(ifname_differs(indev, ip->iniface, ip->iniface_mask), ip, IPT_INV_VIA_IN))
		return false;
	if (inv(ifname_differs(outdev, ip->outiface, ip->outiface_mask), ip, IPT_INV_VIA_OUT))
		return false;
	// Protocol 0 stands for any protocol, and the inversion flag is then not looked at.
	if (ip->proto && inv(iph->protocol != ip->proto, ip, IPT_INV_PROTO))
		return false;
	// With IPT_F_FRAG set, the rule wants second and later fragments, the ones whose offset is not
	// zero.
	if (inv((ip->flags & IPT_F_FRAG) && !fragoff, ip, IPT_INV_FRAG))
		return false;
	return true;
}

void acl_log(const char *what, const struct iphdr *iph)
{
	// When the rate limit is hit only the log line is lost; the caller's verdict does not depend
	// on it.
	if (!net_ratelimit())
		return;
	// The addresses are in network byte order, so reading them byte by byte prints them correctly
	// on any endianness.
	const u8 *s = (const u8 *)&iph->saddr, *d = (const u8 *)&iph->daddr;
	printk("ACL %s  %u.%u.%u.%u --> %u.%u.%u.%u\n", what, s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3]);
}

} // namespace

// Walks from the hook's entry rule until a final verdict or a hotdrop. There is no separate stack
// for jumps: back is the rule a RETURN goes to, and older return points are chained through the
// comefrom fields of the rules themselves. The hook must be one of the table's valid hooks, since
// the others have no usable entry offset.
extern "C" unsigned int ipt_do_table(struct skbuff *skb, unsigned int hook, const struct net_device *in,
				     const struct net_device *out, struct xt_table *table)
{
	// A full-size zeroed name, because ifname_differs reads the whole field even when the packet
	// has no input or output device.
	static const char nulldevname[IFNAMSIZ] = {};
	const struct iphdr *iph = ip_hdr(skb);
	bool hotdrop = false;
	unsigned int verdict = VERDICT_DROP;
	const char *indev = in ? in->name : nulldevname;
	const char *outdev = out ? out->name : nulldevname;
	// The mask drops the fragment flags, so the value is 0 for a whole packet or a first fragment
	// and non-zero for later ones.
	int fragoff = be16_to_cpu(iph->frag_off) & IP_OFFSET;
	u32 thoff = ip_hdrlen(skb);

	// The set is fetched under the lock, and every pointer derived from it (base, e, back) is used
	// only before the unlock.
	xt_info_rdlock_bh();
	struct xt_rule_set *priv = table->private_;
	void *base = priv->entries;
	struct ip_rule_entry *e = entry_at(base, priv->hook_entry[hook]);
	struct ip_rule_entry *back = entry_at(base, priv->underflow[hook]);

	struct xt_match_args mpar = {in, out, nullptr, nullptr, fragoff, thoff, hook, NFPROTO_IPV4, &hotdrop};
	do {
		// The cheap header test runs first, and the match extensions only if it passes. The lambda
		// returns 1 on a miss to stop early, so a total of 0 means that every match agreed, or
		// that there were none.
		bool matched = ip_packet_match(iph, indev, outdev, &e->ip, fragoff) &&
			       for_each_match(e, [&](struct xt_match_record *m) {
				       mpar.match = record_ext<struct xt_match>(m);
				       mpar.matchinfo = m->data;
				       return mpar.match->match(skb, &mpar) ? 0 : 1;
			       }) == 0;
		if (!matched) {
			e = entry_at(e, e->next_offset);
			// In a do-while loop, continue goes to the condition. A match that sets hotdrop and
			// returns false therefore ends the walk here, before the next rule is read.
			continue;
		}
		// Counted once the rule matches, before its target runs and whatever the verdict. The byte
		// count is the IP total length, header included.
		e->pcnt += 1;
		e->bcnt += be16_to_cpu(iph->tot_len);

		struct xt_target_record *t = target_of(e);
		const struct xt_target *tg = record_ext<struct xt_target>(t);
		// A null target function marks the standard target, whose verdict is stored in the record
		// instead of being computed.
		if (!tg->target) {
			s32 v = std_verdict(t);
			if (v == -1) {
				if (e->acl_log)
					acl_log("DENIED", iph);
				verdict = VERDICT_DROP;
				break;
			}
			if (e->acl_log)
				acl_log("PERMIT", iph);
			if (v < 0) {
				if (v != XT_RETURN) {
					// Undoes the -x - 1 encoding: a stored -VERDICT_ACCEPT - 1 comes out as
					// VERDICT_ACCEPT.
					verdict = (unsigned int)(-v) - 1;
					break;
				}
				// Pop: continue at the saved rule, then restore the older return point it kept in
				// comefrom. In a hook's own chain nothing has been pushed, so RETURN lands on the
				// underflow rule, the chain's policy.
				e = back;
				back = entry_at(base, back->comefrom);
				continue;
			}
			struct ip_rule_entry *next = entry_at(e, e->next_offset);
			// Push, unless the jump just goes to the following rule or is a goto. Say the rule at
			// 0 ends at 200 and jumps to 600: rule 200 stores the current back offset and becomes
			// back, so a RETURN in the chain at 600 resumes at 200. One slot per rule is enough
			// because mark_source_chains has refused loops. This overwrites the hook mask that
			// comefrom held during loading.
			if (entry_at(base, (unsigned int)v) != next && !(e->ip.flags & IPT_F_GOTO)) {
				next->comefrom = (u32)((char *)back - (char *)base);
				back = next;
			}
			e = entry_at(base, (unsigned int)v);
			continue;
		}

		struct xt_target_args tpar = {in, out, tg, target_data(t), hook, NFPROTO_IPV4};
		verdict = tg->target(skb, &tpar);
		// The target may have changed or reallocated the packet's header, so the old pointer must
		// not be used for the next rule.
		iph = ip_hdr(skb);
		if (verdict != XT_CONTINUE)
			break;
		e = entry_at(e, e->next_offset);
	} while (!hotdrop);
	xt_info_rdunlock_bh();
	// A hotdrop wins over whatever verdict was reached last.
	return hotdrop ? VERDICT_DROP : verdict;
}

// ---- checking and loading a blob ----

namespace {

// The record must already hold its extension pointer, not a name. The module reference goes last,
// since destroy is code inside that module.
void cleanup_match(struct xt_match_record *m, struct net_namespace *net)
{
	struct xt_match *mt = record_ext<struct xt_match>(m);
	if (mt->destroy) {
		struct xt_match_destroy_args par = {net, mt, m->data, NFPROTO_IPV4};
		mt->destroy(&par);
	}
	module_put(mt->me);
}

// Only for rules that find_check_entry accepted in full, because it reads the pointer of every
// record. A half-loaded rule is unwound by find_check_entry itself.
void cleanup_entry(struct ip_rule_entry *e, struct net_namespace *net)
{
	for_each_match(e, [&](struct xt_match_record *m) {
		cleanup_match(m, net);
		return 0;
	});
	struct xt_target_record *t = target_of(e);
	struct xt_target *tg = record_ext<struct xt_target>(t);
	if (tg->destroy) {
		struct xt_target_destroy_args par = {tg, target_data(t), NFPROTO_IPV4};
		tg->destroy(&par);
	}
	module_put(tg->me);
}

// The extension or an error: a miss loads "ipt_<name>" and looks again.
template <typename T, T *(*find)(u8, const char *, u8)>
T *find_loading(const char *name, u8 revision)
{
	char buf[XT_EXTENSION_MAXNAMELEN];
	// The name comes from the blob and may lack a terminator, so a bounded copy is terminated
	// before it is used as a string. A successful result carries a module reference that the
	// caller has to drop if it doesn't keep the extension.
	memcpy(buf, name, sizeof(buf));
	buf[sizeof(buf) - 1] = '\0';
	T *x = find(NFPROTO_IPV4, buf, revision);
	if (!x) {
		request_module("ipt_%s", buf);
		x = find(NFPROTO_IPV4, buf, revision);
	}
	if (!x)
		return (T *)ERR_PTR(-ENOENT);
	return x;
}

// The record-size checks of one rule (before any of its records is read).
int check_entry(const struct ip_rule_entry *e)
{
	if ((e->ip.flags & ~IPT_F_MASK) || (e->ip.invflags & ~IPT_INV_MASK))
		return -EINVAL;
	// The header must fit before target_size can be read; the next test then uses that size to
	// check the whole record. Both sums are made in 32 bits, so they don't wrap at the width of
	// the fields.
	if ((u32)e->target_offset + REC_HDR > e->next_offset)
		return -EINVAL;
	auto *t = (const struct xt_target_record *)((const char *)e + e->target_offset);
	if ((u32)e->target_offset + t->target_size > e->next_offset)
		return -EINVAL;
	return 0;
}

// Turns the names in a rule into extension pointers and lets each extension check its data. It
// passes comefrom on as the mask of hooks reaching the rule, so mark_source_chains must have run
// before. On failure it releases what it took for this rule, and the caller only cleans up earlier
// rules.
int find_check_entry(struct ip_rule_entry *e, struct net_namespace *net, const char *name)
{
	int err = check_entry(e);
	if (err)
		return err;
	// Sizes of every match record first, so cleanup walks only whole ones.
	for (unsigned int off = ENTRY_SIZE; off < e->target_offset;) {
		auto *m = (struct xt_match_record *)((char *)e + off);
		if (off + REC_HDR > e->target_offset || m->match_size < REC_HDR ||
		    off + m->match_size > e->target_offset)
			return -EINVAL;
		off += m->match_size;
	}
	unsigned int done = 0;
	struct xt_match_check_args mpar = {net, name, e, nullptr, nullptr, e->comefrom, NFPROTO_IPV4};
	err = for_each_match(e, [&](struct xt_match_record *m) {
		struct xt_match *mt = find_loading<struct xt_match, xt_find_match>(m->name, m->revision);
		if (IS_ERR(mt))
			return (int)PTR_ERR(mt);
		mpar.match = mt;
		mpar.matchinfo = m->data;
		int r = xt_check_match(&mpar, m->match_size - REC_HDR, e->ip.proto, e->ip.invflags & IPT_INV_PROTO);
		if (r) {
			// This record isn't counted in done yet, so the unwinding below would miss its
			// reference.
			module_put(mt->me);
			return r;
		}
		// Pointer and count change together: the first done records hold pointers, the later ones
		// still hold names.
		record_set_ext(m, mt);
		done++;
		return 0;
	});
	if (!err) {
		struct xt_target_record *t = target_of(e);
		struct xt_target *tg = find_loading<struct xt_target, xt_find_target>(t->name, t->revision);
		if (IS_ERR(tg)) {
			err = (int)PTR_ERR(tg);
		} else {
			struct xt_target_check_args tpar = {name, e, tg, target_data(t), e->comefrom, NFPROTO_IPV4};
			err = xt_check_target(&tpar, t->target_size - REC_HDR, e->ip.proto,
					      e->ip.invflags & IPT_INV_PROTO);
			if (err)
				module_put(tg->me);
			else
				record_set_ext(t, tg);
		}
	}
	// Undoes the matches loaded so far. If the third of three matches fails, done is 2: the first
	// two are cleaned up and the walk stops at the third, whose bytes are still a name. If the
	// target fails, all matches are undone.
	if (err) {
		unsigned int n = 0;
		for_each_match(e, [&](struct xt_match_record *m) {
			if (n++ >= done)
				return 1;
			cleanup_match(m, net);
			return 0;
		});
	}
	return err;
}

// Binary search, valid because translate_table records the offsets in rising order. With starts 0,
// 200, 400, offset 200 is found at once, while 300 narrows to an empty range and gives false.
bool is_rule_start(const u32 *starts, unsigned int n, u32 off)
{
	unsigned int lo = 0, hi = n;
	while (lo < hi) {
		unsigned int mid = (lo + hi) / 2;
		if (starts[mid] == off)
			return true;
		if (starts[mid] < off)
			lo = mid + 1;
		else
			hi = mid;
	}
	return false;
}

// Follows every path from each hook's entry; a rule met again on the path
// it is on is a loop. Leaves in each rule's comefrom the hooks that reach it.
int mark_source_chains(struct xt_rule_set *info, u32 valid_hooks, const u32 *starts)
{
	void *base = info->entries;
	for (unsigned int hook = 0; hook < IP_RULE_NUMHOOKS; hook++) {
		if (!(valid_hooks & (1u << hook)))
			continue;
		u32 pos = info->hook_entry[hook];
		struct ip_rule_entry *e = entry_at(base, pos);
		// The entry rule points to itself, which is how backtracking recognises the start of the
		// path.
		e->pcnt = pos;
		for (;;) {
			struct xt_target_record *t = target_of(e);
			// Already explored for this hook, so it is treated as a dead end and not followed
			// again. Without this, chains shared by many jumps would be walked once per jump.
			bool visited = e->comefrom & (1u << hook);
			if (e->comefrom & IN_PROGRESS) {
				printk("iptables: loop hook %u pos %u %08X.\n", hook, pos, e->comefrom);
				return -ELOOP;
			}
			e->comefrom |= (1u << hook) | IN_PROGRESS;
			bool std = is_standard(t) && t->target_size >= STD_SIZE;
			// Nothing can follow such a rule: it has no matches and no IP conditions, and its
			// verdict is final or a return. All other rules may fall through.
			if ((e->target_offset == ENTRY_SIZE && std && std_verdict(t) < 0 && unconditional(&e->ip)) ||
			    visited) {
				if (std && std_verdict(t) < -VERDICT_STOP - 1)
					return -ELOOP;
				u32 oldpos;
				// Steps back while the rule was reached by falling through, since its predecessor
				// then has nothing left to explore. It stops at a rule that jumped: coming back
				// from 600 to a rule at 0 of length 200, 600 differs from 0 + 200, so the walk
				// goes on at 200, the rule after the jump.
				do {
					e->comefrom ^= IN_PROGRESS;
					oldpos = pos;
					pos = (u32)e->pcnt;
					e->pcnt = 0;
					if (pos == oldpos)
						goto next_hook;
					e = entry_at(base, pos);
				} while (oldpos == pos + e->next_offset);
				u32 size = e->next_offset;
				if (pos + size >= info->size)
					return -EINVAL; // the walk would leave the blob
				e = entry_at(base, pos + size);
				e->pcnt = pos;
				pos += size;
			} else {
				u32 newpos;
				// A jump target must be the start of a known rule; an offset into the middle of
				// one would have arbitrary rule bytes read as a header.
				if (std && std_verdict(t) >= 0) {
					newpos = (u32)std_verdict(t);
					if (newpos > info->size - ENTRY_SIZE)
						return -ELOOP;
					if (!is_rule_start(starts, info->number, newpos))
						return -EINVAL;
				} else {
					// A conditional rule or another target can let the packet go on, so the next
					// rule must exist. This means that a chain can't end at the blob's end without
					// a terminating rule.
					newpos = pos + e->next_offset;
					if (newpos >= info->size)
						return -EINVAL;
				}
				e = entry_at(base, newpos);
				e->pcnt = pos;
				pos = newpos;
			}
		}
	next_hook:;
	}
	return 0;
}

// A RETURN from a hook's own chain ends up at this rule, so a further RETURN or a jump is not
// accepted as its verdict.
int check_underflow(struct ip_rule_entry *e)
{
	struct xt_target_record *t = target_of(e);
	if (unconditional(&e->ip) && is_standard(t) && t->target_size >= STD_SIZE) {
		s32 v = std_verdict(t);
		if (v == -VERDICT_DROP - 1 || v == -VERDICT_ACCEPT - 1)
			return 0;
	}
	printk(KERN_ERR "ip_tables: Underflows must be unconditional and use the STANDARD target with ACCEPT/DROP\n");
	return -EINVAL;
}

// The common form of a request for translate_table, filled from a built-in table or from user
// space. It borrows its pointers, and its counts and offsets are claims until translate_table has
// compared them with the blob.
struct blob_desc {
	const char *name;
	u32 valid_hooks;
	u32 number;
	u32 size;
	const u32 *hook_entry;
	const u32 *underflow;
};

// Checks the blob in place and makes it ready to run, in an order that matters: layout first, then
// the chains, then the extensions, each step relying on the one before. On failure it has dropped
// all extension references it took, but info itself still belongs to the caller.
int translate_table(struct net_namespace *net, struct xt_rule_set *info, const struct blob_desc &d)
{
	void *base = info->entries;
	info->size = d.size;
	info->number = d.number;
	// 0xFFFFFFFF means not found yet. For hooks the table doesn't have, it stays that way.
	for (unsigned int h = 0; h < IP_RULE_NUMHOOKS; h++)
		info->hook_entry[h] = info->underflow[h] = 0xFFFFFFFF;

	// Where the rules start, for the jump checks (at most one per 168 bytes).
	u32 max_rules = d.size / (ENTRY_SIZE + REC_HDR) + 1;
	if (d.number > max_rules)
		return -EINVAL;
	// Small sets (every namespace's initial tables) fit the slab.
	size_t starts_size = sizeof(u32) * (d.number ? d.number : 1);
	bool small = starts_size <= PAGE_SIZE;
	u32 *starts = (u32 *)(small ? kmalloc(starts_size, GFP_KERNEL) : vmalloc(starts_size));
	if (!starts)
		return -ENOMEM;
	int err = 0;
	unsigned int n = 0;
	u32 off = 0;
	while (off < d.size) {
		struct ip_rule_entry *e = entry_at(base, off);
		// The order of the tests matters: the header must lie inside the blob before next_offset
		// is read. The minimum length guarantees progress, and the test of n keeps starts from
		// being overrun.
		if ((off & 7) || off + ENTRY_SIZE >= d.size || e->next_offset < ENTRY_SIZE + REC_HDR ||
		    off + e->next_offset > d.size || n >= d.number) {
			err = -EINVAL;
			goto out;
		}
		// The target must lie inside the rule before anything reads it.
		if ((err = check_entry(e)) != 0)
			goto out;
		for (unsigned int h = 0; h < IP_RULE_NUMHOOKS; h++) {
			if (!(d.valid_hooks & (1u << h)))
				continue;
			// Offsets are only taken over when they equal the start of a rule, so one that points
			// into a rule stays 0xFFFFFFFF and is refused after the loop.
			if (off == d.hook_entry[h])
				info->hook_entry[h] = off;
			if (off == d.underflow[h]) {
				if ((err = check_underflow(e)) != 0)
					goto out;
				info->underflow[h] = off;
			}
		}
		// Values supplied in the blob are discarded. mark_source_chains would take stale comefrom
		// bits for visited rules or loops.
		e->pcnt = e->bcnt = 0;
		e->acl_pcnt_snap = e->acl_bcnt_snap = 0;
		e->comefrom = 0;
		starts[n++] = off;
		off += e->next_offset;
	}
	// The loop already stops at too many rules; this catches too few.
	if (n != d.number) {
		err = -EINVAL;
		goto out;
	}
	for (unsigned int h = 0; h < IP_RULE_NUMHOOKS; h++) {
		if (!(d.valid_hooks & (1u << h)))
			continue;
		if (info->hook_entry[h] == 0xFFFFFFFF || info->underflow[h] == 0xFFFFFFFF) {
			err = -EINVAL;
			goto out;
		}
	}
	if ((err = mark_source_chains(info, d.valid_hooks, starts)) != 0)
		goto out;
	// If rule 3 fails, rules 0 to 2 are cleaned up here, while rule 3 has already undone its own
	// part.
	for (unsigned int i = 0; i < n; i++) {
		err = find_check_entry(entry_at(base, starts[i]), net, d.name);
		if (err) {
			for (unsigned int j = 0; j < i; j++)
				cleanup_entry(entry_at(base, starts[j]), net);
			goto out;
		}
	}
out:
	// The pointer has to go back to the allocator it came from, hence the remembered choice.
	if (small)
		kfree(starts);
	else
		vfree(starts);
	return err;
}

// For sets that translate_table accepted. It releases the extensions but not the memory, so it has
// to run before xt_free_table_info.
void cleanup_all(struct xt_rule_set *info, struct net_namespace *net)
{
	for_each_rule(info, [&](struct ip_rule_entry *e, u32) { cleanup_entry(e, net); });
}

// Counters in blob order.
void get_counters(struct xt_rule_set *info, struct ip_rule_counters *c)
{
	unsigned int i = 0;
	for_each_rule(info, [&](struct ip_rule_entry *e, u32) {
		c[i].pcnt = e->pcnt;
		c[i].bcnt = e->bcnt;
		memset(c[i].reserved, 0, sizeof(c[i].reserved));
		i++;
	});
}

struct xt_rule_set bootstrap_set(void) { return xt_rule_set{}; }

} // namespace

// Works on a copy of repl's rules, so repl remains the caller's. Errors come back as an error
// pointer, never as null.
extern "C" struct xt_table *ipt_register_table(struct net_namespace *net, const struct xt_table *table,
					       const struct ip_rule_replace *repl)
{
	struct xt_rule_set *info = xt_alloc_table_info(repl->size);
	if (!info)
		return (struct xt_table *)ERR_PTR(-ENOMEM);
	memcpy(info->entries, repl->entries, repl->size);
	blob_desc d = {repl->name, repl->valid_hooks, repl->num_entries, repl->size, repl->hook_entry, repl->underflow};
	int err = translate_table(net, info, d);
	if (err) {
		xt_free_table_info(info);
		return (struct xt_table *)ERR_PTR(err);
	}
	struct xt_rule_set bootstrap = bootstrap_set();
	struct xt_table *t = xt_register_table(net, table, &bootstrap, info);
	if (IS_ERR(t)) {
		// At this point the rules hold module references, so freeing the memory alone would leak
		// them.
		cleanup_all(info, net);
		xt_free_table_info(info);
	}
	return t;
}
EXPORT_SYMBOL(ipt_register_table);

extern "C" void ipt_unregister_table(struct net_namespace *net, struct xt_table *table)
{
	// Read first, as the table may be gone once it is unregistered.
	struct module *owner = table->me;
	auto *info = (struct xt_rule_set *)xt_unregister_table(table);
	cleanup_all(info, net);
	// Drops the extra reference that do_replace_swap left for a table holding more rules than it
	// started with.
	if (info->number > info->initial_entries)
		module_put(owner);
	xt_free_table_info(info);
}
EXPORT_SYMBOL(ipt_unregister_table);

// Builds one unconditional ACCEPT rule per valid hook and a closing error rule. With three hooks
// that is four rules, the hooks starting at 0, STD_RULE and 2 * STD_RULE. The caller gets
// ownership of the result, or null if memory is short.
extern "C" struct ip_rule_replace *ipt_alloc_initial_table(const struct xt_table *info)
{
	unsigned int nhooks = __builtin_popcount(info->valid_hooks & ((1u << IP_RULE_NUMHOOKS) - 1));
	constexpr unsigned int STD_RULE = ENTRY_SIZE + STD_SIZE, ERR_RULE = ENTRY_SIZE + ERR_SIZE;
	unsigned int size = STD_RULE * nhooks + ERR_RULE;
	// The zeroing does part of the work: it makes each rule's IP part unconditional and leaves the
	// target names empty, which is_standard takes as the standard target.
	auto *repl = (struct ip_rule_replace *)kzalloc(sizeof(struct ip_rule_replace) + size, GFP_KERNEL);
	if (!repl)
		return nullptr;
	strlcpy(repl->name, info->name, sizeof(repl->name));
	repl->valid_hooks = info->valid_hooks;
	repl->num_entries = nhooks + 1;
	repl->size = size;
	unsigned int off = 0;
	for (unsigned int h = 0; h < IP_RULE_NUMHOOKS; h++) {
		if (!(info->valid_hooks & (1u << h)))
			continue;
		// Each chain is a single rule, so its entry is also its underflow.
		repl->hook_entry[h] = repl->underflow[h] = off;
		struct ip_rule_entry *e = entry_at(repl->entries, off);
		e->target_offset = ENTRY_SIZE;
		e->next_offset = STD_RULE;
		auto *t = (struct xt_standard_target *)e->elems;
		t->target.target_size = STD_SIZE;
		t->verdict = -VERDICT_ACCEPT - 1;
		off += STD_RULE;
	}
	struct ip_rule_entry *e = entry_at(repl->entries, off);
	e->target_offset = ENTRY_SIZE;
	e->next_offset = ERR_RULE;
	auto *t = (struct xt_error_target *)e->elems;
	t->target.target_size = ERR_SIZE;
	strlcpy(t->target.name, XT_ERROR_TARGET, sizeof(t->target.name));
	strlcpy(t->errorname, XT_ERROR_TARGET, sizeof(t->errorname));
	return repl;
}
EXPORT_SYMBOL(ipt_alloc_initial_table);

// ---- the control socket options ----

namespace {

// On success the table is locked and its module referenced; release_table undoes both. With load
// false, a table that isn't there is an error instead of a reason to load a module.
struct xt_table *find_table(struct net_namespace *net, const char *name, bool load)
{
	struct xt_table *t = xt_find_table_lock(net, NFPROTO_IPV4, name);
	if (!t && load) {
		request_module("iptable_%s", name);
		t = xt_find_table_lock(net, NFPROTO_IPV4, name);
	}
	return t ? t : (struct xt_table *)ERR_PTR(-ENOENT);
}

void release_table(struct xt_table *t)
{
	// The owner is read while the lock is held. The reference is dropped last, because without it
	// the module could go and take the table along.
	struct module *me = t->me;
	xt_table_unlock(t);
	module_put(me);
}

void *vzalloc_bytes(size_t n)
{
	void *p = vmalloc(n ? n : 1);
	if (p)
		memset(p, 0, n);
	return p;
}

// Installs newinfo and hands back the old set's counters. With a result of 0 or -EFAULT the table
// owns newinfo; with any other error it is still the caller's.
int do_replace_swap(struct net_namespace *net, const char *name, u32 valid_hooks, struct xt_rule_set *newinfo,
		    u32 num_counters, io_buf counters_user)
{
	// Allocated before the swap, so that running out of memory can't happen when the new rules are
	// already active.
	auto *counters = (struct ip_rule_counters *)vzalloc_bytes((size_t)num_counters * sizeof(struct ip_rule_counters));
	if (!counters)
		return -ENOMEM;
	int ret = 0;
	struct xt_table *t = find_table(net, name, true);
	if (IS_ERR(t)) {
		vfree(counters);
		return (int)PTR_ERR(t);
	}
	if (valid_hooks != t->valid_hooks) {
		release_table(t);
		vfree(counters);
		return -EINVAL;
	}
	struct xt_rule_set *oldinfo = xt_replace_table(t, num_counters, newinfo, &ret);
	if (!oldinfo) {
		release_table(t);
		vfree(counters);
		return ret;
	}
	// The table's module holds one extra reference while the table holds
	// more rules than it started with.
	bool old_above = oldinfo->number > oldinfo->initial_entries;
	bool new_above = newinfo->number > oldinfo->initial_entries;
	// Settles the reference taken by find_table. Neither set above the initial count, or both:
	// drop that one. Only the new one above: keep it as the extra reference. Only the old one
	// above: drop both it and the extra one. That's why the end of the function unlocks without
	// release_table.
	if (old_above || !new_above)
		module_put(t->me);
	if (old_above && !new_above)
		module_put(t->me);
	local_bh_disable();
	// Read after the swap, so the totals include what the old rules counted up to then.
	get_counters(oldinfo, counters);
	local_bh_enable();
	cleanup_all(oldinfo, net);
	xt_free_table_info(oldinfo);
	// Too late to go back: the old set is freed, so the new rules stay in force even though the
	// caller sees -EFAULT.
	if (copy_to_iobuf(counters_user, counters, (unsigned long)num_counters * sizeof(struct ip_rule_counters)))
		ret = -EFAULT;
	vfree(counters);
	xt_table_unlock(t);
	return ret;
}

int do_replace(struct net_namespace *net, const_io_buf user, unsigned int len)
{
	(void)len;
	struct ip_rule_replace tmp;
	if (copy_from_iobuf(&tmp, user, sizeof(tmp)))
		return -EFAULT;
	// Keeps the counter array's size in bytes below INT_MAX, so the later multiplications can't
	// overflow.
	if (tmp.num_counters >= INT_MAX / sizeof(struct ip_rule_counters))
		return -ENOMEM;
	tmp.name[sizeof(tmp.name) - 1] = '\0';
	struct xt_rule_set *newinfo = xt_alloc_table_info(tmp.size);
	if (!newinfo)
		return -ENOMEM;
	// The rules follow directly after the fixed header in the request.
	if (copy_from_iobuf(newinfo->entries, user + sizeof(tmp), tmp.size)) {
		xt_free_table_info(newinfo);
		return -EFAULT;
	}
	blob_desc d = {tmp.name, tmp.valid_hooks, tmp.num_entries, tmp.size, tmp.hook_entry, tmp.underflow};
	int ret = translate_table(net, newinfo, d);
	if (ret) {
		xt_free_table_info(newinfo);
		return ret;
	}
	// The counters go back to the space the request came from.
	io_buf out = user.is_kernel() ? io_buf::kernel((void *)(uintptr_t)tmp.counters)
				      : io_buf::user((void __user *)(uintptr_t)tmp.counters);
	ret = do_replace_swap(net, tmp.name, tmp.valid_hooks, newinfo, tmp.num_counters, out);
	// After -EFAULT the set is already live in the table, and freeing it here would pull the rules
	// out from under the packet path.
	if (ret && ret != -EFAULT) {
		cleanup_all(newinfo, net);
		xt_free_table_info(newinfo);
	}
	return ret;
}

int do_add_counters(struct net_namespace *net, const_io_buf user, unsigned int len)
{
	struct ip_rule_counters_info hdr;
	if (len < sizeof(hdr))
		return -EINVAL;
	if (copy_from_iobuf(&hdr, user, sizeof(hdr)))
		return -EFAULT;
	// Computed in 64 bits, so that a huge count can't wrap around to the given length.
	if ((u64)len != sizeof(hdr) + (u64)hdr.num_counters * sizeof(struct ip_rule_counters))
		return -EINVAL;
	hdr.name[sizeof(hdr.name) - 1] = '\0';
	size_t bytes = (size_t)hdr.num_counters * sizeof(struct ip_rule_counters);
	auto *c = (struct ip_rule_counters *)vmalloc(bytes ? bytes : 1);
	if (!c)
		return -ENOMEM;
	if (copy_from_iobuf(c, user + sizeof(hdr), bytes)) {
		vfree(c);
		return -EFAULT;
	}
	struct xt_table *t = find_table(net, hdr.name, false);
	if (IS_ERR(t)) {
		vfree(c);
		return (int)PTR_ERR(t);
	}
	int ret = 0;
	local_bh_disable();
	struct xt_rule_set *priv = t->private_;
	// The counters are matched to rules by position alone, so a different number of rules means
	// that the caller's view is out of date.
	if (priv->number != hdr.num_counters) {
		ret = -EINVAL;
	} else {
		// The plain spin_lock relies on bottom halves being off already, so no softirq on this CPU
		// can interrupt the holder.
		spin_lock(&xt_info_locks.lock);
		unsigned int i = 0;
		for_each_rule(priv, [&](struct ip_rule_entry *e, u32) {
			e->pcnt += c[i].pcnt;
			e->bcnt += c[i].bcnt;
			i++;
		});
		spin_unlock(&xt_info_locks.lock);
	}
	local_bh_enable();
	release_table(t);
	vfree(c);
	return ret;
}

// The same buffer serves both ways: the caller puts the table's name at its start and the full
// answer overwrites it. The size reported here is what get_entries expects to be given back.
int get_info(struct net_namespace *net, io_buf user, const int *len)
{
	if (*len != (int)sizeof(struct ip_rule_getinfo))
		return -EINVAL;
	char name[XT_TABLE_MAXNAMELEN];
	if (copy_from_iobuf(name, user, sizeof(name)))
		return -EFAULT;
	name[sizeof(name) - 1] = '\0';
	struct xt_table *t = find_table(net, name, true);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	// Zeroed because strlcpy doesn't fill the rest of the name field, which would otherwise carry
	// old stack bytes.
	struct ip_rule_getinfo info{};
	struct xt_rule_set *priv = t->private_;
	info.valid_hooks = t->valid_hooks;
	memcpy(info.hook_entry, priv->hook_entry, sizeof(info.hook_entry));
	memcpy(info.underflow, priv->underflow, sizeof(info.underflow));
	info.num_entries = priv->number;
	info.size = priv->size;
	strlcpy(info.name, name, sizeof(info.name));
	int ret = copy_to_iobuf(user, &info, sizeof(info)) ? -EFAULT : 0;
	release_table(t);
	return ret;
}

// Copies the blob as a whole, then goes over the user's copy rule by rule to put in the counter
// snapshot and the extension names. Rule offsets are the same in both copies.
int copy_entries_to_user(struct xt_rule_set *priv, io_buf user)
{
	auto *counters =
		(struct ip_rule_counters *)vzalloc_bytes((size_t)priv->number * sizeof(struct ip_rule_counters));
	if (!counters)
		return -ENOMEM;
	local_bh_disable();
	get_counters(priv, counters);
	local_bh_enable();
	int ret = 0;
	if (copy_to_iobuf(user, priv->entries, priv->size)) {
		vfree(counters);
		return -EFAULT;
	}
	unsigned int i = 0;
	// The kernel's extension pointers overlay the names: write the whole
	// name field back so none of the pointer reaches user space.
	auto put_name = [&](io_buf at, const char *name) {
		char field[XT_EXTENSION_MAXNAMELEN] = {};
		strlcpy(field, name, sizeof(field));
		return copy_to_iobuf(at + 2, field, sizeof(field)) ? -EFAULT : 0;
	};
	for (u32 off = 0; off < priv->size && !ret;) {
		struct ip_rule_entry *e = entry_at(priv->entries, off);
		io_buf ue = user + off;
		// One write covers pcnt, bcnt and the reserved bytes after them, so the rule's layout from
		// pcnt on has to agree with ip_rule_counters.
		if (copy_to_iobuf(ue + __builtin_offsetof(struct ip_rule_entry, pcnt), &counters[i],
				  sizeof(struct ip_rule_counters))) {
			ret = -EFAULT;
			break;
		}
		ret = for_each_match(e, [&](struct xt_match_record *m) {
			return put_name(ue + (u32)((char *)m - (char *)e), record_ext<struct xt_match>(m)->name);
		});
		if (!ret)
			ret = put_name(ue + e->target_offset, record_ext<struct xt_target>(target_of(e))->name);
		off += e->next_offset;
		i++;
	}
	vfree(counters);
	return ret;
}

int get_entries(struct net_namespace *net, io_buf user, const int *len)
{
	struct ip_rule_get_entries get;
	if (*len < (int)sizeof(get))
		return -EINVAL;
	if (copy_from_iobuf(&get, user, sizeof(get)))
		return -EFAULT;
	if ((u64)*len != sizeof(get) + (u64)get.size)
		return -EINVAL;
	get.name[sizeof(get.name) - 1] = '\0';
	struct xt_table *t = find_table(net, get.name, false);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	struct xt_rule_set *priv = t->private_;
	// The table may have been replaced since the caller asked for its size; -EAGAIN tells it to
	// ask again. Equal sizes also mean that the rules fit the buffer exactly.
	int ret = get.size == priv->size ? copy_entries_to_user(priv, user + sizeof(get)) : -EAGAIN;
	release_table(t);
	return ret;
}

int get_revision(io_buf user, const int *len, bool target)
{
	struct xt_get_revision rev;
	if (*len != (int)sizeof(rev))
		return -EINVAL;
	if (copy_from_iobuf(&rev, user, sizeof(rev)))
		return -EFAULT;
	rev.name[sizeof(rev.name) - 1] = '\0';
	int ret;
	// The answer travels in ret. The second call's own result is ignored, since ret then holds the
	// final outcome.
	if (!xt_find_revision(NFPROTO_IPV4, rev.name, rev.revision, target, &ret)) {
		request_module("ipt_%s", rev.name);
		xt_find_revision(NFPROTO_IPV4, rev.name, rev.revision, target, &ret);
	}
	return ret;
}

// The region of hook's chain: its entry up to the next valid hook's.
void delta_region(const struct xt_table *t, const struct xt_rule_set *priv, u32 hook, u32 *begin, u32 *end)
{
	*begin = priv->hook_entry[hook];
	*end = priv->size;
	// Only the next valid hook counts, hence the break. With hooks 1 and 3 valid, hook 1's region
	// ends where hook 3 starts, and hook 3's runs to the end of the blob.
	for (u32 h = hook + 1; h < IP_RULE_NUMHOOKS; h++) {
		if (!(t->valid_hooks & (1u << h)))
			continue;
		if (priv->hook_entry[h] != 0)
			*end = priv->hook_entry[h];
		break;
	}
}

// Reports how far the ACL rules' counters have moved since they were last reported, for a window
// of max_records rules beginning at the start-th rule of the hook's region.
int get_deltas(struct net_namespace *net, io_buf user, const int *len)
{
	struct ip_rule_delta_request req;
	if (*len < (int)sizeof(req))
		return -EINVAL;
	if (copy_from_iobuf(&req, user, sizeof(req)))
		return -EFAULT;
	if ((u64)*len != sizeof(req) + (u64)req.max_records * sizeof(struct ip_rule_delta_record) ||
	    (req.hook != NF_INET_LOCAL_IN && req.hook != NF_INET_LOCAL_OUT))
		return -EINVAL;
	req.name[sizeof(req.name) - 1] = '\0';
	size_t bytes = (size_t)req.max_records * sizeof(struct ip_rule_delta_record);
	// A request for 0 records allocates nothing and just gets its header back.
	auto *buf = req.max_records ? (struct ip_rule_delta_record *)vzalloc_bytes(bytes) : nullptr;
	int ret = 0;
	if (!buf)
		goto out_hdr;
	{
		struct xt_table *t = find_table(net, req.name, false);
		if (IS_ERR(t)) {
			ret = -ENOENT;
			goto out_buf;
		}
		local_bh_disable();
		struct xt_rule_set *priv = t->private_;
		if (req.start > priv->number || !(t->valid_hooks & (1u << req.hook))) {
			ret = -EINVAL;
		} else {
			u32 begin, end;
			delta_region(t, priv, req.hook, &begin, &end);
			bool early = false;
			u32 idx = 0;
			for (u32 off = begin; off < end; idx++) {
				struct ip_rule_entry *e = entry_at(priv->entries, off);
				off += e->next_offset;
				if (idx < req.start)
					continue;
				// With start 10 and max_records 5, rules 10 to 14 are examined and the existence
				// of rule 15 sets early.
				if (idx - req.start >= req.max_records) {
					early = true;
					break;
				}
				// An unchanged packet count means nothing to report. The slot in buf stays zeroed,
				// and the copy loop below recognises it by that.
				if (e->acl_hook != req.hook || e->pcnt == e->acl_pcnt_snap)
					continue;
				struct ip_rule_delta_record *r = &buf[idx - req.start];
				r->acl_id = e->acl_id;
				r->acl_tag = e->acl_tag;
				// With a count of 120 and a snapshot of 100, 20 is reported and the snapshot moves
				// to 120, so the next request starts from there.
				r->pcnt = e->pcnt - e->acl_pcnt_snap;
				r->bcnt = e->bcnt - e->acl_bcnt_snap;
				e->acl_pcnt_snap = e->pcnt;
				e->acl_bcnt_snap = e->bcnt;
			}
			s32 copied = 0;
			for (u32 i = 0; i < req.max_records; i++) {
				if (!buf[i].pcnt)
					continue;
				// Packs the records: if only slots 0 and 3 are filled, they arrive as the user's
				// records 0 and 1.
				if (copy_to_iobuf(user + sizeof(req) + (size_t)copied * sizeof(buf[i]), &buf[i],
						  sizeof(buf[i]))) {
					ret = -EFAULT;
					break;
				}
				copied++;
			}
			// A count says that more rules follow the window; -1 says that the region's end was
			// reached.
			req.count = early ? copied : -1;
		}
		local_bh_enable();
		release_table(t);
	}
out_buf:
	vfree(buf);
out_hdr:
	if (copy_to_iobuf(user, &req, sizeof(req)))
		ret = -EFAULT;
	return ret;
}

int do_ipt_set_ctl(struct sock *sk, int cmd, const_io_buf user, unsigned int len)
{
	// Checked ahead of every command, so the handlers below don't test for privileges themselves.
	// The namespace worked on is that of the socket.
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	switch (cmd) {
	case IPT_SO_SET_REPLACE:
		return do_replace(sock_net(sk), user, len);
	case IPT_SO_SET_ADD_COUNTERS:
		return do_add_counters(sock_net(sk), user, len);
	default:
		return -EINVAL;
	}
}

// Reading needs the same capability as changing. The handlers only read *len and leave the
// reported length as it was.
int do_ipt_get_ctl(struct sock *sk, int cmd, io_buf user, int *len)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	switch (cmd) {
	case IPT_SO_GET_INFO:
		return get_info(sock_net(sk), user, len);
	case IPT_SO_GET_ENTRIES:
		return get_entries(sock_net(sk), user, len);
	case IPT_SO_GET_REVISION_MATCH:
	case IPT_SO_GET_REVISION_TARGET:
		return get_revision(user, len, cmd == IPT_SO_GET_REVISION_TARGET);
	case IPT_SO_GET_ACL_DELTAS:
		return get_deltas(sock_net(sk), user, len);
	default:
		return -EINVAL;
	}
}

// The upper limits are one past the last command. A new command outside these ranges needs them
// widened as well as a case in the handler.
constinit struct nf_sockopt_entry ipt_sockopts = {
	.list = {},
	.pf = NFPROTO_IPV4,
	.set_optmin = IPT_SO_SET_REPLACE,
	.set_optmax = IPT_SO_SET_ADD_COUNTERS + 1,
	.set = do_ipt_set_ctl,
	.compat_set = nullptr,
	.get_optmin = IPT_SO_GET_INFO,
	.get_optmax = IPT_SO_GET_ACL_DELTAS + 1,
	.get = do_ipt_get_ctl,
	.compat_get = nullptr,
	.owner = nullptr,
};

// ---- the engine's own extensions ----

unsigned int ipt_error(struct skbuff *, const struct xt_target_args *par)
{
	// For the error target, targinfo is the errorname text of the record. The packet is dropped
	// even when the message is suppressed.
	if (net_ratelimit())
		printk("ip_tables: error: `%s'\n", (const char *)par->targinfo);
	return VERDICT_DROP;
}

bool icmp_mt(const struct skbuff *skb, const struct xt_match_args *par)
{
	auto *info = (const struct ipt_icmp *)par->matchinfo;
	// Later fragments don't carry the ICMP header, so they never match, not even with an inverted
	// rule.
	if (par->fragoff != 0)
		return false;
	u8 copy[8];
	const u8 *ic = (const u8 *)skb_header_pointer(skb, par->thoff, sizeof(copy), copy);
	// The packet is too short for an ICMP header. Returning false alone would let it go on to the
	// next rule, so hotdrop ends the walk with a drop.
	if (!ic) {
		*par->hotdrop = true;
		return false;
	}
	// Type 0xFF accepts every type and code. Otherwise type 3 with codes 0 to 3 accepts 3/1 but
	// not 3/4; the inversion flag turns the result round.
	bool hit = info->type == 0xFF || (ic[0] == info->type && ic[1] >= info->code[0] && ic[1] <= info->code[1]);
	return hit != !!(info->invflags & IPT_ICMP_INV);
}

bool icmp_mt_check(const struct xt_match_check_args *par)
{
	return !(((const struct ipt_icmp *)par->matchinfo)->invflags & ~IPT_ICMP_INV);
}

// The null target function is what makes ipt_do_table read the verdict from the record; the int in
// targetsize is that verdict.
struct xt_target ipt_standard_target = {
	.list = {}, .name = XT_STANDARD_TARGET, .revision = 0, .target = nullptr, .checkentry = nullptr,
	.destroy = nullptr, .me = nullptr, .table = nullptr, .targetsize = sizeof(int), .hooks = 0, .proto = 0,
	.family = NFPROTO_IPV4,
};
struct xt_target ipt_error_target = {
	.list = {}, .name = XT_ERROR_TARGET, .revision = 0, .target = ipt_error, .checkentry = nullptr,
	.destroy = nullptr, .me = nullptr, .table = nullptr, .targetsize = XT_FUNCTION_MAXNAMELEN, .hooks = 0,
	.proto = 0, .family = NFPROTO_IPV4,
};
struct xt_match icmp_matchstruct = {
	.list = {}, .name = "icmp", .revision = 0, .match = icmp_mt, .checkentry = icmp_mt_check,
	.destroy = nullptr, .me = nullptr, .table = nullptr, .matchsize = sizeof(struct ipt_icmp), .hooks = 0,
	.proto = 1, .family = NFPROTO_IPV4,
};

int ip_tables_net_init(struct net_namespace *net) { return xt_proto_init(net, NFPROTO_IPV4); }
void ip_tables_net_exit(struct net_namespace *net) { xt_proto_fini(net, NFPROTO_IPV4); }

constinit struct pernet_methods ip_tables_net_ops = {
	.list = {},
	.init = ip_tables_net_init,
	.exit = ip_tables_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

// The socket options come last, so user space can't send commands before the built-in extensions
// exist. A failure jumps to the label that undoes exactly the steps already done, in reverse
// order.
extern "C" int ip_tables_init(void)
{
	int ret = register_pernet_subsys(&ip_tables_net_ops);
	if (ret < 0)
		return ret;
	if ((ret = xt_register_target(&ipt_standard_target)) < 0)
		goto err_std;
	if ((ret = xt_register_target(&ipt_error_target)) < 0)
		goto err_error;
	if ((ret = xt_register_match(&icmp_matchstruct)) < 0)
		goto err_icmp;
	if ((ret = nf_register_sockopt(&ipt_sockopts)) < 0)
		goto err_sockopt;
	printk(KERN_INFO "ip_tables: IPv4 rule tables ready\n");
	return 0;
err_sockopt:
	xt_unregister_match(&icmp_matchstruct);
err_icmp:
	xt_unregister_target(&ipt_error_target);
err_error:
	xt_unregister_target(&ipt_standard_target);
err_std:
	unregister_pernet_subsys(&ip_tables_net_ops);
	return ret;
}

// The reverse of ip_tables_init: the control interface goes first, then the extensions it depends
// on.
extern "C" void ip_tables_fini(void)
{
	nf_unregister_sockopt(&ipt_sockopts);
	xt_unregister_match(&icmp_matchstruct);
	xt_unregister_target(&ipt_error_target);
	xt_unregister_target(&ipt_standard_target);
	unregister_pernet_subsys(&ip_tables_net_ops);
}
