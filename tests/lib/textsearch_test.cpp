/*
 * Registers a simple search algorithm with the textsearch registry and drives it through the
 * public calls. textsearch_prepare finds an algorithm by name, pins its owner and calls its init;
 * a find call runs it over the text; textsearch_destroy runs its destroy hook and drops the pin.
 * The fixture resets the fake module layer and the counters and registers "naive" before each
 * test, then unregisters it. An algorithm that a test adds itself must be unregistered by that
 * test.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "ktypes.h"
#include <orvane/textsearch.h>
#include "fake_module.h"

namespace {

// A plain scan over the provider's blocks, as a module would register it.
struct naive_priv {
	// Length of the pattern bytes that follow directly in the same allocation; naive_init asks for
	// sizeof(naive_priv) + len to make room for them.
	unsigned int len;
	unsigned char pattern[];
};
int destroyed, finished;

// Failure is returned as an error pointer and not as null, so callers test with IS_ERR.
// textsearch_prepare hands the code on to its own caller.
textsearch_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	// An arbitrary limit that gives the tests an init error to provoke: prepare_errors passes 65
	// bytes.
	if (len > 64)
		return (textsearch_config *)ERR_PTR(-E2BIG);
	textsearch_config *conf = alloc_ts_config(sizeof(naive_priv) + len, gfp);
	if (IS_ERR(conf))
		return conf;
	auto *p = (naive_priv *)ts_config_priv(conf);
	p->len = len;
	memcpy(p->pattern, pattern, len);
	return conf;
}

// Returns the match's offset from the start of the text, not of the block, or UINT_MAX if the
// provider runs out of blocks. In "hayneedlehayneedle" the match is at i = 3 with consumed 0, so
// it returns 3 and leaves state->offset at 4, where a continued search would resume.
unsigned int naive_find(textsearch_config *conf, textsearch_state *state)
{
	auto *p = (naive_priv *)ts_config_priv(conf);
	const u8 *text;
	unsigned int consumed = state->offset, n;
	while ((n = conf->get_next_block(consumed, &text, conf, state)) != 0) {
		// The sum keeps a short block out of the loop: for 5 bytes and a pattern of 6, 0 + 6 <= 5
		// is false. Written as n - p->len, the unsigned difference would wrap.
		for (unsigned int i = 0; i + p->len <= n; i++)
			if (!memcmp(text + i, p->pattern, p->len)) {
				state->offset = consumed + i + 1;
				return consumed + i;
			}
		consumed += n;
	}
	return UINT_MAX;
}

void naive_destroy(textsearch_config *) { destroyed++; }
void *naive_pattern(textsearch_config *conf) { return ((naive_priv *)ts_config_priv(conf))->pattern; }
unsigned int naive_pattern_len(textsearch_config *conf) { return ((naive_priv *)ts_config_priv(conf))->len; }

// Used only for its address, as the owner whose reference count the tests check; no module object
// is built here.
alignas(8) char module_storage[64];
module *const naive_module = (module *)module_storage;

// Builds a complete algorithm that tests can spoil one field at a time. Registration links the
// object itself through its list member, so it must stay at the same address until it is
// unregistered; returning it by value is fine only because that comes later.
textsearch_ops make_ops(const char *name)
{
	textsearch_ops o{};
	o.name = name;
	o.init = naive_init;
	o.find = naive_find;
	o.destroy = naive_destroy;
	o.get_pattern = naive_pattern;
	o.get_pattern_len = naive_pattern_len;
	o.owner = naive_module;
	return o;
}

struct textsearch : ::testing::Test {
	textsearch_ops naive = make_ops("naive");
	void SetUp() override
	{
		fake_module_reset();
		destroyed = finished = 0;
		ASSERT_EQ(textsearch_register(&naive), 0);
	}
	void TearDown() override { textsearch_unregister(&naive); }
};

// Outside the fixture because load_late receives only a name and has no other way to reach it.
textsearch_ops autoloaded = make_ops("late");
void load_late(const char *name)
{
	// Plays the module that registers its algorithm while being loaded. The request carries the
	// prefix "ts_" before the algorithm's name; other requests register nothing, so the lookup
	// still fails.
	if (!strcmp(name, "ts_late")) {
		EXPECT_EQ(textsearch_register(&autoloaded), 0);
	}
}

} // namespace

TEST_F(textsearch, find_continuous_over_linear_data)
{
	textsearch_config *conf = textsearch_prepare("naive", "needle", 6, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(conf->ops, &naive);
	EXPECT_EQ(fake_module_refcount(naive_module), 1) << "prepare pins the algorithm's module";
	textsearch_state st;
	const char *hay = "hayneedlehayneedle";
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay, strlen(hay)), 3u);
	// The second "needle" starts at 12 in hay, which is 8 after skipping 4 bytes. The offset left
	// in st by the previous search has no effect.
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay + 4, strlen(hay) - 4), 8u) << "each call starts at 0";
	EXPECT_EQ(textsearch_find_continuous(conf, &st, "needl", 5), UINT_MAX);
	EXPECT_EQ(textsearch_find_continuous(conf, &st, "", 0), UINT_MAX);
	// The finish hook belongs to the configuration and is optional: the searches above ran without
	// one. One search must call it once.
	conf->finish = [](textsearch_config *, textsearch_state *) { finished++; };
	EXPECT_EQ(textsearch_find_continuous(conf, &st, "needle", 6), 0u);
	EXPECT_EQ(finished, 1);
	EXPECT_EQ(memcmp(conf->ops->get_pattern(conf), "needle", 6), 0);
	textsearch_destroy(conf);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(fake_module_refcount(naive_module), 0) << "destroy drops the module reference";
}

TEST_F(textsearch, prepare_errors)
{
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 0, GFP_KERNEL, TS_AUTOLOAD)), -EINVAL);
	EXPECT_EQ(fake_module_request_count, 0) << "length 0 fails before any lookup";

	EXPECT_EQ(PTR_ERR(textsearch_prepare("nosuch", "x", 1, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_EQ(fake_module_request_count, 0) << "no module request without the autoload flag";
	EXPECT_EQ(PTR_ERR(textsearch_prepare("nosuch", "x", 1, GFP_KERNEL, TS_AUTOLOAD)), -ENOENT);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "ts_nosuch");

	// The algorithm's own init error is passed on and the module let go.
	char big[65] = {};
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", big, sizeof(big), GFP_KERNEL, 0)), -E2BIG);
	EXPECT_EQ(fake_module_refcount(naive_module), 0);

	// A module on its way out cannot be pinned: its algorithm is not found.
	fake_module_set_going(naive_module, true);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 1, GFP_KERNEL, 0)), -ENOENT);
	fake_module_set_going(naive_module, false);
}

TEST_F(textsearch, autoload_registers_then_finds)
{
	// The first lookup misses, the request runs load_late, and textsearch_prepare must then look
	// again to succeed.
	fake_module_on_request = load_late;
	textsearch_config *conf = textsearch_prepare("late", "ab", 2, GFP_KERNEL, TS_AUTOLOAD);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "ts_late");
	textsearch_state st;
	EXPECT_EQ(textsearch_find_continuous(conf, &st, "xxab", 4), 2u);
	textsearch_destroy(conf);
	// TearDown removes only "naive". Left registered, "late" would stay in the registry for the
	// tests that follow.
	EXPECT_EQ(textsearch_unregister(&autoloaded), 0);
}

TEST_F(textsearch, registration_rules)
{
	textsearch_ops dup = make_ops("naive");
	EXPECT_EQ(textsearch_register(&dup), -EEXIST);
	const char *missing[] = {"name", "find", "init", "get_pattern", "get_pattern_len"};
	// Each round clears one required field. Registration fails every time, so there is nothing to
	// unregister.
	for (const char *slot : missing) {
		textsearch_ops o = make_ops("other");
		if (!strcmp(slot, "name"))
			o.name = nullptr;
		if (!strcmp(slot, "find"))
			o.find = nullptr;
		if (!strcmp(slot, "init"))
			o.init = nullptr;
		if (!strcmp(slot, "get_pattern"))
			o.get_pattern = nullptr;
		if (!strcmp(slot, "get_pattern_len"))
			o.get_pattern_len = nullptr;
		EXPECT_EQ(textsearch_register(&o), -EINVAL) << slot;
	}
	textsearch_ops nodestroy = make_ops("plain");
	nodestroy.destroy = nullptr;
	nodestroy.owner = nullptr;
	EXPECT_EQ(textsearch_register(&nodestroy), 0) << "destroy and owner are optional";
	textsearch_config *conf = textsearch_prepare("plain", "z", 1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	// With no destroy hook and no owner, textsearch_destroy must skip both the call and the module
	// release.
	textsearch_destroy(conf);

	EXPECT_EQ(textsearch_unregister(&nodestroy), 0);
	EXPECT_EQ((void *)nodestroy.list.prev, (void *)0x00200200) << "the back link is poisoned";
	// The second attempt must report that the entry is absent and not unlink it again through its
	// poisoned links.
	EXPECT_EQ(textsearch_unregister(&nodestroy), -ENOENT);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("plain", "z", 1, GFP_KERNEL, 0)), -ENOENT);
	// Unregistering leaves the rest of the registry walkable.
	conf = textsearch_prepare("naive", "z", 1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	textsearch_destroy(conf);
}
