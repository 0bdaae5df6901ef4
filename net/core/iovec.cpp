// I/O vectors of socket messages: bringing a message's vector and name
// into the kernel, and the copies between vectors and kernel buffers,
// consuming ones and ones that start at an offset and leave the vector
// alone, one of them summing on the way.
#include <orvane/socket.h>
#include <orvane/uio.h>
#include <orvane/uaccess.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/checksum.h>

extern "C" {

int verify_iovec(struct msghdr *m, struct iovec *iov, struct sockaddr *address, int mode)
{
	if (m->msg_namelen) {
		if (mode == VERIFY_READ) {
			if (m->msg_namelen < 0 || m->msg_namelen > (int)sizeof(struct sockaddr_storage))
				return -EINVAL;
			if (copy_from_user(address, (const void __user *)m->msg_name, m->msg_namelen))
				return -EFAULT;
		}
		// Families always write a received name into the kernel buffer.
		m->msg_name = address;
	} else {
		m->msg_name = nullptr;
	}

	auto *uvec = (const struct abi_iovec __user *)m->msg_iov;
	for (size_t i = 0; i < m->msg_iovlen; i++) {
		struct abi_iovec seg;
		if (copy_from_user(&seg, uvec + i, sizeof(seg)))
			return -EFAULT;
		iov[i].iov_base = (void __user *)(unsigned long)seg.iov_base;
		iov[i].iov_len = seg.iov_len;
	}
	m->msg_iov = iov;

	size_t total = 0;
	for (size_t i = 0; i < m->msg_iovlen; i++) {
		size_t room = (size_t)INT_MAX - total;
		if (iov[i].iov_len > room)
			iov[i].iov_len = room;
		total += iov[i].iov_len;
	}
	return (int)total;
}
EXPORT_SYMBOL(verify_iovec);

}

// Runs copy(segment, bytes done before, bytes) over the message's entries
// for len bytes, consuming them; 0 or -EFAULT (also when the entries hold
// fewer than len bytes).
template <typename Copy>
static int iovec_consume(struct msghdr *msg, int len, Copy copy)
{
	struct iovec *iov = msg->msg_iov;
	struct iovec *end = iov + msg->msg_iovlen;
	for (int done = 0; len > 0; iov++) {
		if (iov == end)
			return -EFAULT;
		if (!iov->iov_len)
			continue;
		int n = (int)min<size_t>(iov->iov_len, (size_t)len);
		if (copy(msg_buf(msg, (void *)iov->iov_base), done, n))
			return -EFAULT;
		done += n;
		len -= n;
		iov->iov_len -= n;
		iov->iov_base = (char __user *)iov->iov_base + n;
	}
	return 0;
}

// The same from offset bytes into the vector, leaving it unchanged.
template <typename Copy>
static int iovec_at(const struct msghdr *msg, int offset, int len, Copy copy)
{
	const struct iovec *iov = msg->msg_iov;
	const struct iovec *end = iov + msg->msg_iovlen;
	for (int done = 0; len > 0; ++iov) {
		if (iov == end)
			return -EFAULT;
		if ((size_t)offset >= iov->iov_len) {
			offset -= (int)iov->iov_len;
			continue;
		}
		int n = (int)min<size_t>(iov->iov_len - offset, (size_t)len);
		if (copy(msg_buf(msg, (char *)iov->iov_base + offset), done, n))
			return -EFAULT;
		offset = 0;
		done += n;
		len -= n;
	}
	return 0;
}

extern "C" {

int memcpy_toiovec(struct msghdr *msg, const unsigned char *kdata, int len)
{
	return iovec_consume(msg, len, [kdata](io_buf to, int done, int n) { return copy_to_iobuf(to, kdata + done, n); });
}
EXPORT_SYMBOL(memcpy_toiovec);

int memcpy_toiovecend(const struct msghdr *msg, const unsigned char *kdata, int offset, int len)
{
	return iovec_at(msg, offset, len,
			[kdata](io_buf to, int done, int n) { return copy_to_iobuf(to, kdata + done, n); });
}
EXPORT_SYMBOL(memcpy_toiovecend);

int memcpy_fromiovec(unsigned char *kdata, struct msghdr *msg, int len)
{
	return iovec_consume(msg, len,
			     [kdata](io_buf from, int done, int n) { return copy_from_iobuf(kdata + done, from, n); });
}
EXPORT_SYMBOL(memcpy_fromiovec);

int memcpy_fromiovecend(unsigned char *kdata, const struct msghdr *msg, int offset, int len)
{
	return iovec_at(msg, offset, len,
			[kdata](io_buf from, int done, int n) { return copy_from_iobuf(kdata + done, from, n); });
}
EXPORT_SYMBOL(memcpy_fromiovecend);

// Copies and sums len bytes of src; *err becomes -EFAULT on a fault. A
// kernel source needs no access check.
static __wsum csum_copy_from_iobuf(const_io_buf src, void *dst, int len, __wsum sum, int *err)
{
	if (src.is_kernel())
		return csum_partial_copy_generic(src.kernel_addr(), dst, len, sum, nullptr, nullptr);
	if (!iobuf_access_ok(src, len)) {
		__builtin_memset(dst, 0, len);
		*err = -EFAULT;
		return sum;
	}
	return csum_partial_copy_generic((const void *)src.user_addr(), dst, len, sum, err, nullptr);
}

int csum_partial_copy_fromiovecend(unsigned char *kdata, const struct msghdr *msg, int offset, unsigned int len,
				   __wsum *csump)
{
	const struct iovec *iov = msg->msg_iov;
	__wsum csum = *csump;
	int partial_cnt = 0; // bytes of an unfinished 32-bit word already copied
	int err = 0;

	while ((size_t)offset >= iov->iov_len) {
		offset -= (int)iov->iov_len;
		iov++;
	}

	while (len > 0) {
		const_io_buf base = msg_buf(msg, (char *)iov->iov_base + offset);
		unsigned int copy = (unsigned int)min<size_t>(len, iov->iov_len - offset);
		offset = 0;

		// Finish the word the previous entry left open, so that every
		// summed run starts on a word of the message.
		if (partial_cnt) {
			unsigned int par_len = 4 - partial_cnt;
			if (par_len > copy) {
				if (copy_from_iobuf(kdata, base, copy))
					return -EFAULT;
				kdata += copy;
				partial_cnt += copy;
				len -= copy;
				iov++;
				if (len)
					continue;
				*csump = csum_partial(kdata - partial_cnt, partial_cnt, csum);
				return 0;
			}
			if (copy_from_iobuf(kdata, base, par_len))
				return -EFAULT;
			csum = csum_partial(kdata - partial_cnt, 4, csum);
			kdata += par_len;
			base += par_len;
			copy -= par_len;
			len -= par_len;
			partial_cnt = 0;
		}

		if (len > copy) {
			partial_cnt = copy % 4;
			if (partial_cnt) {
				copy -= partial_cnt;
				if (copy_from_iobuf(kdata + copy, base + copy, partial_cnt))
					return -EFAULT;
			}
		}

		if (copy) {
			csum = csum_copy_from_iobuf(base, kdata, copy, csum, &err);
			if (err)
				return -EFAULT;
		}
		len -= copy + partial_cnt;
		kdata += copy + partial_cnt;
		iov++;
	}
	*csump = csum;
	return 0;
}
EXPORT_SYMBOL(csum_partial_copy_fromiovecend);

}
