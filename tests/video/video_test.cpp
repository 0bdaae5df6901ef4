// The "video_output" class and its "state" attribute over the driver model
// and sysfs, and the framebuffer client chain.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/video_output.h>
#include <orvane/fb_notify.h>
#include <orvane/sysfs.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "model_boot.h"

namespace {

// On success the caller holds a reference to the node in *sd and must drop it with sysfs_put()
// after using the attribute. When the lookup fails both results are null and there is nothing to
// drop.
struct device_attribute *state_attr(struct output_device *od, struct sysfs_node **sd)
{
	*sd = sysfs_get_dirent(od->dev.kobj.sd, nullptr, "state");
	return *sd ? container_of((*sd)->s_attr, struct device_attribute, attr) : nullptr;
}

std::string read_state(struct output_device *od)
{
	struct sysfs_node *sd;
	struct device_attribute *da = state_attr(od, &sd);
	if (!da)
		return "<none>";
	char *buf = (char *)kzalloc(4096, GFP_KERNEL);
	ssize_t n = da->show(&od->dev, da, buf);
	std::string s(buf, n > 0 ? (size_t)n : 0);
	kfree(buf);
	sysfs_put(sd);
	return s;
}

ssize_t write_state(struct output_device *od, const char *text)
{
	struct sysfs_node *sd;
	struct device_attribute *da = state_attr(od, &sd);
	if (!da)
		return -ENOENT;
	ssize_t n = da->store(&od->dev, da, text, strlen(text));
	sysfs_put(sd);
	return n;
}

int status_word = 5;
std::vector<int> requests;
int panel_get(struct output_device *) { return status_word; }
int panel_set(struct output_device *od)
{
	// The request is taken from the device record, so the store method must set request_state
	// before it calls this.
	requests.push_back(od->request_state);
	return 0;
}
const struct output_properties panel_props = {panel_set, panel_get};

class VideoOutput : public ::testing::Test {
protected:
	void SetUp() override
	{
		// SetUp runs for each test but the class can be registered only once in a process, hence
		// the static flag.
		static bool registered;
		model_test_boot();
		if (!registered) {
			ASSERT_EQ(video_output_class_init(), 0);
			registered = true;
		}
		requests.clear();
	}
};

TEST_F(VideoOutput, StateReadsTheStatusAndWritesRequests)
{
	int priv;
	struct output_device *od = video_output_register("panel0", nullptr, &priv, &panel_props);
	ASSERT_FALSE(IS_ERR(od));
	EXPECT_STREQ(dev_name(&od->dev), "panel0");
	EXPECT_EQ(dev_get_drvdata(&od->dev), &priv);
	EXPECT_EQ(read_state(od), "00000005\n");

	// The prefix picks the base, so "0x10" is 16 and "010" is octal 8. One trailing newline is
	// accepted and counted in the result; a second one, other trailing text or no digits gives
	// -EINVAL without reaching panel_set().
	struct Case {
		const char *text;
		ssize_t result;
		int request; // -1: none made
	} cases[] = {
		{"0x10", 4, 16}, {"010", 3, 8}, {"3", 1, 3}, {"3\n", 2, 3},
		{"3x", -EINVAL, -1}, {"3\n\n", -EINVAL, -1}, {"", -EINVAL, -1},
	};
	for (const Case &c : cases) {
		requests.clear();
		EXPECT_EQ(write_state(od, c.text), c.result) << c.text;
		if (c.request < 0) {
			EXPECT_TRUE(requests.empty()) << c.text;
		} else {
			ASSERT_EQ(requests.size(), 1u) << c.text;
			EXPECT_EQ(requests[0], c.request) << c.text;
		}
	}
	video_output_unregister(od);
	video_output_unregister(nullptr);
}

TEST_F(VideoOutput, WithoutPropertiesReadsEmptyAndIgnoresWrites)
{
	struct output_device *od = video_output_register("vga1", nullptr, nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(od));
	EXPECT_EQ(read_state(od), "");
	// Both characters count as consumed, yet request_state stays 0 because no set callback exists.
	EXPECT_EQ(write_state(od, "7\n"), 2);
	EXPECT_EQ(od->request_state, 0);
	video_output_unregister(od);
}

TEST_F(VideoOutput, ADuplicateNameFailsAndFreesTheRecord)
{
	struct output_device *a = video_output_register("lvds", nullptr, nullptr, &panel_props);
	ASSERT_FALSE(IS_ERR(a));
	struct output_device *b = video_output_register("lvds", nullptr, nullptr, &panel_props);
	// The name stays taken while the first device is registered. The second call returns an error
	// pointer, so only the first is unregistered.
	EXPECT_TRUE(IS_ERR(b));
	video_output_unregister(a);
}

std::vector<std::pair<int, unsigned long>> calls;
int client(struct notifier *nb, unsigned long event, void *data)
{
	calls.emplace_back(nb->priority, event);
	EXPECT_EQ(data, &calls);
	// Priority 9 answers 1, which lets the chain go on to priority 1, whose 0x8000 ends it.
	return nb->priority == 1 ? 0x8000 : 1;
}

TEST(FbNotifier, ClientsHearEventsInPriorityOrder)
{
	struct notifier low {}, high {};
	low.notifier_call = client;
	low.priority = 1;
	high.notifier_call = client;
	high.priority = 9;
	// The low priority is registered first, so the order of calls can't come from the order of
	// registration.
	ASSERT_EQ(fb_register_client(&low), 0);
	ASSERT_EQ(fb_register_client(&high), 0);
	// 0x8000 is the stop bit: the last callback's answer comes back.
	EXPECT_EQ(fb_notifier_call_chain(3, &calls), 0x8000);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0], std::make_pair(9, 3ul));
	EXPECT_EQ(calls[1], std::make_pair(1, 3ul));
	// Both notifiers are locals and must leave the chain before the test returns; the empty chain
	// then answers 0.
	EXPECT_EQ(fb_unregister_client(&high), 0);
	EXPECT_EQ(fb_unregister_client(&low), 0);
	calls.clear();
	EXPECT_EQ(fb_notifier_call_chain(3, &calls), 0);
	EXPECT_TRUE(calls.empty());
}

} // namespace
