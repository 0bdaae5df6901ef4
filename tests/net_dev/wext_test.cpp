// Wireless-extension requests through the device ioctl entry: rights,
// buffer requests and their limits, private descriptions, statistics and
// the commit a handler asks for.
#include "ndev_fixture.h"
#include <cstring>
#include <asm/host-user.h>
#include <net/iw_handler.h>
#include <orvane/errno.h>

namespace {

// Records calls to the wireless handlers, apart from ndev_driver_log, which shows what reached the
// driver's plain ioctl.
std::vector<std::string> wlog;
char essid[IW_ESSID_MAX_SIZE + 1];
int answer; // the next set handler's result

int get_name(struct net_device *, struct iw_request_info *, union iwreq_data *w, char *)
{
	strcpy(w->name, "IEEE 802.11");
	return 0;
}
// Stores the name by length and terminates it itself, then returns whatever the test put in
// answer.
int set_essid(struct net_device *, struct iw_request_info *, union iwreq_data *w, char *extra)
{
	memcpy(essid, extra, w->essid.length);
	essid[w->essid.length] = 0;
	wlog.push_back("essid:" + std::to_string(w->essid.length));
	return answer;
}
int get_essid(struct net_device *, struct iw_request_info *, union iwreq_data *w, char *extra)
{
	w->essid.length = (u16)strlen(essid);
	memcpy(extra, essid, w->essid.length);
	return 0;
}
// Reports a zero length, so there is no key data to copy back.
int get_encode(struct net_device *, struct iw_request_info *, union iwreq_data *w, char *)
{
	w->encoding.length = 0;
	return 0;
}
int commit(struct net_device *, struct iw_request_info *, union iwreq_data *, char *)
{
	wlog.push_back("commit");
	return 0;
}

// Indexed by command minus SIOCIWFIRST and sized so that SIOCGIWENCODE is the last slot. Slots
// left unfilled stay null.
iw_handler standard[SIOCGIWENCODE - SIOCIWFIRST + 1];
const struct wext_private_desc privs[2] = {{0x8be0, 0x4001, 0, "setone"}, {0x8be1, 0, 0x4802, "getpair"}};
struct iw_statistics stats;
struct iw_statistics *get_stats(struct net_device *) { return &stats; }
// The lambda fills standard during static initialisation, before a test can register a device with
// this table.
const struct wext_handler_table handlers = [] {
	standard[0] = commit;
	standard[SIOCGIWNAME - SIOCIWFIRST] = get_name;
	standard[SIOCSIWESSID - SIOCIWFIRST] = set_essid;
	standard[SIOCGIWESSID - SIOCIWFIRST] = get_essid;
	standard[SIOCGIWENCODE - SIOCIWFIRST] = get_encode;
	struct wext_handler_table t {};
	t.num_standard = sizeof(standard) / sizeof(standard[0]);
	t.standard = standard;
	t.num_private_args = 2;
	t.private_args = privs;
	t.get_wireless_stats = get_stats;
	return t;
}();

struct WextTest : NetDevTest {
	struct iwreq *ureq = nullptr;
	char *ubuf = nullptr;
	struct net_device *wlan = nullptr;
	void SetUp() override
	{
		NetDevTest::SetUp();
		// put_point stores the buffer's address in 32 bits, so request and buffer come from the
		// fixed user area and not from the heap or stack, where the cast could cut the address.
		ureq = (struct iwreq *)(HOST_USER_BASE + 8 * HOST_USER_PAGE);
		ubuf = (char *)ureq + 256;
		wlan = add("wlan0");
		wlan->wireless_handlers = &handlers;
		wlog.clear();
		answer = 0;
		// The log, the answer and the name are globals shared with the handlers, so each test
		// starts them afresh.
		essid[0] = 0;
	}
	int call(unsigned int cmd, bool admin = true)
	{
		cred_scope scope(admin);
		return netdev_ioctl_dispatch(&init_net, cmd, ureq);
	}
	// Clears the whole request first, so other fields must be set after this call. The length is
	// what the request claims and need not match the text.
	void put_point(const char *text, u16 length)
	{
		memset(ureq, 0, sizeof(*ureq));
		strcpy(ureq->ifr_name, "wlan0");
		memcpy(ubuf, text, strlen(text) + 1);
		ureq->u.essid.pointer = (u32)(unsigned long)ubuf;
		ureq->u.essid.length = length;
	}
};

TEST_F(WextTest, gets_need_no_right_but_the_encoding_does)
{
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "wlan0");
	// The name travels inside the request itself, so no user buffer is needed.
	EXPECT_EQ(call(SIOCGIWNAME, false), 0);
	EXPECT_STREQ(ureq->u.name, "IEEE 802.11"); // copied back
	put_point("", 32);
	EXPECT_EQ(call(SIOCGIWESSID, false), 0);
	// Reading the encoding is refused without the right, unlike the two reads above.
	EXPECT_EQ(call(SIOCGIWENCODE, false), -EPERM);
	EXPECT_EQ(call(SIOCSIWESSID, false), -EPERM);
	EXPECT_EQ(call(SIOCGIWENCODE, true), 0);
	// Events are not requests.
	EXPECT_EQ(call(IWEVCUSTOM), -EINVAL);
}

TEST_F(WextTest, names_old_style_terminated_and_too_long)
{
	put_point("home", 5); // counted with its zero
	EXPECT_EQ(call(SIOCSIWESSID), 0);
	// The handler is told four characters: the terminator counted by the caller was taken off
	// before it ran.
	EXPECT_EQ(wlog, (std::vector<std::string>{"essid:4"}));
	EXPECT_STREQ(essid, "home");
	char name33[40];
	memset(name33, 'a', 32);
	name33[32] = 0;
	put_point(name33, 33);
	EXPECT_EQ(call(SIOCSIWESSID), -EFAULT);
	put_point("x", 1);
	// A null pointer with a non-zero length is refused.
	ureq->u.essid.pointer = 0;
	EXPECT_EQ(call(SIOCSIWESSID), -EFAULT);
	// A get into less room than the answer: nothing copied.
	strcpy(essid, "longer-name");
	put_point("", 3);
	// The fill shows whether the refused read touched the buffer: the name has 11 characters and
	// there is room for 3.
	memset(ubuf, '#', 16);
	EXPECT_EQ(call(SIOCGIWESSID, false), -E2BIG);
	EXPECT_EQ(ubuf[0], '#');
	put_point("", 32);
	EXPECT_EQ(call(SIOCGIWESSID, false), 0);
	EXPECT_EQ(ureq->u.essid.length, 11);
	// Compared by length, since the answer is counted and need not be terminated.
	EXPECT_EQ(memcmp(ubuf, "longer-name", 11), 0);
}

TEST_F(WextTest, a_handler_that_asks_for_the_commit_gets_it_while_running)
{
	// The handler's request for a commit is not an error to the caller, who gets 0 either way.
	answer = -EIWCOMMIT;
	put_point("ap", 2);
	EXPECT_EQ(call(SIOCSIWESSID), 0);
	EXPECT_EQ(wlog, (std::vector<std::string>{"essid:2"})); // not running: no commit
	// With the start bit set, the same request also runs the commit handler in slot 0.
	set_bit(__LINK_STATE_START, &wlan->state);
	EXPECT_EQ(call(SIOCSIWESSID), 0);
	EXPECT_EQ(wlog.back(), "commit");
	clear_bit(__LINK_STATE_START, &wlan->state);
}

TEST_F(WextTest, statistics_and_private_descriptions)
{
	stats.status = 3;
	stats.qual.updated = IW_QUAL_ALL_UPDATED;
	put_point("", 32);
	ureq->u.data.flags = 1; // clears the updated bits
	EXPECT_EQ(call(SIOCGIWSTATS, false), 0);
	EXPECT_EQ(ureq->u.data.length, 32);
	EXPECT_EQ(((struct iw_statistics *)ubuf)->status, 3);
	// The bits are cleared in the driver's own record, not just in the copy handed to the user.
	EXPECT_EQ(stats.qual.updated, 0);

	// Here the length counts descriptions, not bytes: room for 1 is too little for the 2 in privs,
	// and with room for 16 the true count comes back.
	put_point("", 1);
	EXPECT_EQ(call(SIOCGIWPRIV, false), -E2BIG);
	put_point("", 16);
	EXPECT_EQ(call(SIOCGIWPRIV, false), 0);
	EXPECT_EQ(ureq->u.data.length, 2);
	EXPECT_STREQ(((struct wext_private_desc *)ubuf)[1].name, "getpair");

	wlan->wireless_handlers = nullptr;
	EXPECT_EQ(call(SIOCGIWSTATS, false), -EOPNOTSUPP);
	// Without handlers the request goes to the driver's own ioctl.
	EXPECT_EQ(call(SIOCGIWNAME, false), 0);
	// 0x8b01 is SIOCGIWNAME, logged by test_ioctl, whose 0 is the result seen above.
	EXPECT_EQ(ndev_driver_log.back(), "ioctl:0x8b01");
}

} // namespace
