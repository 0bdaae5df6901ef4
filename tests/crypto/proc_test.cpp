// The text of /proc/crypto.
#include "crypto_fixture.h"
#include <orvane/module.h>
#include <orvane/seq_file.h>
#include <orvane/proc_fs.h>
#include <string>
#include <vector>

// Declared by hand with C linkage. The fixture pairs the two calls around each test, so a test
// body starts with the entry already made.
extern "C" int crypto_proc_init(void);
extern "C" void crypto_proc_exit(void);

namespace {

struct proc_crypto : crypto_test {
	void SetUp() override
	{
		crypto_test::SetUp();
		ASSERT_EQ(crypto_proc_init(), 0);
	}
	void TearDown() override
	{
		crypto_proc_exit();
		// Checked between the exit call and the base teardown, so that an empty list here is the
		// work of crypto_proc_exit alone.
		EXPECT_TRUE(fake_proc_entries.empty());
		crypto_test::TearDown();
	}
};

// The show hook of a frontend. Its lines take the place of the per-kind ones: the "fr" record
// expected below has no key size lines, unlike "des", which toy_cipher also set up.
void frontend_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_printf(m, "type         : shown by its kind\n");
	seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
}

TEST_F(proc_crypto, one_record_per_entry_newest_first)
{
	ASSERT_EQ(fake_proc_entries.size(), 1u);
	EXPECT_EQ(fake_proc_entries.front().name, "crypto");
	// With nothing registered the text is empty; there is no heading line.
	EXPECT_EQ(fake_proc_read("crypto"), "");

	// These records live on the stack, so they have to be unregistered again before the test
	// returns.
	struct crypto_alg des, comp, digest, other, fronted;
	toy_cipher(&des, "des", "des-generic", 0);
	des.alg_u.cipher.min_keysize = des.alg_u.cipher.max_keysize = 8;
	toy_cipher(&comp, "squash", "squash-drv", 10);
	// Assigned rather than or-ed in, so the kind that toy_cipher chose is replaced.
	comp.alg_flags = CRYPTO_KIND_COMPRESS;
	toy_cipher(&digest, "dig", "dig-drv", 20);
	digest.alg_flags = CRYPTO_KIND_DIGEST;
	digest.alg_block_size = 64;
	digest.alg_u.cipher.min_keysize = 16; // the first word of the per-kind part
	toy_cipher(&other, "odd", "odd-drv", 30);
	other.alg_flags = CRYPTO_KIND_RNG;
	static char modrec[sizeof(struct module)];
	auto *mod = (struct module *)modrec;
	strcpy(mod->name, "odd_mod");
	// The module line prints this name. The other records keep what toy_cipher gave them and print
	// "kernel".
	other.alg_module = mod;
	static const struct crypto_type frontend = {.show = frontend_show};
	toy_cipher(&fronted, "fr", "fr-drv", 40);
	fronted.alg_frontend = &frontend;
	fronted.alg_block_size = 16;

	// Results are looked up by driver name. The -1 turns the selftest line of "odd" into
	// "unknown", yet its registration still returns 0.
	fake_alg_test_results = {{"odd-drv", -1}};
	// Registered in the reverse of the expected text: des goes in first and is printed last.
	for (auto *a : {&des, &comp, &digest, &other, &fronted})
		ASSERT_EQ(crypto_register_alg(a), 0);

	EXPECT_EQ(fake_proc_read("crypto"),
		  "name         : fr\n"
		  "driver       : fr-drv\n"
		  "module       : kernel\n"
		  "priority     : 40\n"
		  "refcnt       : 1\n"
		  "selftest     : passed\n"
		  "type         : shown by its kind\n"
		  "blocksize    : 16\n"
		  "\n"
		  "name         : odd\n"
		  "driver       : odd-drv\n"
		  "module       : odd_mod\n"
		  "priority     : 30\n"
		  "refcnt       : 1\n"
		  "selftest     : unknown\n"
		  "type         : unknown\n"
		  "\n"
		  "name         : dig\n"
		  "driver       : dig-drv\n"
		  "module       : kernel\n"
		  "priority     : 20\n"
		  "refcnt       : 1\n"
		  "selftest     : passed\n"
		  "type         : digest\n"
		  "blocksize    : 64\n"
		  "digestsize   : 16\n"
		  "\n"
		  "name         : squash\n"
		  "driver       : squash-drv\n"
		  "module       : kernel\n"
		  "priority     : 10\n"
		  "refcnt       : 1\n"
		  "selftest     : passed\n"
		  "type         : compression\n"
		  "\n"
		  "name         : des\n"
		  "driver       : des-generic\n"
		  "module       : kernel\n"
		  "priority     : 0\n"
		  "refcnt       : 1\n"
		  "selftest     : passed\n"
		  "type         : cipher\n"
		  "blocksize    : 8\n"
		  "min keysize  : 8\n"
		  "max keysize  : 8\n"
		  "\n");

	for (auto *a : {&des, &comp, &digest, &other, &fronted})
		EXPECT_EQ(crypto_unregister_alg(a), 0);
}

TEST_F(proc_crypto, a_lookup_in_progress_shows_its_larval)
{
	struct crypto_template tmpl;
	struct crypto_alg base;
	toy_cipher(&base, "toy", "toy-drv", 0);
	ASSERT_EQ(crypto_register_alg(&base), 0);
	tt_template(&tmpl);
	ASSERT_EQ(crypto_register_template(&tmpl), 0);

	std::string during;
	// The hook runs while the lookup waits for its completion, the moment when the larval stands
	// in the list. A read after the lookup has returned would be too late.
	fake_completion_wait_hook = [&] { during = fake_proc_read("crypto"); };
	struct crypto_alg *got = crypto_alg_mod_lookup("tt(toy)", CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	ASSERT_FALSE(IS_ERR(got));
	crypto_mod_put(got);

	char flags[16];
	// Built from the constants, so the test does not depend on their numeric values.
	snprintf(flags, sizeof(flags), "0x%x", CRYPTO_KIND_CIPHER | CRYPTO_FLAG_TESTED | CRYPTO_FLAG_LARVAL);
	// Compares just the first record, which is the larval because the newest comes first. The + 2
	// keeps the blank line that ends it.
	EXPECT_EQ(during.substr(0, during.find("\n\n") + 2), std::string("name         : tt(toy)\n"
									  "driver       : \n"
									  "module       : kernel\n"
									  "priority     : -1\n"
									  "refcnt       : 2\n"
									  "selftest     : passed\n"
									  "type         : larval\n"
									  "flags        : ") +
									  flags + "\n\n");
	// The template goes before the base, since tt(toy) was built on top of toy.
	crypto_unregister_template(&tmpl);
	EXPECT_EQ(crypto_unregister_alg(&base), 0);
}

// The registry stand-in: an entry's handle stays its own while more
// entries are made and others removed.
TEST(fake_proc_registry, a_handle_stays_with_its_entry)
{
	// The entry list is global, so it is emptied before and after the test.
	fake_crypto_deps_reset();
	// Gives the address of the entry with that name, or null. Handles are compared with it as
	// plain addresses, so an entry that moved in memory would show up.
	auto record_of = [](const std::string &name) -> const void * {
		for (const fake_proc_entry &e : fake_proc_entries)
			if (e.name == name)
				return &e;
		return nullptr;
	};
	std::vector<struct proc_dir_entry *> handles;
	for (int i = 0; i < 33; i++)
		handles.push_back(proc_create_data(("e" + std::to_string(i)).c_str(), 0444, nullptr, nullptr, nullptr));
	// One entry goes from the front and one from the middle; the handles of the 31 that remain are
	// then checked.
	remove_proc_entry("e0", nullptr);
	remove_proc_entry("e16", nullptr);
	for (int i = 1; i < 33; i++)
		if (i != 16)
			EXPECT_EQ((const void *)handles[i], record_of("e" + std::to_string(i))) << i;
	fake_crypto_deps_reset();
}

} // namespace
