// Host versions of the checksum and 64-by-32 division routines. The sums
// work on 16-bit words in memory order, so the finished checksum has the
// same bytes in memory as on the board.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <cstring>

namespace {
u32 add_carry(u64 acc)
{
	while (acc >> 32)
		acc = (acc & 0xffffffffu) + (acc >> 32);
	return (u32)acc;
}

u32 fold_complement(u32 sum)
{
	u32 s = sum + ((sum << 16) | (sum >> 16));
	return (u16)(~s >> 16);
}
}

extern "C" {

u32 csum_partial(const void *buff, int len, u32 sum)
{
	auto *p = (const unsigned char *)buff;
	u64 acc = sum;
	int i = 0;
	for (; i + 1 < len; i += 2) {
		u16 w;
		std::memcpy(&w, p + i, 2);
		acc += w;
	}
	if (i < len) {
		// The trailing byte is the first byte of a word padded with zero.
		u16 w = 0;
		std::memcpy(&w, p + i, 1);
		acc += w;
	}
	return add_carry(acc);
}

u32 csum_partial_copy_generic(const void *src, void *dst, int len, u32 sum, int *src_err, int *dst_err)
{
	auto *s = (const unsigned char *)src;
	auto *d = (unsigned char *)dst;
	int done = 0;
	for (; done < len; done++) {
		unsigned char c;
		if (__copy_tofrom_user(&c, s + done, 1)) {
			if (src_err)
				*src_err = -EFAULT;
			for (int i = done; i < len; i++) {
				static const unsigned char zero = 0;
				if (__copy_tofrom_user(d + i, &zero, 1)) {
					if (dst_err)
						*dst_err = -EFAULT;
					break;
				}
			}
			break;
		}
		if (__copy_tofrom_user(d + done, &c, 1)) {
			if (dst_err)
				*dst_err = -EFAULT;
			break;
		}
	}
	return csum_partial(d, done, sum);
}

u16 ip_fast_csum(const void *iph, unsigned int ihl)
{
	return (u16)fold_complement(csum_partial(iph, (int)ihl * 4, 0));
}

u16 csum_tcpudp_magic(u32 saddr, u32 daddr, u32 len, u32 proto, u32 sum)
{
	// The pseudo-header as it lies in memory: both addresses as given
	// (network order), then protocol and length as big-endian words.
	unsigned char ph[16];
	std::memcpy(ph, &saddr, 4);
	std::memcpy(ph + 4, &daddr, 4);
	const u32 words[2] = {proto, len};
	for (int i = 0; i < 2; i++)
		for (int b = 0; b < 4; b++)
			ph[8 + 4 * i + b] = (unsigned char)(words[i] >> (24 - 8 * b));
	return (u16)fold_complement(csum_partial(ph, sizeof(ph), sum));
}

u32 __div64_32(u64 *dividend, u32 divisor)
{
	u32 rem = (u32)(*dividend % divisor);
	*dividend /= divisor;
	return rem;
}
}
