// Message vectors: bringing a vector and name into the kernel (the length
// cut, the name copy and faults), consuming and offset copies in both
// directions, and the summing copy over entries that split words.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "data_fixture.h"
#include <orvane/socket.h>
#include <orvane/kernel.h>
#include <asm/checksum.h>
#include <asm/host-user.h>

namespace {

// The lengths are chosen around INT_MAX: 0x7ffffff0 leaves 0xf below 0x7fffffff, so the 0x20 entry
// is cut to 15 bytes and the 5-byte entry to 0. Exceeding the limit is no error, and the clamped
// total is the return value.
TEST(verify_iovec, copies_the_vector_and_name_and_cuts_the_total)
{
	UserMem um;
	struct abi_iovec uvec[3] = {{um.addr(0x100), 0x7ffffff0}, {um.addr(0x200), 0x20}, {um.addr(0x300), 5}};
	memcpy(um.ptr(0), uvec, sizeof(uvec));
	struct sockaddr_storage uname = {};
	uname.ss_family = 1;
	memcpy(um.ptr(0x800), &uname, 16);

	struct msghdr m = {};
	m.msg_name = um.ptr(0x800);
	m.msg_namelen = 16;
	m.msg_iov = (struct iovec *)um.ptr(0);
	m.msg_iovlen = 3;
	struct iovec kv[3];
	struct sockaddr_storage addr = {};
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_READ), INT_MAX);
	// The message is rewritten in place to point at the kernel copies of the vector and name.
	EXPECT_EQ(m.msg_iov, kv);
	EXPECT_EQ(m.msg_name, (void *)&addr);
	EXPECT_EQ(addr.ss_family, 1);
	EXPECT_EQ(kv[0].iov_base, um.ptr(0x100));
	EXPECT_EQ(kv[0].iov_len, 0x7ffffff0u);
	EXPECT_EQ(kv[1].iov_len, 0xfu); // cut to what is left
	EXPECT_EQ(kv[2].iov_len, 0u);
}

TEST(verify_iovec, refusals)
{
	UserMem um;
	struct iovec kv[2];
	struct sockaddr_storage addr;
	struct msghdr m = {};
	m.msg_iov = (struct iovec *)um.ptr(0);
	m.msg_iovlen = 1;
	// Without a name the message has none; a receive points it at the buffer.
	m.msg_name = um.ptr(0x10);
	// Nothing has been written to the vector in user memory, so the expected total of 0 rests on
	// it reading as one zero-length entry.
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_READ), 0);
	EXPECT_EQ(m.msg_name, nullptr);
	// The call above replaced both pointers, so the user addresses have to be put back before the
	// message can be verified again.
	m.msg_iov = (struct iovec *)um.ptr(0);
	m.msg_name = um.ptr(0x10);
	m.msg_namelen = 8;
	// With VERIFY_WRITE the name is an output: msg_name is redirected to the kernel buffer even
	// though a user name pointer was given.
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_WRITE), 0);
	EXPECT_EQ(m.msg_name, (void *)&addr);

	m = {};
	m.msg_name = um.ptr(0x10);
	// One byte more than the 128 bytes of sockaddr_storage; a longer name would overrun the kernel
	// buffer.
	m.msg_namelen = 129;
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_READ), -EINVAL);
	// The length is signed, so a negative value has to be refused before it can serve as a copy
	// size.
	m.msg_namelen = -1;
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_READ), -EINVAL);
	m.msg_namelen = 16;
	// The second user page now faults. A 16-byte name starting 8 bytes before it is half readable,
	// and the whole call must still fail.
	host_user_set_fault((unsigned long)um.ptr(HOST_USER_PAGE), HOST_USER_PAGE, 1);
	m.msg_name = um.ptr(HOST_USER_PAGE - 8);
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_READ), -EFAULT);
	// A zero name length takes the name copy out of play, so this -EFAULT can come only from
	// reading the vector, which runs into the faulting page.
	m.msg_namelen = 0;
	m.msg_iov = (struct iovec *)um.ptr(HOST_USER_PAGE - 8);
	m.msg_iovlen = 2;
	EXPECT_EQ(verify_iovec(&m, kv, (struct sockaddr *)&addr, VERIFY_READ), -EFAULT);
}

// A kernel vector over user memory: entries of the given lengths, laid
// out one after another from offset 0x100.
std::vector<struct iovec> vec(const UserMem &um, std::initializer_list<size_t> lens)
{
	std::vector<struct iovec> v;
	unsigned off = 0x100;
	for (size_t l : lens) {
		v.push_back({um.ptr(off), l});
		// The 16-byte gap keeps neighbouring entries apart, so a copy that ignores entry
		// boundaries lands in the gap and is noticed. Lengths {3, 0, 5} give offsets 0x100, 0x113
		// and 0x123.
		off += (unsigned)l + 16;
	}
	return v;
}

// Twelve bytes over {3, 0, 5, 10} fill 3 + 0 + 5 and then 4 of the last entry, which is left with
// 6 bytes and a base moved on by 4. The empty entry must be stepped over without ending the copy.
TEST(iovec_copy, consuming_copies_advance_the_entries)
{
	UserMem um;
	auto v = vec(um, {3, 0, 5, 10});
	auto d = pattern_bytes(12);
	ASSERT_EQ(memcpy_toiovec(MsgOver(v), d.data(), 12), 0);
	EXPECT_EQ(memcmp(um.ptr(0x100), d.data(), 3), 0);
	EXPECT_EQ(memcmp(um.ptr(0x100 + 3 + 16 + 16), d.data() + 3, 5), 0);
	EXPECT_EQ(v[0].iov_len, 0u);
	EXPECT_EQ(v[2].iov_len, 0u);
	EXPECT_EQ(v[3].iov_len, 6u);
	EXPECT_EQ(v[3].iov_base, (char *)um.ptr(0x100 + 3 + 16 + 0 + 16 + 5 + 16) + 4);

	// The first vector is used up, so a new one is laid over the same addresses; vec only computes
	// pointers and leaves the bytes just written in place.
	auto back = vec(um, {3, 0, 5, 10});
	std::vector<unsigned char> out(12);
	ASSERT_EQ(memcpy_fromiovec(out.data(), MsgOver(back), 12), 0);
	EXPECT_EQ(out, d);
	EXPECT_EQ(back[3].iov_len, 6u);

	host_user_set_fault((unsigned long)um.ptr(0), HOST_USER_PAGE, 1);
	auto bad = vec(um, {4});
	EXPECT_EQ(memcpy_toiovec(MsgOver(bad), d.data(), 4), -EFAULT);
	EXPECT_EQ(memcpy_fromiovec(out.data(), MsgOver(bad), 4), -EFAULT);
}

TEST(iovec_copy, offset_copies_leave_the_vector_alone)
{
	UserMem um;
	auto v = vec(um, {4, 4, 8});
	auto d = pattern_bytes(16);
	const auto saved = v;
	// Write the message in two pieces at offsets 0 and 6.
	ASSERT_EQ(memcpy_toiovecend(MsgOver(v), d.data(), 0, 6), 0);
	// Offset 6 falls 2 bytes into the second entry, so this piece covers its last 2 bytes and the
	// 8 of the third.
	ASSERT_EQ(memcpy_toiovecend(MsgOver(v), d.data() + 6, 6, 10), 0);
	for (size_t i = 0; i < v.size(); i++) {
		EXPECT_EQ(v[i].iov_base, saved[i].iov_base);
		EXPECT_EQ(v[i].iov_len, saved[i].iov_len);
	}
	std::vector<unsigned char> out(16);
	ASSERT_EQ(memcpy_fromiovecend(out.data(), MsgOver(v), 0, 16), 0);
	EXPECT_EQ(out, d);
	std::vector<unsigned char> tail(5);
	// Offset 11 skips both 4-byte entries and starts 3 bytes into the third; 5 bytes then end
	// exactly at the message's end, 16.
	ASSERT_EQ(memcpy_fromiovecend(tail.data(), MsgOver(v), 11, 5), 0);
	EXPECT_EQ(memcmp(tail.data(), d.data() + 11, 5), 0);

	// Asking for more than the entries hold stops at their end, even with
	// readable memory behind the last one.
	auto w = vec(um, {4, 4, 8, 8});
	std::vector<unsigned char> over(32);
	// Passing a count of 3 hides the fourth entry, so the message holds 16 bytes while the memory
	// behind it stays readable. 11 + 6 = 17 is one byte too many.
	EXPECT_EQ(memcpy_fromiovecend(over.data(), MsgOver(w.data(), 3), 11, 6), -EFAULT);
	EXPECT_EQ(memcpy_toiovecend(MsgOver(w.data(), 3), over.data(), 0, 17), -EFAULT);
	EXPECT_EQ(memcpy_fromiovec(over.data(), MsgOver(w.data(), 3), 17), -EFAULT);
}

// The checksum adds 16-bit words, so an entry of odd length makes the next one start in the middle
// of a word. The splits place such joins at different positions, with an empty entry among them,
// and the result must equal the sum over one contiguous buffer.
TEST(iovec_copy, summing_copy_matches_one_entry_however_split)
{
	UserMem um;
	const unsigned n = 23;
	auto d = pattern_bytes(n);
	const std::initializer_list<size_t> splits[] = {
		{23}, {3, 1, 19}, {1, 1, 1, 1, 19}, {5, 0, 2, 16}, {2, 21}, {22, 1}, {3, 3, 3, 3, 3, 3, 5},
	};
	__wsum whole = csum_partial(d.data(), n, 0x1234);
	for (const auto &split : splits) {
		auto v = vec(um, split);
		unsigned done = 0;
		for (auto &e : v) {
			memcpy(e.iov_base, d.data() + done, e.iov_len);
			done += (unsigned)e.iov_len;
		}
		std::vector<unsigned char> out(n);
		__wsum sum = 0x1234;
		ASSERT_EQ(csum_partial_copy_fromiovecend(out.data(), MsgOver(v), 0, n, &sum), 0);
		EXPECT_EQ(out, d);
		// The 32-bit partial sums may differ in their carries and still stand for the same
		// checksum, so both are folded to 16 bits before comparing.
		EXPECT_EQ(csum_fold(sum), csum_fold(whole)) << "split starting " << *split.begin();
	}

	// From an offset: the sum of the bytes after it.
	auto v = vec(um, {3, 1, 4, 15});
	// The offset used below, 4, is exactly the first two entries (3 + 1), leaving 4 + 15 = 19
	// bytes to copy and sum.
	unsigned done = 0;
	for (auto &e : v) {
		memcpy(e.iov_base, d.data() + done, e.iov_len);
		done += (unsigned)e.iov_len;
	}
	std::vector<unsigned char> out(n - 4);
	__wsum sum = 0;
	ASSERT_EQ(csum_partial_copy_fromiovecend(out.data(), MsgOver(v), 4, n - 4, &sum), 0);
	EXPECT_EQ(memcmp(out.data(), d.data() + 4, n - 4), 0);
	EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(d.data() + 4, n - 4, 0)));
}

TEST(iovec_copy, summing_copy_fault_keeps_the_sum)
{
	UserMem um;
	host_user_set_fault((unsigned long)um.ptr(HOST_USER_PAGE), HOST_USER_PAGE, 1);
	// The first entry is readable and the second lies in the faulting page, so the failure comes
	// after 6 good bytes. The caller's sum must not have taken those in.
	struct iovec v[2] = {{um.ptr(0x100), 6}, {um.ptr(HOST_USER_PAGE + 8), 6}};
	unsigned char out[12];
	__wsum sum = 77;
	EXPECT_EQ(csum_partial_copy_fromiovecend(out, MsgOver(v, 2), 0, 12, &sum), -EFAULT);
	EXPECT_EQ(sum, 77u);
}

} // namespace

// A kernel caller's message: its segments are kernel memory, copied without
// the user check; the same addresses in a system call's message fault.
TEST(iovec_copy, kernel_message_copies_kernel_memory)
{
	auto d = pattern_bytes(16);
	unsigned char a[5] = {}, b[11] = {};
	struct iovec seg[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
	const struct iovec saved[2] = {seg[0], seg[1]};
	// The consuming copies move the bases and shrink the lengths, so the segments are restored
	// before they are used again.
	auto reset = [&] { seg[0] = saved[0], seg[1] = saved[1]; };

	ASSERT_EQ(memcpy_toiovec(MsgOver(seg, 2, true), d.data(), 16), 0);
	EXPECT_EQ(memcmp(a, d.data(), 5), 0);
	EXPECT_EQ(memcmp(b, d.data() + 5, 11), 0);
	EXPECT_EQ(seg[1].iov_len, 0u);
	reset();
	std::vector<unsigned char> out(16);
	ASSERT_EQ(memcpy_fromiovec(out.data(), MsgOver(seg, 2, true), 16), 0);
	EXPECT_EQ(out, d);
	reset();
	// Clearing a makes the next check depend on the offset copy rather than on bytes left from the
	// first one.
	memset(a, 0, sizeof(a));
	// Message offset 3 with 4 bytes gives two bytes at the end of a and two at the start of b.
	ASSERT_EQ(memcpy_toiovecend(MsgOver(seg, 2, true), d.data() + 3, 3, 4), 0);
	EXPECT_EQ(memcmp(a + 3, d.data() + 3, 2), 0);
	EXPECT_EQ(memcmp(b, d.data() + 5, 2), 0);
	std::vector<unsigned char> mid(6);
	ASSERT_EQ(memcpy_fromiovecend(mid.data(), MsgOver(seg, 2, true), 4, 6), 0);
	EXPECT_EQ(memcmp(mid.data(), d.data() + 4, 6), 0);
	// Bytes 0 to 2 of a are still zero from the clearing above, and the sum below covers the whole
	// message.
	memcpy(a, d.data(), sizeof(a));
	__wsum sum = 0x1234;
	ASSERT_EQ(csum_partial_copy_fromiovecend(out.data(), MsgOver(seg, 2, true), 0, 16, &sum), 0);
	EXPECT_EQ(out, d);
	EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(d.data(), 16, 0x1234)));

	// The user path is unchanged: kernel addresses are refused.
	EXPECT_EQ(memcpy_toiovec(MsgOver(seg, 2), d.data(), 16), -EFAULT);
	reset();
	EXPECT_EQ(memcpy_fromiovec(out.data(), MsgOver(seg, 2), 16), -EFAULT);
	// Offset copies do not consume the entries, so no reset is needed between the remaining calls.
	EXPECT_EQ(memcpy_toiovecend(MsgOver(seg, 2), d.data(), 0, 4), -EFAULT);
	EXPECT_EQ(memcpy_fromiovecend(out.data(), MsgOver(seg, 2), 0, 4), -EFAULT);
	sum = 5;
	EXPECT_EQ(csum_partial_copy_fromiovecend(out.data(), MsgOver(seg, 2), 0, 16, &sum), -EFAULT);
}
