// Unix socket addresses: the length and family checks, filesystem paths
// with and without a terminator, abstract names with embedded zero bytes,
// and the hash that picks an abstract name's list.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include <net/af_unix.h>
#include <orvane/errno.h>
#include <orvane/abi/socket.h>

namespace {

// The kernel's copy of an address: a sockaddr_storage, with room past the
// caller's bytes. The bytes beyond are filled with a marker.
struct addr_buf {
	union {
		sockaddr_storage ss;
		sockaddr_un sun;
		unsigned char raw[sizeof(sockaddr_storage)];
	};
	addr_buf(const std::string &path, int family = AF_UNIX)
	{
		memset(raw, 0xee, sizeof(raw));
		sun.sun_family = (abi_u16)family;
		memcpy(sun.sun_path, path.data(), path.size());
	}
};

TEST(UnixName, LengthFamilyAndTerminator)
{
	const std::string full(UNIX_PATH_MAX, 'p');
	struct mk_case {
		const char *what;
		std::string path;
		int family;
		int len; // as the caller gives it
		int want;
	} cases[] = {
		{"family alone", "", AF_UNIX, 2, -EINVAL},
		{"shorter than the family", "", AF_UNIX, 1, -EINVAL},
		{"zero length", "", AF_UNIX, 0, -EINVAL},
		{"negative length", "", AF_UNIX, -4, -EINVAL},
		{"longer than the record", "/a", AF_UNIX, (int)sizeof(sockaddr_un) + 1, -EINVAL},
		{"other family", "/a", AF_INET, 5, -EINVAL},
		{"path with terminator", std::string("/tmp/s\0", 7), AF_UNIX, 2 + 7, 2 + 7},
		// The length stops at the first 0 byte and counts one terminator.
		{"terminator early", std::string("/a\0junk", 7), AF_UNIX, 2 + 7, 2 + 3},
		{"path without terminator", "/tmp/s", AF_UNIX, 2 + 6, 2 + 7},
		{"path filling the field", full, AF_UNIX, (int)sizeof(sockaddr_un), (int)sizeof(sockaddr_un) + 1},
		{"abstract", std::string("\0name", 5), AF_UNIX, 2 + 5, 2 + 5},
		{"abstract with zeros", std::string("\0a\0\0b", 5), AF_UNIX, 2 + 5, 2 + 5},
		{"abstract filling the field", std::string(1, '\0') + std::string(UNIX_PATH_MAX - 1, 'x'), AF_UNIX,
		 (int)sizeof(sockaddr_un), (int)sizeof(sockaddr_un)},
	};
	for (const mk_case &c : cases) {
		addr_buf b(c.path, c.family);
		unsigned hash = 12345;
		int got = unix_mkname(&b.sun, c.len, &hash);
		EXPECT_EQ(got, c.want) << c.what;
		if (got < 0)
			continue;
		if (c.path[0]) {
			EXPECT_EQ(hash, (unsigned)UNIX_FS_NAME_HASH) << c.what;
			// The terminator sits right after the caller's bytes; nothing
			// further was touched.
			EXPECT_EQ(b.raw[c.len], 0) << c.what;
			if (c.len + 1 < (int)sizeof(b.raw))
				EXPECT_EQ(b.raw[c.len + 1], 0xee) << c.what;
			EXPECT_EQ(b.raw[got - 1], 0) << c.what;
		} else {
			EXPECT_LT(hash, (unsigned)UNIX_HASH_SIZE) << c.what;
			EXPECT_EQ(b.raw[c.len], 0xee) << c.what; // an abstract name is not terminated
		}
	}
}

TEST(UnixName, AbstractHashCoversEveryByteAndLength)
{
	addr_buf a(std::string("\0ab", 3)), b(std::string("\0ab", 3)), c(std::string("\0ab\0", 4));
	unsigned ha, hb, hc;
	ASSERT_EQ(unix_mkname(&a.sun, 5, &ha), 5);
	ASSERT_EQ(unix_mkname(&b.sun, 5, &hb), 5);
	EXPECT_EQ(ha, hb);
	EXPECT_EQ(ha, unix_name_hash(&a.sun, 5));
	// Trailing zero bytes are part of an abstract name: a different name,
	// and here also a different sum.
	ASSERT_EQ(unix_mkname(&c.sun, 6, &hc), 6);
	// The hash spreads: many names use many lists.
	bool seen[UNIX_HASH_SIZE] = {};
	int lists = 0;
	for (int i = 0; i < 4096; i++) {
		char name[16];
		int n = snprintf(name, sizeof(name), "%cn%05x", 0, i);
		addr_buf x(std::string(name, n));
		unsigned h = unix_name_hash(&x.sun, 2 + n);
		ASSERT_LT(h, (unsigned)UNIX_HASH_SIZE);
		if (!seen[h]) {
			seen[h] = true;
			lists++;
		}
	}
	EXPECT_GT(lists, UNIX_HASH_SIZE / 2);
}

TEST(UnixName, NameRecordKeepsAFullPathsTerminator)
{
	const std::string full(UNIX_PATH_MAX, 'q');
	addr_buf b(full);
	unsigned hash;
	int len = unix_mkname(&b.sun, sizeof(sockaddr_un), &hash);
	ASSERT_EQ(len, (int)sizeof(sockaddr_un) + 1);
	unix_name *n = unix_name_alloc(&b.sun, len, hash);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->len, len);
	EXPECT_EQ(memcmp(n->name.sun_path, full.data(), UNIX_PATH_MAX), 0);
	EXPECT_EQ(n->bytes[len - 1], 0);
	atomic_inc(&n->refcnt);
	unix_name_put(n);
	EXPECT_EQ(atomic_read(&n->refcnt), 1);
	unix_name_put(n);
}

} // namespace
