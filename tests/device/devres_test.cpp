// Managed resources and their groups on a device that is never added.
#include "device_fixture.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>

namespace {

std::vector<std::string> freed;
void note_release(struct device *, void *res) { freed.push_back((const char *)res); }

class DevresTest : public ::testing::Test {
protected:
	struct device dev {};
	void SetUp() override
	{
		device_initialize(&dev);
		freed.clear();
	}
	void TearDown() override { devres_release_on_detach(&dev); }
	void *res(const char *name)
	{
		auto *p = (char *)devres_alloc(note_release, 8, GFP_KERNEL);
		snprintf(p, 8, "%s", name);
		devres_add(&dev, p);
		return p;
	}
};

TEST_F(DevresTest, detach_releases_newest_first)
{
	res("A");
	res("B");
	res("C");
	EXPECT_EQ(devres_release_on_detach(&dev), 3);
	EXPECT_EQ(freed, (std::vector<std::string>{"C", "B", "A"}));
	EXPECT_EQ(devres_release_on_detach(&dev), 0);
}

TEST_F(DevresTest, releasing_an_open_group_takes_everything_after_it)
{
	res("before");
	void *g1 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	res("in1");
	void *g2 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	ASSERT_NE(g2, nullptr);
	res("in2");
	EXPECT_EQ(devres_release_group(&dev, g1), 2);
	EXPECT_EQ(freed, (std::vector<std::string>{"in2", "in1"}));
	freed.clear();
	EXPECT_EQ(devres_release_on_detach(&dev), 1);
	EXPECT_EQ(freed, (std::vector<std::string>{"before"}));
}

TEST_F(DevresTest, nested_groups_and_a_group_that_closes_late)
{
	void *g1 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	res("a");
	void *g2 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	res("b");
	devres_close_group(&dev, g2);
	void *g3 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	res("c");
	devres_close_group(&dev, g1);
	res("after");
	devres_close_group(&dev, g3);

	// g2 lies wholly inside g1; g3 opened inside it but closed after, so its
	// markers stay and only its resource inside g1's range goes.
	EXPECT_EQ(devres_release_group(&dev, g1), 3);
	EXPECT_EQ(freed, (std::vector<std::string>{"c", "b", "a"}));
	freed.clear();
	EXPECT_EQ(devres_release_group(&dev, g3), 1);
	EXPECT_EQ(freed, (std::vector<std::string>{"after"}));
	unsigned warns = host_warn_count;
	EXPECT_EQ(devres_release_group(&dev, g2), 0);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(DevresTest, removing_a_group_keeps_its_members)
{
	void *g = devres_open_group(&dev, &dev, GFP_KERNEL);
	EXPECT_EQ(g, &dev);
	res("m1");
	res("m2");
	devres_close_group(&dev, g);
	devres_remove_group(&dev, g);
	EXPECT_TRUE(freed.empty());
	EXPECT_EQ(devres_release_on_detach(&dev), 2);
	EXPECT_EQ(freed, (std::vector<std::string>{"m2", "m1"}));
}

int name_match(struct device *, void *res, void *data) { return strcmp((char *)res, (char *)data) == 0; }

TEST_F(DevresTest, find_get_remove_and_destroy)
{
	void *x1 = res("x");
	void *y = res("y");
	void *x2 = res("x");
	EXPECT_EQ(devres_find(&dev, note_release, nullptr, nullptr), x2);
	EXPECT_EQ(devres_find(&dev, note_release, name_match, (void *)"y"), y);
	EXPECT_EQ(devres_find(&dev, note_release, name_match, (void *)"z"), nullptr);

	void *fresh = devres_alloc(note_release, 8, GFP_KERNEL);
	snprintf((char *)fresh, 8, "y");
	EXPECT_EQ(devres_get(&dev, fresh, name_match, (void *)"y"), y);

	EXPECT_EQ(devres_remove(&dev, note_release, name_match, (void *)"x"), x2);
	devres_free(x2);
	EXPECT_EQ(devres_destroy(&dev, note_release, name_match, (void *)"z"), -ENOENT);
	EXPECT_EQ(devres_destroy(&dev, note_release, name_match, (void *)"y"), 0);
	EXPECT_TRUE(freed.empty());
	EXPECT_EQ(devres_release_on_detach(&dev), 1);
	EXPECT_EQ(freed, (std::vector<std::string>{"x"}));
	(void)x1;
}

TEST_F(DevresTest, managed_memory)
{
	void *p = devm_kzalloc(&dev, 64, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(((unsigned char *)p)[63], 0);
	EXPECT_EQ((uintptr_t)p % 8, 0u);
	devm_kfree(&dev, p);
	unsigned warns = host_warn_count;
	int other;
	devm_kfree(&dev, &other);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(devres_release_on_detach(&dev), 0);
}

} // namespace
