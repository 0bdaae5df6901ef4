// The firmware loader's request protocol: the request device and its
// uevent, the "loading" state machine, "data" writes at offsets, the
// time-out, the raw-I/O check, asynchronous requests and the "timeout"
// class file. The agent's answers are written from the sleeping
// requester's schedule() hook, standing for user space.
#include "device_fixture.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include "fake_crypto_deps.h"
#include "fake_sched.h"
#include "fake_umh.h"
#include "kheaders_prep.h"
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/firmware.h>
#include <orvane/highmem.h>
#include <orvane/timer.h>
#include <orvane/vmalloc.h>

extern "C" {
// The host has no vmalloc space: a mapping is a copy of the pages, which is
// what a reader of the finished image sees.
void *vmap(struct page **pages, unsigned int count, unsigned long, u32)
{
	// aligned_alloc wants a size that is a multiple of the alignment, which count * 4096 is by
	// construction, and its result may go to free(), as vunmap does. If it fails, the loop's test
	// on p skips the copying and the caller gets null.
	auto *p = static_cast<char *>(std::aligned_alloc(4096, count * 4096ul));
	for (unsigned i = 0; p && i < count; i++) {
		std::memcpy(p + i * 4096ul, kmap(pages[i]), 4096);
		kunmap(pages[i]);
	}
	return p;
}
void vunmap(const void *addr) { std::free(const_cast<void *>(addr)); }
}

namespace {

// One step of the agent: a file of the request ("loading" or "data") and
// what is written to it; data writes go at `offset`.
struct Step {
	// answer() compares this with "data": such a step goes through write_data with its offset,
	// while for another file the offset is ignored.
	const char *file;
	std::string text;
	long offset = 0;
};

class FirmwareTest : public DeviceTest {
protected:
	ModelDevice *dev = nullptr;
	// What each write returned, in the order of the steps: the bytes taken or a negative errno.
	std::vector<ssize_t> answers;
	// Keeps the agent to one run for each answer(), however often the requester calls schedule().
	bool fired = false;

	void SetUp() override
	{
		DeviceTest::SetUp();
		// The class is registered once for the whole process, since no test takes it down. The
		// flag is set only after success, so a failed registration is tried again by the next
		// test.
		static bool registered;
		if (!registered) {
			ASSERT_EQ(firmware_class_init(), 0);
			registered = true;
		}
		static int n;
		dev = add_device(("fwdev" + std::to_string(++n)).c_str(), false);
		// Cleared after the device was added, so that a test finds only the helper calls made from
		// here on.
		fake_umh_calls.clear();
		answers.clear();
	}
	void TearDown() override
	{
		// The hook captures this fixture, so it has to go before the fixture does.
		fake_schedule_hook = nullptr;
		device_unregister(&dev->dev);
		DeviceTest::TearDown();
	}
	std::string req_path(const char *file) { return std::string("class/firmware/") + dev->name + "/" + file; }
	// The request device: the requesting device's child of the same name.
	struct device *request_device()
	{
		// The match accepts whatever child comes first, which is enough while one request is
		// pending. Callers give the reference back with put_device().
		return device_find_child(&dev->dev, nullptr, [](struct device *, void *) { return 1; });
	}
	// The agent runs with the raw-I/O capability unless told otherwise.
	ssize_t write_data(const std::string &bytes, long offset, bool rawio = true)
	{
		// The credential lives until the function returns, so both the open and the write run
		// under it. Either may refuse, and the caller sees the errno the same way.
		TestCred cred(0, 0, rawio ? std::initializer_list<int>{CAP_SYS_RAWIO} : std::initializer_list<int>{});
		struct file *f = open_file(mnt, req_path("data").c_str(), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		std::memcpy((void *)HOST_USER_BASE, bytes.data(), bytes.size());
		f->f_pos = offset;
		ssize_t r = vfs_write(f, (const char __user *)HOST_USER_BASE, bytes.size(), &f->f_pos);
		fput(f);
		return r;
	}
	// The agent runs the steps at the requester's first sleep.
	void answer(std::vector<Step> steps, std::function<void()> before = nullptr)
	{
		fake_sched_reset();
		fired = false;
		// Steps and before are captured by value: the hook runs inside a later request, when the
		// parameters of answer() are gone.
		fake_schedule_hook = [this, steps, before] {
			if (fired)
				return;
			// Set before the writes, not after them: if one of them sleeps and enters the hook
			// again, the nested call returns at once.
			fired = true;
			if (before)
				before();
			for (const Step &s : steps) {
				if (!strcmp(s.file, "data"))
					answers.push_back(write_data(s.text, s.offset));
				else
					answers.push_back(write(req_path(s.file), s.text));
			}
		};
	}
};

// The bytes repeat every 23, which does not divide a page: 4096 is 178 * 23 + 2, so the next page
// starts two letters further on and swapped pages would show.
std::string pattern(size_t n, char base)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += (char)(base + i % 23);
	return s;
}

} // namespace

TEST_F(FirmwareTest, CommittedImageIsOneRange)
{
	std::string image = pattern(100, 'a');
	answer({{"loading", "1"}, {"data", image}, {"loading", "0"}}, [this] {
		EXPECT_EQ(read(req_path("loading")), "0\n");
	});
	const struct firmware *fw = nullptr;
	// The whole exchange happens inside this call: it sleeps, the hook plays the agent, and it
	// returns with the image committed.
	ASSERT_EQ(request_firmware(&fw, "model.fw", &dev->dev), 0);
	ASSERT_NE(fw, nullptr);
	EXPECT_EQ(fw->size, 100u);
	EXPECT_EQ(std::string((const char *)fw->data, fw->size), image);
	EXPECT_EQ(answers, (std::vector<ssize_t>{1, 100, 1}));
	release_firmware(fw);

	// One "add" event, naming the image and the time-out; the request is gone.
	int adds = 0;
	// Other events, such as those for other actions, are skipped: a call counts only if it carries
	// both strings.
	for (const auto &call : fake_umh_calls) {
		const auto &env = call.envp;
		if (std::find(env.begin(), env.end(), "ACTION=add") == env.end() ||
		    std::find(env.begin(), env.end(), "FIRMWARE=model.fw") == env.end())
			continue;
		adds++;
		EXPECT_NE(std::find(env.begin(), env.end(), "TIMEOUT=60"), env.end());
	}
	EXPECT_EQ(adds, 1);
	EXPECT_FALSE(exists(mnt, req_path("loading").c_str()));
}

TEST_F(FirmwareTest, LoadingStateMachine)
{
	std::string late = pattern(10, 'k');
	// The size and data are compared only where answer is 0. In the sparse case 10 bytes at offset
	// 8192 make 8202, and the gap must read as zeroes.
	struct Case {
		const char *what;
		std::vector<Step> steps;
		int answer;
		size_t size;
		std::string data;
	} cases[] = {
		{"sparse", {{"loading", "1"}, {"data", late, 8192}, {"loading", "0"}}, 0, 8202,
		 std::string(8192, '\0') + late},
		{"restart discards", {{"loading", "1"}, {"data", pattern(50, 'a')}, {"loading", "1"}, {"data", "xyz"},
				      {"loading", "0"}}, 0, 3, "xyz"},
		{"unexpected value", {{"loading", "1"}, {"data", "abc"}, {"loading", "2"}}, -ENOENT, 0, ""},
		{"given up", {{"loading", "1"}, {"data", "abc"}, {"loading", "-1"}}, -ENOENT, 0, ""},
		{"empty image", {{"loading", "1"}, {"loading", "0"}}, -ENOENT, 0, ""},
		{"commit while not loading", {{"loading", "0"}}, -ENOENT, 0, ""},
	};
	for (const Case &c : cases) {
		answer(c.steps);
		// Starts as a non-null pointer that is no image, so that finding null after a failure
		// proves the request stored it.
		const struct firmware *fw = (const struct firmware *)&c;
		EXPECT_EQ(request_firmware(&fw, "model.fw", &dev->dev), c.answer) << c.what;
		if (c.answer) {
			EXPECT_EQ(fw, nullptr) << c.what;
			continue;
		}
		ASSERT_NE(fw, nullptr) << c.what;
		EXPECT_EQ(fw->size, c.size) << c.what;
		EXPECT_EQ(std::string((const char *)fw->data, fw->size), c.data) << c.what;
		release_firmware(fw);
	}
	// The last case left fired set, so no agent writes anything here: the refusal does not depend
	// on an answer.
	EXPECT_EQ(request_firmware(nullptr, "model.fw", &dev->dev), -EINVAL);
}

TEST_F(FirmwareTest, TimeOutAbortsAndZeroWaitsForever)
{
	// The timer's expiry is run by hand: the host's timer wheel never ticks.
	bool armed = false;
	// No steps follow, so the only thing that ends this request is the timer function called
	// below.
	answer({}, [this, &armed] {
		struct device *rd = request_device();
		ASSERT_NE(rd, nullptr);
		auto *req = static_cast<struct firmware_request *>(dev_get_drvdata(rd));
		// A linked timer is a pending one. This is read before the function is called, while the
		// request still waits.
		armed = req->timeout.links.next != nullptr;
		req->timeout.function(req->timeout.data);
		put_device(rd);
	});
	const struct firmware *fw;
	EXPECT_EQ(request_firmware(&fw, "model.fw", &dev->dev), -ENOENT);
	EXPECT_TRUE(armed);

	// A negative time-out is accepted, with both bytes taken, but stored as 0. With 0 the request
	// below must find its timer unlinked.
	ASSERT_EQ(write("class/firmware/timeout", "-5"), 2);
	EXPECT_EQ(read("class/firmware/timeout"), "0\n");
	answer({{"loading", "1"}, {"data", "abc"}, {"loading", "0"}}, [this, &armed] {
		struct device *rd = request_device();
		auto *req = static_cast<struct firmware_request *>(dev_get_drvdata(rd));
		armed = req->timeout.links.next != nullptr;
		put_device(rd);
	});
	EXPECT_EQ(request_firmware(&fw, "model.fw", &dev->dev), 0);
	EXPECT_FALSE(armed) << "no time-out";
	release_firmware(fw);
	// The setting belongs to the class and outlives the test, and CommittedImageIsOneRange expects
	// TIMEOUT=60.
	ASSERT_EQ(write("class/firmware/timeout", "60"), 2);
}

TEST_F(FirmwareTest, DataNeedsRawIo)
{
	// The steps of answer() run with the capability, so the refused write is made here by hand.
	// The "-1" then gives the request up, or the requester would go on waiting.
	answer({}, [this] {
		answers.push_back(write_data("abc", 0, false));
		answers.push_back(write(req_path("loading"), "-1"));
	});
	const struct firmware *fw;
	EXPECT_EQ(request_firmware(&fw, "model.fw", &dev->dev), -ENOENT);
	EXPECT_EQ(answers, (std::vector<ssize_t>{-EPERM, 2}));
}

TEST_F(FirmwareTest, AsynchronousRequestCallsBackOnce)
{
	// Static because cont has to be a plain function pointer, so the lambda cannot capture a
	// local.
	static std::vector<std::string> got;
	got.clear();
	auto cont = [](const struct firmware *fw, void *ctx) {
		got.push_back(std::string((const char *)ctx) + ":" +
			      (fw ? std::string((const char *)fw->data, fw->size) : "none"));
	};
	answer({{"loading", "1"}, {"data", "image"}, {"loading", "0"}});
	// Success here means only that the thread was created. The loading, with the agent's answer,
	// happens in fake_kthreads_run().
	ASSERT_EQ(request_firmware_nowait(nullptr, 1, "async.fw", &dev->dev, (void *)"ctx", cont), 0);
	EXPECT_EQ(fake_kthread_names.back(), "firmware/async.fw");
	fake_kthreads_run();
	EXPECT_EQ(got, (std::vector<std::string>{"ctx:image"}));

	// When no thread can be made, the callback still runs, before the call returns and with a null
	// image. The caller therefore gets both the error and one callback.
	fake_kthread_fail = 1;
	EXPECT_EQ(request_firmware_nowait(nullptr, 1, "async.fw", &dev->dev, (void *)"ctx", cont), -ENOMEM);
	EXPECT_EQ(got, (std::vector<std::string>{"ctx:image", "ctx:none"}));
}

TEST_F(FirmwareTest, DataReadsBackWhatWasWritten)
{
	std::vector<std::string> reads;
	fake_sched_reset();
	// A hook of its own, since answer() can only write and the reads must fall between the data
	// and the commit.
	fake_schedule_hook = [this, &reads] {
		if (fired)
			return;
		fired = true;
		write(req_path("loading"), "1");
		write_data("hello world", 0);
		// With 11 bytes written, position 6 gives the tail "world", while 11, just at the end, and
		// 100, beyond it, both give nothing.
		for (loff_t pos : {0, 6, 11, 100}) {
			struct file *f = open_file(mnt, req_path("data").c_str(), O_RDONLY);
			ssize_t r;
			reads.push_back(read_at(f, pos, 64, &r));
			fput(f);
		}
		write(req_path("loading"), "0");
	};
	const struct firmware *fw;
	ASSERT_EQ(request_firmware(&fw, "model.fw", &dev->dev), 0);
	release_firmware(fw);
	EXPECT_EQ(reads, (std::vector<std::string>{"hello world", "world", "", ""}));
}
