// The registry: registration rules, lookups by name, type and mask,
// larvals, module requests and the test hand-off.
#include "crypto_fixture.h"

namespace {

// The records these tests register mostly live on the test's own stack, so a test takes each
// listed one off again before it returns; otherwise the list would keep pointing into a dead
// frame.
struct registry : crypto_test {};

// One registration attempt and the result it must give. With name_len 0 the fixed names "valid"
// and "valid-drv" are used, so only the field under test varies.
struct reg_case {
	const char *what;
	u32 align_mask;
	u32 block_size;
	int prio;
	int name_len; // generic name of this many characters, empty driver name
	int err;
};
// An alignment mask must be one less than a power of two: 7 is binary 111 and passes, while 5
// (101) and 2 (10) have gaps. The suffix "-generic" adds 8 characters, so a 55-character name
// grows to 63 and fits, and one of 56 would reach 64 and is refused.
static const reg_case reg_cases[] = {
	{"align mask 2", 2, 8, 0, 0, -EINVAL},
	{"align mask 5", 5, 8, 0, 0, -EINVAL},
	{"align mask 7", 7, 8, 0, 0, 0},
	{"block size 513", 0, 513, 0, 0, -EINVAL},
	{"block size 512", 0, 512, 0, 0, 0},
	{"negative priority", 0, 8, -1, 0, -EINVAL},
	{"55-character name gets -generic", 0, 8, 0, 55, 0},
	{"56-character name", 0, 8, 0, 56, -ENAMETOOLONG},
};

TEST_F(registry, validation_table)
{
	for (const auto &c : reg_cases) {
		struct crypto_alg alg;
		std::string name = c.name_len ? std::string(c.name_len, 'n') : "valid";
		toy_cipher(&alg, name.c_str(), c.name_len ? "" : "valid-drv", c.prio);
		alg.alg_align_mask = c.align_mask;
		alg.alg_block_size = c.block_size;
		EXPECT_EQ(crypto_register_alg(&alg), c.err) << c.what;
		if (c.err) {
			// Earlier rows have been unregistered by now, so a single listed record would have to
			// come from this refused call.
			EXPECT_EQ(list_length(), 0) << c.what << ": nothing may be listed";
			continue;
		}
		if (c.name_len) {
			EXPECT_EQ(std::string(alg.alg_driver_name), name + "-generic") << c.what;
		}
		// The next rows use the name "valid" again and would fail as duplicates if this record
		// stayed listed.
		EXPECT_EQ(crypto_unregister_alg(&alg), 0) << c.what;
	}
}

TEST_F(registry, duplicates_are_refused_without_disturbing_the_listed_record)
{
	struct crypto_alg a, b, c;
	toy_cipher(&a, "dup", "dup-a", 100);
	toy_cipher(&b, "other", "dup", 100); // driver name equals a's generic name
	toy_cipher(&c, "dup-a", "dup-c", 100); // generic name equals a's driver name
	ASSERT_EQ(crypto_register_alg(&a), 0);

	// Holding a reference raises the count from 1 to 2, which makes a reset by the repeated
	// registration below visible.
	struct crypto_alg *got = crypto_alg_mod_lookup("dup", 0, 0);
	ASSERT_FALSE(IS_ERR(got));
	EXPECT_EQ(atomic_read(&a.alg_refcount), 2);

	// The record passed in is the listed one itself, so the duplicate check has to come before any
	// field of it is initialised.
	EXPECT_EQ(crypto_register_alg(&a), -EEXIST);
	EXPECT_EQ(atomic_read(&a.alg_refcount), 2) << "the listed record's count was reset";
	EXPECT_TRUE(a.alg_flags & CRYPTO_FLAG_TESTED) << "the listed record lost its test result";
	EXPECT_EQ(crypto_register_alg(&b), -EEXIST);
	EXPECT_EQ(crypto_register_alg(&c), -EEXIST);
	// Neither b nor c was listed, so a is the only record to unregister.
	EXPECT_EQ(list_length(), 1);

	crypto_mod_put(got);
	EXPECT_EQ(crypto_unregister_alg(&a), 0);
}

TEST_F(registry, priority_order_and_driver_names)
{
	struct crypto_alg low, high, same;
	toy_cipher(&low, "pick", "pick-low", 100);
	toy_cipher(&high, "pick", "pick-high", 300);
	toy_cipher(&same, "pick", "pick-same", 300);
	ASSERT_EQ(crypto_register_alg(&low), 0);
	ASSERT_EQ(crypto_register_alg(&high), 0);

	struct crypto_alg *got = crypto_alg_mod_lookup("pick", 0, 0);
	EXPECT_EQ(got, &high);
	EXPECT_EQ(atomic_read(&high.alg_refcount), 2);
	crypto_mod_put(got);

	// An exact driver name wins over a better generic match.
	got = crypto_alg_mod_lookup("pick-low", 0, 0);
	EXPECT_EQ(got, &low);
	crypto_mod_put(got);

	// Equal priority: the later registration.
	ASSERT_EQ(crypto_register_alg(&same), 0);
	got = crypto_alg_mod_lookup("pick", 0, 0);
	EXPECT_EQ(got, &same);
	crypto_mod_put(got);

	EXPECT_EQ(crypto_unregister_alg(&same), 0);
	EXPECT_EQ(crypto_unregister_alg(&high), 0);
	EXPECT_EQ(crypto_unregister_alg(&low), 0);
	// A record that has already been removed is reported as not found.
	EXPECT_EQ(crypto_unregister_alg(&low), -ENOENT);

	// The empty initialiser leaves the list link null, so removal has to find out that the record
	// is unlisted without following that link.
	struct crypto_alg never = {};
	EXPECT_EQ(crypto_unregister_alg(&never), -ENOENT) << "a record that was never listed";
}

TEST_F(registry, type_and_mask_select_the_kind)
{
	struct crypto_alg cipher, comp;
	toy_cipher(&cipher, "kinded", "kinded-cipher", 100);
	toy_cipher(&comp, "kinded", "kinded-comp", 200);
	// Set after toy_cipher has filled the record, so that both records share a generic name but
	// differ in kind.
	comp.alg_flags = CRYPTO_KIND_COMPRESS;
	ASSERT_EQ(crypto_register_alg(&cipher), 0);
	ASSERT_EQ(crypto_register_alg(&comp), 0);

	// The mask selects which flag bits are compared with the type. Comparing the kind bits leaves
	// only the cipher, although its priority is 100 against 200; with mask 0 below, the kind is
	// ignored and the higher priority wins.
	struct crypto_alg *got = crypto_alg_mod_lookup("kinded", CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	EXPECT_EQ(got, &cipher);
	crypto_mod_put(got);
	got = crypto_alg_mod_lookup("kinded", 0, 0);
	EXPECT_EQ(got, &comp);
	crypto_mod_put(got);
	EXPECT_EQ(crypto_has_alg("kinded", CRYPTO_KIND_AEAD, CRYPTO_KIND_MASK), 0);
	EXPECT_EQ(crypto_has_alg("kinded", CRYPTO_KIND_COMPRESS, CRYPTO_KIND_MASK), 1);

	EXPECT_EQ(crypto_unregister_alg(&comp), 0);
	EXPECT_EQ(crypto_unregister_alg(&cipher), 0);
}

TEST_F(registry, tested_bit_in_type_and_mask)
{
	struct crypto_alg good, bad;
	toy_cipher(&good, "sel", "sel-good", 100);
	toy_cipher(&bad, "sel", "sel-bad", 200);
	// This must be set before registering, because registration runs the test. Results are keyed
	// by driver name, and sel-good, which has no entry, passes.
	fake_alg_test_results = {{"sel-bad", -EINVAL}};
	ASSERT_EQ(crypto_register_alg(&good), 0);
	ASSERT_EQ(crypto_register_alg(&bad), 0) << "a failed test still registers";
	EXPECT_TRUE(good.alg_flags & CRYPTO_FLAG_TESTED);
	EXPECT_FALSE(bad.alg_flags & CRYPTO_FLAG_TESTED);

	// A bit in the mask is compared with the type; the tested bit in the type alone lifts the
	// default filter. So {TESTED, 0} admits both records and priority 200 wins, while {0, TESTED}
	// demands a clear bit and leaves only bad.
	struct {
		u32 type, mask;
		struct crypto_alg *want;
	} cases[] = {
		{0, 0, &good},                                   // untested never by default
		{CRYPTO_FLAG_TESTED, 0, &bad},                   // both: the better one
		{0, CRYPTO_FLAG_TESTED, &bad},                   // only untested ones
		{CRYPTO_FLAG_TESTED, CRYPTO_FLAG_TESTED, &good}, // only tested ones
	};
	for (auto &c : cases) {
		struct crypto_alg *got = crypto_alg_mod_lookup("sel", c.type, c.mask);
		EXPECT_EQ(got, c.want) << "type " << c.type << " mask " << c.mask;
		if (!IS_ERR(got))
			crypto_mod_put(got);
	}
	EXPECT_EQ(crypto_unregister_alg(&bad), 0);
	EXPECT_EQ(crypto_unregister_alg(&good), 0);
}

TEST_F(registry, a_missing_name_requests_modules_in_order)
{
	struct crypto_alg *got = crypto_alg_mod_lookup("nothing", 0, 0);
	EXPECT_EQ(PTR_ERR(got), -ENOENT);
	ASSERT_EQ(fake_module_request_count, 2);
	EXPECT_STREQ(fake_module_requests[0], "nothing");
	EXPECT_STREQ(fake_module_requests[1], "nothing-all");
	EXPECT_TRUE(fake_kthread_names.empty()) << "a name without '(' starts no probe";

	// A caller that refuses fallback users does not ask for "-all".
	fake_module_reset();
	got = crypto_alg_mod_lookup("nothing", 0, CRYPTO_FLAG_NEEDS_FALLBACK);
	EXPECT_EQ(PTR_ERR(got), -ENOENT);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "nothing");
	// While the modules are being requested a larval holds the name's place in the list; a failed
	// lookup must take it off again.
	EXPECT_EQ(list_length(), 0) << "the larval is gone";

	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup(nullptr, 0, 0)), -ENOENT);
}

// At namespace scope because the request hook receives nothing but the name.
struct crypto_alg loaded_alg;
// Runs inside the module request, as a module's init code would. The exact comparison ignores the
// second request, "loadme-all", which would otherwise register the record twice and get -EEXIST.
void load_on_request(const char *name)
{
	if (!strcmp(name, "loadme")) {
		EXPECT_EQ(crypto_register_alg(&loaded_alg), 0);
	}
}

TEST_F(registry, a_module_that_registers_the_name_satisfies_the_lookup)
{
	toy_cipher(&loaded_alg, "loadme", "loadme-mod", 0);
	fake_module_on_request = load_on_request;
	struct crypto_alg *got = crypto_alg_mod_lookup("loadme", 0, 0);
	EXPECT_EQ(got, &loaded_alg);
	EXPECT_EQ(fake_module_request_count, 2) << "both requests come before the second search";
	crypto_mod_put(got);
	EXPECT_EQ(crypto_unregister_alg(&loaded_alg), 0);
}

TEST_F(registry, a_module_going_away_is_passed_over)
{
	struct crypto_alg alg;
	// The test never reads this storage; it only passes the address to the record and to the fake
	// module helpers.
	static char mod_storage[256];
	auto *mod = (struct module *)mod_storage;
	toy_cipher(&alg, "modded", "modded-drv", 0);
	alg.alg_module = mod;
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	EXPECT_EQ(fake_module_refcount(mod), 0) << "the test larval's hold is gone";

	struct crypto_alg *got = crypto_alg_mod_lookup("modded", 0, 0);
	EXPECT_EQ(got, &alg);
	// A lookup pins the module along with the record, and crypto_mod_put drops both.
	EXPECT_EQ(fake_module_refcount(mod), 1);
	crypto_mod_put(got);
	EXPECT_EQ(fake_module_refcount(mod), 0);

	fake_module_set_going(mod, true);
	// The record is still listed, but its module can no longer be pinned, so the lookup behaves as
	// if the name were missing.
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("modded", 0, 0)), -ENOENT);
	fake_module_set_going(mod, false);
	EXPECT_EQ(crypto_unregister_alg(&alg), 0);
}

TEST_F(registry, unexpected_test_result_changes_nothing)
{
	struct crypto_alg alg;
	toy_cipher(&alg, "quiet", "quiet-drv", 0);
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	// Registration has already consumed its own test result, so no larval is waiting for the one
	// reported below.
	u32 flags = alg.alg_flags;
	// Drops earlier output so that the whole log can be compared with one message.
	fake_printk_clear();
	crypto_alg_tested("quiet-drv", -5);
	EXPECT_STREQ(fake_printk_log, "<3>alg: Unexpected test result for quiet-drv: -5\n");
	EXPECT_EQ(alg.alg_flags, flags);
	EXPECT_EQ(crypto_unregister_alg(&alg), 0);
}

TEST_F(registry, a_dead_record_cannot_register_again)
{
	struct crypto_alg alg;
	toy_cipher(&alg, "once", "once-drv", 0);
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	ASSERT_EQ(crypto_unregister_alg(&alg), 0);
	EXPECT_TRUE(alg.alg_flags & CRYPTO_FLAG_DEAD);
	// The dead flag stays in the record after removal, and registration refuses it with an error
	// distinct from those for bad fields and duplicates.
	EXPECT_EQ(crypto_register_alg(&alg), -EAGAIN);
}

// googletest constructs the fixture before it calls SetUp, so the flag is in place by then.
struct no_manager : crypto_test {
	no_manager() { with_manager = false; }
};

TEST_F(no_manager, registration_marks_tested_after_asking_for_the_manager)
{
	struct crypto_alg alg;
	toy_cipher(&alg, "lonely", "lonely-drv", 0);
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	EXPECT_TRUE(alg.alg_flags & CRYPTO_FLAG_TESTED);
	EXPECT_TRUE(fake_alg_test_calls.empty());
	// With nobody to run the test, registration asks once for the manager's module and, when none
	// appears, marks the record tested itself.
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "cryptomgr");
	EXPECT_EQ(list_length(), 1) << "the test larval was killed";
	EXPECT_EQ(crypto_unregister_alg(&alg), 0);
}

// Brings the manager up in the middle of a registration, while its module is being requested.
void load_manager(const char *name)
{
	if (!strcmp(name, "cryptomgr"))
		cryptomgr_init();
}

TEST_F(no_manager, a_loaded_manager_runs_the_test)
{
	fake_module_on_request = load_manager;
	struct crypto_alg alg;
	toy_cipher(&alg, "late", "late-drv", 0);
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	// The manager was absent when registration began, so this call shows that the test is offered
	// again after the module request. It runs once, under the driver name.
	ASSERT_EQ(fake_alg_test_calls.size(), 1u);
	EXPECT_EQ(fake_alg_test_calls[0], "late-drv");
	EXPECT_EQ(crypto_unregister_alg(&alg), 0);
	// Balances the cryptomgr_init made by the hook.
	cryptomgr_exit();
}

} // namespace
