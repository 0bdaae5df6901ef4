// Socket buffers: the pointer rules of the linear part and their refusals,
// fast clones, sharing and private copies, paged data and the fragment list,
// and the locked queues.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "fake_pages.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <asm/checksum.h>

// Checks the socket buffer code on small packets whose bytes count up from 0, so the result of an
// operation can be compared with a freshly computed pattern whichever part of the packet holds the
// bytes. Builder helpers add a linear part, page fragments and list members, each continuing the
// count from the packet's current length, and a read-back helper collects the bytes again.
// Reference counts are read directly to see who still shares an area, page or record. Failed
// allocations are provoked through one global counter, which a test has to set back to -1 before
// it ends.
extern "C" int fake_slab_fail_after;

namespace {

// Runs during static initialisation, before any test body. The comma operator fixes the order: the
// pages are set up first, then the buffer caches.
const int caches_ready = (fake_pages_setup(), skb_init(), 0);

// A linear packet: headroom bytes, then len bytes 0, 1, 2, ...
skbuff *linear(unsigned size, unsigned headroom, unsigned len)
{
	// The headroom is taken out of size, not added to it: linear(64, 16, 8) leaves 64 - 16 - 8 =
	// 40 bytes of tail room. The allocation is not checked, so tests arm the failure counter only
	// after building their packets.
	skbuff *skb = alloc_skb(size, GFP_KERNEL);
	// Has to come before the put, because reserving moves data and tail together and is meant for
	// an empty buffer.
	skb_reserve(skb, headroom);
	unsigned char *p = skb_put(skb, len);
	for (unsigned i = 0; i < len; i++)
		p[i] = (unsigned char)i;
	return skb;
}

// Appends a page fragment of len bytes continuing the byte pattern.
void add_frag(skbuff *skb, unsigned len)
{
	// The data starts at offset 100 of the page rather than 0, so a pull that moves the fragment's
	// start shows in page_offset.
	struct page *pg = alloc_page(GFP_KERNEL);
	auto *p = (unsigned char *)page_address(pg);
	// skb->len is still the old length here. Adding the fragment first would shift the pattern by
	// len.
	for (unsigned i = 0; i < len; i++)
		p[100 + i] = (unsigned char)(skb->len + i);
	// nr_frags is the index of the next free slot, so repeated calls append.
	skb_add_rx_frag(skb, skb_shinfo(skb)->nr_frags, pg, 100, len);
}

// Appends a linear member to the fragment list.
void add_list_member(skbuff *skb, unsigned len)
{
	skbuff *m = alloc_skb(len, GFP_KERNEL);
	unsigned char *p = skb_put(m, len);
	for (unsigned i = 0; i < len; i++)
		p[i] = (unsigned char)(skb->len + i);
	// Walking a pointer to the link, not to the member, lets an empty list and a filled one be
	// handled by the same assignment.
	skbuff **tail = &skb_shinfo(skb)->frag_list;
	while (*tail)
		tail = &(*tail)->next;
	*tail = m;
	// The three totals of the packet are kept by hand. len and data_len must grow by the same
	// amount, since their difference is the length of the linear part, which does not change here.
	skb->len += len;
	skb->data_len += len;
	skb->truesize += m->truesize;
}

// Every byte of the packet, read through skb_copy_bits.
std::vector<unsigned char> bytes(const skbuff *skb)
{
	std::vector<unsigned char> v(skb->len);
	// EXPECT and not ASSERT, because a fatal assertion returns without a value and is allowed only
	// in void functions.
	EXPECT_EQ(skb_copy_bits(skb, 0, v.data(), skb->len), 0);
	return v;
}

// The bytes a packet built by the helpers should hold from offset from onwards: pattern(40, 60) is
// 40 to 99.
std::vector<unsigned char> pattern(unsigned from, unsigned n)
{
	std::vector<unsigned char> v(n);
	for (unsigned i = 0; i < n; i++)
		v[i] = (unsigned char)(from + i);
	return v;
}

// The raw counter, with both halves: the low part counts all holders of the data area, the part
// above SKB_DATAREF_SHIFT those that use only the payload. One payload-only holder therefore reads
// as 65537, not 1.
int dataref(const skbuff *skb) { return atomic_read(&skb_shinfo(skb)->dataref); }

TEST(SkbAlloc, AreaIsAlignedAndRecordZeroed)
{
	skbuff *skb = alloc_skb(100, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb->head, skb->data);
	EXPECT_EQ(skb->data, skb->tail);
	EXPECT_EQ(skb->end - skb->head, 128) << "size aligned up to 32";
	// The charge follows the rounded area, 128, and not the 100 bytes asked for.
	EXPECT_EQ(skb->truesize, 128 + sizeof(skbuff));
	EXPECT_EQ(atomic_read(&skb->users), 1);
	EXPECT_EQ(dataref(skb), 1);
	EXPECT_EQ(skb->len, 0u);
	EXPECT_EQ(skb->mac_header, nullptr);
	EXPECT_EQ(skb->fclone, SKB_FCLONE_UNAVAILABLE);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	EXPECT_EQ(skb_shinfo(skb)->frag_list, nullptr);
	EXPECT_EQ(skb_tailroom(skb), 128);
	kfree_skb(skb);

	skb = dev_alloc_skb(60);
	// The pad comes on top of the requested size, so all 60 bytes remain available behind it.
	EXPECT_EQ(skb_headroom(skb), NET_SKB_PAD);
	EXPECT_GE(skb_tailroom(skb), 60);
	kfree_skb(skb);
	// Freeing null has to do nothing. Getting past this line is the check.
	kfree_skb(nullptr);
}

TEST(SkbAlloc, FailureGivesNullAndLeaksNothing)
{
	// The counter is the number of allocations that still succeed: 1 fails the second one, 0 the
	// very next.
	fake_slab_fail_after = 1; // the record comes, the data area does not
	EXPECT_EQ(alloc_skb(100, GFP_KERNEL), nullptr);
	fake_slab_fail_after = 0;
	EXPECT_EQ(alloc_skb(100, GFP_KERNEL), nullptr);
	// -1 switches the failures off. The variable is global, so any other value would carry over
	// into later tests.
	fake_slab_fail_after = -1;
}

TEST(SkbLinear, PutPushPullTrimMoveTheRightPointers)
{
	skbuff *skb = linear(128, 32, 40);
	EXPECT_EQ(skb_headroom(skb), 32);
	EXPECT_EQ(skb->len, 40u);

	unsigned char *old_tail = skb->tail;
	EXPECT_EQ(skb_put(skb, 8), old_tail) << "put returns the old tail";
	EXPECT_EQ(skb->len, 48u);

	unsigned char *p = skb_push(skb, 14);
	EXPECT_EQ(p, skb->data);
	// 32 - 14 = 18 bytes remain in front, and len grows from 48 to 62.
	EXPECT_EQ(skb_headroom(skb), 18);
	EXPECT_EQ(skb->len, 62u);

	EXPECT_EQ(skb_pull(skb, 14), skb->data);
	// A push only moves the pointer and writes nothing, so after the matching pull the old first
	// byte is there again.
	EXPECT_EQ(skb->data[0], 0) << "back at the first byte";
	EXPECT_EQ(skb->len, 48u);

	// Remembered to show that a refused pull moves neither data nor len.
	unsigned char *data = skb->data;
	EXPECT_EQ(skb_pull(skb, 49), nullptr) << "more than len";
	EXPECT_EQ(skb->data, data);
	EXPECT_EQ(skb->len, 48u);

	skb_trim(skb, 48);
	EXPECT_EQ(skb->len, 48u) << "not below len: nothing";
	skb_trim(skb, 100);
	EXPECT_EQ(skb->len, 48u);
	skb_trim(skb, 10);
	EXPECT_EQ(skb->len, 10u);
	EXPECT_EQ(skb->tail, skb->data + 10);
	kfree_skb(skb);
}

TEST(SkbLinearDeath, LeavingTheAreaStopsTheSystem)
{
	// 64 is already a multiple of 32, so rounding adds no spare bytes and the limits are exact: 40
	// behind the data and 16 in front. 41 and 17 are each one too many.
	skbuff *skb = linear(64, 16, 8);
	// The death statement runs in a child process, so the packet in this process keeps its 8 bytes
	// and the next message reports len:8 again.
	EXPECT_DEATH(skb_put(skb, 41), "skb_over_panic: text:[0-9a-f]+ len:8 put:41 .*dev:<NULL>");
	EXPECT_DEATH(skb_push(skb, 17), "skb_under_panic: text:[0-9a-f]+ len:8 put:17 ");
	// Exactly the room is fine.
	skb_push(skb, 16);
	// After the push 16 + 8 = 24 bytes are in use, which leaves 40.
	skb_put(skb, 64 - 24);
	EXPECT_EQ(skb->tail, skb->end);
	EXPECT_EQ(skb->data, skb->head);
	add_frag(skb, 10);
	EXPECT_EQ(skb_tailroom(skb), 0) << "paged data takes the tail room";
	// Zero bytes would fit into any room, so only the check for paged data can stop this put.
	EXPECT_DEATH(skb_put(skb, 0), "kernel BUG") << "put on a non-linear packet";
	kfree_skb(skb);
}

TEST(SkbFclone, PairIsFreedByWhicheverGoesLast)
{
	// The record and its companion lie side by side in one allocation, which is why orig + 1 can
	// be compared with the clone's address.
	skbuff *orig = alloc_skb_fclone(200, GFP_KERNEL);
	skb_put(orig, 50)[0] = 0x5a;
	EXPECT_EQ(orig->fclone, SKB_FCLONE_ORIG);

	skbuff *c1 = skb_clone(orig, GFP_ATOMIC);
	EXPECT_EQ(c1, orig + 1) << "the companion";
	EXPECT_EQ(c1->fclone, SKB_FCLONE_CLONE);
	skbuff *c2 = skb_clone(orig, GFP_ATOMIC);
	EXPECT_NE(c2, orig + 1);
	EXPECT_EQ(c2->fclone, SKB_FCLONE_UNAVAILABLE) << "a second clone comes from the head cache";
	// orig, c1 and c2 each hold the data area once. The three frees below take the count from 3 to
	// 0 in an order where the original goes first.
	EXPECT_EQ(dataref(orig), 3);

	kfree_skb(orig); // the companion lives: nothing of the pair goes
	EXPECT_EQ(c1->data[0], 0x5a);
	EXPECT_EQ(dataref(c1), 2);
	kfree_skb(c2);
	kfree_skb(c1); // the last: pair and data go (ASan checks both)
}

TEST(SkbFclone, CompanionSlotIsReusedAfterItsClonesGo)
{
	skbuff *orig = alloc_skb_fclone(64, GFP_KERNEL);
	skbuff *c = skb_clone(orig, GFP_ATOMIC);
	ASSERT_EQ(c, orig + 1);
	kfree_skb(c);
	// This state marks the companion slot as free. Without the reset the next clone could not take
	// the slot again.
	EXPECT_EQ(orig[1].fclone, SKB_FCLONE_UNAVAILABLE);
	c = skb_clone(orig, GFP_ATOMIC);
	EXPECT_EQ(c, orig + 1);
	kfree_skb(c);
	kfree_skb(orig);
}

TEST(SkbClone, SharesDataAndCopiesHeaderState)
{
	// The fields get values other than their defaults, so one that the clone forgets to copy, or
	// copies against the rules, shows up.
	skbuff *skb = linear(128, 32, 20);
	skb->priority = 6;
	skb->protocol = 0x0800;
	skb->vrfid = 8;
	skb->opaque_tag_a = 3;
	skb->mark = 77;
	skb->clone_mark = 1;
	skb->cb[0] = 'x';
	skb_reset_mac_header(skb);
	skb->destructor = [](skbuff *) {};
	skb->nohdr = 1;
	// Goes together with nohdr: a payload-only packet gives back 65537 when freed, so its extra
	// unit in the upper half must be there first. The count runs 1, 65537, then 65538 with the
	// clone, and 65538 - 65537 = 1 after the original is freed.
	atomic_add(1 << SKB_DATAREF_SHIFT, &skb_shinfo(skb)->dataref);

	skbuff *n = skb_clone(skb, GFP_KERNEL);
	EXPECT_EQ(n->data, skb->data);
	EXPECT_EQ(n->head, skb->head);
	EXPECT_EQ(n->len, 20u);
	EXPECT_TRUE(n->cloned && skb->cloned);
	EXPECT_TRUE(skb_cloned(n));
	EXPECT_EQ(n->priority, 6u);
	EXPECT_EQ(n->protocol, 0x0800);
	EXPECT_EQ(n->vrfid, 8);
	EXPECT_EQ(n->opaque_tag_a, 3);
	EXPECT_EQ(n->mark, 77u);
	EXPECT_EQ(n->clone_mark, 1);
	EXPECT_EQ(n->cb[0], 'x');
	EXPECT_EQ(n->mac_header, skb->mac_header);
	EXPECT_EQ(n->destructor, nullptr) << "the owner stays with the original";
	EXPECT_EQ(n->nohdr, 0);
	EXPECT_EQ(n->hdr_len, 32) << "the payload-only source's headroom";
	EXPECT_EQ(n->sk, nullptr);
	skb->destructor = nullptr;
	kfree_skb(skb); // a payload-only view drops 65537
	EXPECT_EQ(dataref(n), 1);
	EXPECT_EQ(n->data[5], 5);
	kfree_skb(n);
}

TEST(SkbExpand, WritingAClonedAreaMakesItPrivate)
{
	skbuff *skb = linear(64, 16, 30);
	skb_reset_network_header(skb);
	// Lies in the headroom, in front of data, so it is right after the expansion only if headroom
	// and header pointers move together.
	skb->mac_header = skb->data - 14;
	skb->ip_summed = CHECKSUM_PARTIAL;
	// Counted from head, not from data: 16 + 20 = 36. With 64 more bytes of headroom it has to
	// become 100.
	skb->csum_start = skb_headroom(skb) + 20;
	skb->csum_offset = 6;
	skb->clone_mark = 1;
	skbuff *n = skb_clone(skb, GFP_KERNEL);
	unsigned char *shared = skb->head;

	// Asks for 64 more bytes in front and 32 more behind. The headroom becomes 16 + 64 = 80, and
	// the old tail room of 64 - 16 - 30 = 18 is kept on top of the 32.
	ASSERT_EQ(pskb_expand_head(n, 64, 32, GFP_ATOMIC), 0);
	EXPECT_NE(n->head, shared);
	EXPECT_EQ(skb_headroom(n), 80);
	EXPECT_GE(skb_tailroom(n), 32 + 18);
	EXPECT_EQ((n->end - n->head) % 32, 0);
	EXPECT_EQ(n->network_header, n->data);
	EXPECT_EQ(n->mac_header, n->data - 14);
	EXPECT_EQ(n->csum_start, 80 + 20) << "counted from the new head";
	EXPECT_FALSE(n->cloned);
	EXPECT_EQ(n->clone_mark, 0);
	EXPECT_EQ(dataref(n), 1);
	EXPECT_EQ(bytes(n), pattern(0, 30));
	n->data[0] = 0xee;
	EXPECT_EQ(skb->data[0], 0) << "the original's data untouched";
	// The private copy gave up its hold on the old area, so the original counts as unshared again
	// although it was cloned before.
	EXPECT_EQ(dataref(skb), 1);
	EXPECT_FALSE(skb_cloned(skb));
	kfree_skb(n);

	// Armed only now, so that the expansion's own allocation is the one that fails.
	fake_slab_fail_after = 0;
	EXPECT_EQ(pskb_expand_head(skb, 32, 0, GFP_ATOMIC), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_EQ(skb->head, shared) << "a failed expansion changes nothing";
	EXPECT_EQ(bytes(skb), pattern(0, 30));
	kfree_skb(skb);
}

// With a complete checksum csum holds a sum over the data, not a position. Only CHECKSUM_PARTIAL
// has a csum_start to move, so neither the 32 bytes added here nor the larger headroom of the copy
// may change the value.
TEST(SkbExpand, CompleteChecksumIsNotTakenForAPosition)
{
	skbuff *skb = linear(64, 16, 30);
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = 0x12345678;
	ASSERT_EQ(pskb_expand_head(skb, 32, 0, GFP_ATOMIC), 0);
	EXPECT_EQ(skb->csum, 0x12345678u);
	skbuff *n = skb_copy_expand(skb, 100, 0, GFP_ATOMIC);
	EXPECT_EQ(n->csum, 0x12345678u);
	kfree_skb(n);
	kfree_skb(skb);
}

// A packet of 20 linear bytes, two fragments of 30 and 25 and two list
// members of 15 and 10: 100 bytes 0..99.
skbuff *scattered()
{
	// The parts hold bytes 0..19, 20..49, 50..74, 75..89 and 90..99. Fragments have to be added
	// before list members, because a packet is read in that order and each helper continues from
	// the current length.
	skbuff *skb = linear(64, 16, 20);
	add_frag(skb, 30);
	add_frag(skb, 25);
	add_list_member(skb, 15);
	add_list_member(skb, 10);
	return skb;
}

TEST(SkbCopy, CopyIsLinearAndHoldsEverything)
{
	skbuff *skb = scattered();
	skb_reset_network_header(skb);
	skb->transport_header = skb->data + 8;
	skb->data[-1] = 0x77; // headroom comes along
	skb_shinfo(skb)->gso_size = 1400;
	skb_shinfo(skb)->gso_segs = 3;

	skbuff *n = skb_copy(skb, GFP_KERNEL);
	ASSERT_NE(n, nullptr);
	EXPECT_FALSE(skb_is_nonlinear(n));
	EXPECT_EQ(n->len, 100u);
	EXPECT_EQ(skb_headroom(n), 16);
	EXPECT_EQ(n->data[-1], 0x77);
	EXPECT_EQ(bytes(n), pattern(0, 100));
	EXPECT_EQ(n->network_header, n->data);
	EXPECT_EQ(n->transport_header, n->data + 8);
	// Shifting a null pointer by the distance between the areas would turn it into one that looks
	// set.
	EXPECT_EQ(n->mac_header, nullptr) << "an unset link header stays unset";
	EXPECT_EQ(skb_shinfo(n)->gso_size, 1400);
	EXPECT_EQ(skb_shinfo(n)->gso_segs, 3);
	EXPECT_FALSE(n->cloned);
	kfree_skb(n);

	// Less headroom than the source's 16 bytes: only the 8 nearest to data are carried over, so
	// the byte at -1 still arrives.
	n = skb_copy_expand(skb, 8, 64, GFP_KERNEL);
	EXPECT_EQ(skb_headroom(n), 8);
	EXPECT_GE(skb_tailroom(n), 64);
	EXPECT_EQ(n->data[-1], 0x77) << "as much old headroom as fits";
	EXPECT_EQ(bytes(n), pattern(0, 100));
	kfree_skb(n);
	kfree_skb(skb);
}

TEST(SkbCopy, PskbCopySharesPagesAndListMembers)
{
	skbuff *skb = scattered();
	struct page *pg = skb_shinfo(skb)->frags[0].page;
	skbuff *member = skb_shinfo(skb)->frag_list;
	int count = page_count(pg);

	skbuff *n = pskb_copy(skb, GFP_KERNEL);
	EXPECT_NE(n->head, skb->head);
	EXPECT_EQ(n->len, 100u);
	// 30 + 25 in the fragments and 15 + 10 in the list. Only the 20 linear bytes are duplicated.
	EXPECT_EQ(n->data_len, 80u);
	EXPECT_EQ(skb_shinfo(n)->frags[0].page, pg);
	EXPECT_EQ(page_count(pg), count + 1);
	EXPECT_EQ(skb_shinfo(n)->frag_list, member);
	EXPECT_EQ(atomic_read(&member->users), 2);
	EXPECT_EQ(bytes(n), pattern(0, 100));
	kfree_skb(skb);
	EXPECT_EQ(page_count(pg), count);
	// The copy holds its own references on pages and members, so it stays readable after the
	// source is gone.
	EXPECT_EQ(bytes(n), pattern(0, 100));
	kfree_skb(n);
}

TEST(SkbCopyBits, RangeChecks)
{
	skbuff *skb = scattered();
	unsigned char buf[128];
	// Offsets count from data, and negative ones reach into the headroom, here 16 bytes.
	EXPECT_EQ(skb_copy_bits(skb, -16, buf, 16), 0) << "down to the head";
	EXPECT_EQ(skb_copy_bits(skb, -17, buf, 1), -EFAULT);
	// Starts inside the first fragment and crosses the second and both list members.
	EXPECT_EQ(skb_copy_bits(skb, 40, buf, 60), 0);
	EXPECT_EQ(std::vector<unsigned char>(buf, buf + 60), pattern(40, 60));
	EXPECT_EQ(skb_copy_bits(skb, 40, buf, 61), -EFAULT) << "one beyond len";
	kfree_skb(skb);
}

TEST(SkbPullTail, PullsFromPagesAndTheList)
{
	skbuff *skb = scattered();
	struct page *pg0 = skb_shinfo(skb)->frags[0].page;
	int count = page_count(pg0);
	// 20 bytes are linear, so 10 are pulled out of the first fragment: its size drops from 30 to
	// 20 and its offset rises from 100 to 110. The packet's len stays the same.
	ASSERT_TRUE(pskb_may_pull(skb, 30));
	EXPECT_EQ(skb_headlen(skb), 30u);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].size, 20u);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].page_offset, 110u);
	EXPECT_EQ(bytes(skb), pattern(0, 100));

	// Past both fragments and into the first list member.
	ASSERT_NE(__pskb_pull_tail(skb, 50), nullptr);
	// 30 + 50 = 80. The 50 bytes are the 20 left in the first fragment, the 25 of the second and 5
	// from the list. The tail room is too small for that, so the area is replaced, and skb_shinfo
	// has to be evaluated anew after each pull.
	EXPECT_EQ(skb_headlen(skb), 80u);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	EXPECT_EQ(page_count(pg0), count - 1) << "consumed pages are released";
	ASSERT_NE(skb_shinfo(skb)->frag_list, nullptr);
	EXPECT_EQ(skb_shinfo(skb)->frag_list->len, 10u) << "the first member was wholly consumed";
	ASSERT_NE(__pskb_pull_tail(skb, 5), nullptr);
	EXPECT_EQ(skb_shinfo(skb)->frag_list->len, 5u);
	EXPECT_EQ(bytes(skb), pattern(0, 100));
	EXPECT_EQ(skb->len - skb->data_len, 85u);
	EXPECT_EQ(skb_linearize(skb), 0);
	EXPECT_FALSE(skb_is_nonlinear(skb));
	EXPECT_EQ(skb_shinfo(skb)->frag_list, nullptr);
	EXPECT_EQ(bytes(skb), pattern(0, 100));
	EXPECT_FALSE(pskb_may_pull(skb, 101));
	kfree_skb(skb);
}

TEST(SkbPullTail, SharedListMemberIsReplacedByAClone)
{
	skbuff *skb = scattered();
	skbuff *member = skb_shinfo(skb)->frag_list;
	// The extra reference makes the member shared. The pull below takes 55 bytes from the
	// fragments and 5 from this member, and cutting it in place would change what the other holder
	// sees.
	skb_get(member); // someone else holds it too
	ASSERT_NE(__pskb_pull_tail(skb, 60), nullptr);
	EXPECT_NE(skb_shinfo(skb)->frag_list, member);
	EXPECT_EQ(member->len, 15u) << "the shared member is left as it was";
	EXPECT_EQ(bytes(skb), pattern(0, 100));
	kfree_skb(member);
	kfree_skb(skb);
}

TEST(SkbTrim, TrimsEachPart)
{
	// Each row gives the length to trim to and the shape expected afterwards. For 60 the linear 20
	// and the first fragment's 30 stay, and the second fragment keeps 10. On an exact boundary
	// such as 50 or 90 the part behind it must go entirely, not stay with length 0.
	struct tcase {
		unsigned len, headlen, nr_frags, list_members;
	} cases[] = {
		{10, 10, 0, 0},  // in the linear part: all paged data goes
		{20, 20, 0, 0},  // exactly the linear part
		{35, 20, 1, 0},  // in the first fragment
		{50, 20, 1, 0},  // at the end of the first fragment
		{60, 20, 2, 0},  // in the second fragment
		{80, 20, 2, 1},  // in the first member
		{90, 20, 2, 1},  // at the end of the first member
		{95, 20, 2, 2},  // in the second member
		{100, 20, 2, 2}, // nothing to do
	};
	for (const tcase &c : cases) {
		skbuff *skb = scattered();
		ASSERT_EQ(pskb_trim(skb, c.len), 0) << c.len;
		EXPECT_EQ(skb->len, c.len) << c.len;
		EXPECT_EQ(skb_headlen(skb), c.headlen) << c.len;
		EXPECT_EQ(skb_shinfo(skb)->nr_frags, c.nr_frags) << c.len;
		unsigned members = 0;
		for (skbuff *m = skb_shinfo(skb)->frag_list; m; m = m->next)
			members++;
		EXPECT_EQ(members, c.list_members) << c.len;
		EXPECT_EQ(bytes(skb), pattern(0, c.len)) << c.len;
		kfree_skb(skb);
	}
	skbuff *skb = scattered();
	skb_trim(skb, 10);
	EXPECT_EQ(skb->len, 100u) << "skb_trim leaves a non-linear packet alone";
	kfree_skb(skb);
}

TEST(SkbCsum, PartialChecksumBounds)
{
	skbuff *skb = linear(128, 16, 40);
	// The checksum field takes two bytes: 20 + 18 = 38, so it fills bytes 38 and 39, the last two
	// of 40. With 19 its second byte would lie outside.
	EXPECT_TRUE(skb_partial_csum_set(skb, 20, 18)) << "start + offset = linear length - 2";
	EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
	EXPECT_EQ(skb->csum_start, 36);
	EXPECT_EQ(skb->csum_offset, 18);
	// Set back so that a refusal that still changed the state would be noticed.
	skb->ip_summed = CHECKSUM_NONE;
	fake_printk_clear();
	EXPECT_FALSE(skb_partial_csum_set(skb, 20, 19));
	EXPECT_NE(strstr(fake_printk_log, "bad partial csum: csum=20/19 len=40"), nullptr);
	EXPECT_FALSE(skb_partial_csum_set(skb, 41, 0));
	EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE) << "a refusal changes nothing";
	kfree_skb(skb);
}

TEST(SkbCsum, PullSubtractsThePulledSum)
{
	skbuff *skb = linear(128, 16, 40);
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = csum_partial(skb->data, 40, 0);
	skb_pull_rcsum(skb, 14);
	// Both sums are folded to 16 bits before the comparison, since different 32-bit partial sums
	// can stand for the same checksum.
	EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(skb->data, 26, 0)));
	kfree_skb(skb);
}

TEST(SkbRecycle, OnlyAnUnsharedLinearAreaLargeEnough)
{
	// Exactly the area needed to recycle for 1536, so a request of 1537 is already too large.
	skbuff *skb = alloc_skb(1536 + NET_SKB_PAD, GFP_KERNEL);
	skb_put(skb, 100);
	skb->priority = 3;
	EXPECT_EQ(skb_recycle_check(skb, 1537), 0) << "area shorter than size + 32, aligned";
	skbuff *c = skb_clone(skb, GFP_KERNEL);
	EXPECT_EQ(skb_recycle_check(skb, 1536), 0) << "shares its data";
	// Each obstacle is removed before the next is set up, so every refusal has a single cause.
	kfree_skb(c);
	skb_get(skb);
	EXPECT_EQ(skb_recycle_check(skb, 1536), 0) << "two users";
	kfree_skb(skb);
	EXPECT_EQ(skb_recycle_check(skb, 1536), 1);
	EXPECT_EQ(skb->len, 0u);
	EXPECT_EQ(skb->priority, 0u);
	EXPECT_EQ(skb_headroom(skb), NET_SKB_PAD);
	EXPECT_EQ(skb->tail, skb->data);
	kfree_skb(skb);

	// 2048 is large enough, so the size cannot be the reason for this refusal.
	skb = alloc_skb_fclone(2048, GFP_KERNEL);
	EXPECT_EQ(skb_recycle_check(skb, 1536), 0) << "a fast-clone record";
	kfree_skb(skb);
}

TEST(SkbRealloc, HeadroomByCopyOrExpandedClone)
{
	skbuff *skb = linear(128, 16, 30);
	skbuff *n = skb_realloc_headroom(skb, 8);
	EXPECT_NE(n->head, skb->head) << "enough room: a private copy";
	EXPECT_EQ(skb_headroom(n), 16);
	kfree_skb(n);
	n = skb_realloc_headroom(skb, 40);
	EXPECT_GE(skb_headroom(n), 40);
	EXPECT_EQ(bytes(n), pattern(0, 30));
	// The larger headroom comes from a clone that then got its own area, so the original is no
	// longer shared even while n lives.
	EXPECT_FALSE(skb_cloned(skb));
	kfree_skb(n);
	kfree_skb(skb);
}

TEST(SkbPad, ZeroFillsAndFreesOnFailure)
{
	skbuff *skb = linear(64, 0, 60);
	// Dirties the first byte behind the data, so that the zero fill is visible. The tail room is
	// 64 - 60 = 4, just what the first pad needs.
	skb->data[60] = 0xff;
	ASSERT_EQ(skb_pad(skb, 4), 0);
	EXPECT_EQ(skb->data[60], 0);
	ASSERT_EQ(skb_pad(skb, 40), 0) << "expands";
	EXPECT_GE(skb_tailroom(skb), 40);
	// Byte 99 is the last of the padding, 60 + 40 - 1. The padding lies behind tail and is not
	// counted in len.
	EXPECT_EQ(skb->data[99], 0);
	EXPECT_EQ(skb->len, 60u);

	fake_slab_fail_after = 0;
	// Must not be followed by a free: on failure the packet already belongs to nobody.
	EXPECT_EQ(skb_pad(skb, 4096), -ENOMEM); // the packet is freed (ASan checks)
	fake_slab_fail_after = -1;
}

TEST(SkbCow, EveryBufferWritable)
{
	skbuff *skb = linear(64, 16, 20);
	skbuff *c = skb_clone(skb, GFP_KERNEL);
	skbuff *trailer = nullptr;
	// Returns the number of buffers and sets trailer to the last one, where the extra tail room
	// is. 100 bytes exceed the 64 - 16 - 20 = 28 available, and the clone shares the area, so a
	// new one is needed.
	EXPECT_EQ(skb_cow_data(skb, 100, &trailer), 1);
	EXPECT_EQ(trailer, skb);
	EXPECT_GE(skb_tailroom(skb), 100);
	EXPECT_FALSE(skb_cloned(skb));
	kfree_skb(c);
	kfree_skb(skb);

	skb = scattered();
	skbuff *member = skb_shinfo(skb)->frag_list;
	skb_get(member);
	EXPECT_EQ(skb_cow_data(skb, 8, &trailer), 3) << "the packet and its two members";
	// Paged bytes are moved into the linear part, which leaves three linear buffers to write to.
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	EXPECT_NE(skb_shinfo(skb)->frag_list, member) << "a shared member is copied";
	EXPECT_EQ(trailer, skb_shinfo(skb)->frag_list->next);
	EXPECT_GE(skb_tailroom(trailer), 8);
	EXPECT_EQ(bytes(skb), pattern(0, 100));
	kfree_skb(member);
	kfree_skb(skb);
}

TEST(SkbMorph, TargetBecomesAClone)
{
	skbuff *a = linear(64, 0, 10), *b = linear(64, 0, 20);
	// The target lets go of its own data area and takes a hold on the source's. Both records stay
	// separate and are freed one by one.
	skb_morph(a, b);
	EXPECT_EQ(a->head, b->head);
	EXPECT_EQ(a->len, 20u);
	EXPECT_EQ(dataref(b), 2);
	kfree_skb(a);
	kfree_skb(b);
}

TEST(SkbQueue, LockedQueueOperations)
{
	skbuff_head q;
	skb_queue_head_init(&q);
	EXPECT_EQ(skb_dequeue(&q), nullptr);
	skbuff *a = alloc_skb(8, GFP_KERNEL), *b = alloc_skb(8, GFP_KERNEL), *c = alloc_skb(8, GFP_KERNEL),
	       *d = alloc_skb(8, GFP_KERNEL);
	skb_queue_tail(&q, b);
	skb_queue_head(&q, a);
	// Append puts d behind b, insert puts c in front of d: a b, then a b d, then a b c d.
	skb_append(b, d, &q);
	skb_insert(d, c, &q); // a b c d
	EXPECT_EQ(skb_queue_len(&q), 4u);
	skb_unlink(b, &q);
	EXPECT_EQ(b->next, nullptr);
	EXPECT_EQ(skb_dequeue_tail(&q), d);
	EXPECT_EQ(skb_dequeue(&q), a);
	EXPECT_EQ(skb_peek(&q), c);
	EXPECT_EQ(skb_queue_len(&q), 1u);
	kfree_skb(a);
	kfree_skb(b);
	kfree_skb(d);
	skb_queue_tail(&q, alloc_skb(8, GFP_KERNEL));
	// Also frees c, which is still queued. The other three were taken off and are freed by hand.
	skb_queue_purge(&q);
	EXPECT_TRUE(skb_queue_empty(&q));
	EXPECT_EQ(skb_queue_len(&q), 0u);
}

TEST(SkbRelease, DestructorRunsOnceAtTheLastReference)
{
	// Static, because only a lambda without captures converts to the destructor's function
	// pointer, and such a lambda cannot reach an automatic variable.
	static int runs;
	skbuff *skb = linear(64, 0, 10);
	skb->destructor = [](skbuff *) { runs++; };
	skb_get(skb);
	kfree_skb(skb);
	EXPECT_EQ(runs, 0);
	consume_skb(skb);
	EXPECT_EQ(runs, 1);
}

} // namespace
