// Unix socket names: checking an address, the hash of an abstract name,
// and the name record shared by a listener and its connections.
#include <net/af_unix.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/abi/socket.h>

extern "C" {

unsigned unix_name_hash(const void *addr, int len)
{
	// A one's-complement sum of the big-endian 16-bit words; only the list
	// it picks matters.
	const u8 *p = (const u8 *)addr;
	u64 sum = 0;
	int i = 0;
	for (; i + 1 < len; i += 2)
		sum += (u32)(p[i] << 8 | p[i + 1]);
	if (i < len)
		sum += (u32)p[i] << 8;
	while (sum >> 32)
		sum = (sum & 0xffffffffu) + (sum >> 32);
	u32 h = (u32)sum;
	return (h ^ h >> 16 ^ h >> 8 ^ h >> 24) & (UNIX_HASH_SIZE - 1);
}

int unix_mkname(struct sockaddr_un *sunaddr, int len, unsigned *hashp)
{
	if (len <= (int)sizeof(short) || len > (int)sizeof(*sunaddr))
		return -EINVAL;
	if (!sunaddr || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (sunaddr->sun_path[0]) {
		// The kernel copy has room past the caller's bytes: a full path
		// without a terminator gets one there.
		((char *)sunaddr)[len] = 0;
		*hashp = UNIX_FS_NAME_HASH;
		return (int)sizeof(short) + (int)strnlen(sunaddr->sun_path, len - sizeof(short)) + 1;
	}
	*hashp = unix_name_hash(sunaddr, len);
	return len;
}

struct unix_name *unix_name_alloc(const struct sockaddr_un *sunaddr, int len, unsigned hash)
{
	struct unix_name *addr = (struct unix_name *)kzalloc(sizeof(*addr), GFP_KERNEL);
	if (!addr)
		return nullptr;
	memcpy(addr->bytes, sunaddr, len);
	addr->len = len;
	addr->hash = hash;
	atomic_set(&addr->refcnt, 1);
	return addr;
}

void unix_name_put(struct unix_name *addr)
{
	if (atomic_dec_and_test(&addr->refcnt))
		kfree(addr);
}
}
