/* Credentials through real system calls: the rules of the user and group
 * id setters, supplementary groups, the capability sets and the checks
 * that refuse an unprivileged caller. Each check that changes ids runs in
 * a forked child, so this process stays root. */
#include "rt_proc.h"
#include <orvane/abi/sched.h>

/* Checks how the kernel changes and enforces user ids, group ids and capabilities, by making the
   calls and reading the resulting state back. Functions that give up privileges go through
   proc_case_in_child, and each returns 1 at its end; the others run in the root process and must
   leave its credentials as they were, which the last case in main confirms. The exec checks start
   this same program again with the argument "report", and main then hands over to report_mode,
   whose line travels through a pipe to exec_report for comparison. */
static int resuid_is(uint32_t r, uint32_t e, uint32_t s)
{
	uint32_t a = 1, b = 1, c = 1;
	return getresuid(&a, &b, &c) == 0 && a == r && b == e && c == s;
}

static int resgid_is(uint32_t r, uint32_t e, uint32_t s)
{
	uint32_t a = 1, b = 1, c = 1;
	return getresgid(&a, &b, &c) == 0 && a == r && b == e && c == s;
}

static const char *resuid_text(void)
{
	/* The static buffer is overwritten by the next call, so one message can use the result of one
	   call only. */
	static char t[48];
	/* Starting from 1 keeps an unanswered call from looking like root's 0. */
	uint32_t a = 1, b = 1, c = 1;
	getresuid(&a, &b, &c);
	/* ~0u is not a valid id, so setfsuid changes nothing and returns the present filesystem uid.
	   This is the query used throughout. */
	snprintf(t, sizeof(t), "(%u,%u,%u) fs %u", a, b, c, setfsuid(~0u));
	return t;
}

static const char *resgid_text(void)
{
	static char t[48];
	uint32_t a = 1, b = 1, c = 1;
	getresgid(&a, &b, &c);
	/* As with setfsuid, the invalid id turns the call into a query. */
	snprintf(t, sizeof(t), "(%u,%u,%u) fs %u", a, b, c, setfsgid(~0u));
	return t;
}

/* The caller's own sets, version 3 (two words each). */
static int my_caps(struct cap_user_data d[2])
{
	struct cap_user_header h = {CAP_VERSION_3, 0};
	return capget(&h, d);
}

static int has_cap(const struct cap_user_data d[2], int cap, int which)
{
	/* Capability 7 is bit 7 of word 0, and capability 33 is bit 1 of word 1. Any letter other than
	   e or p selects the inheritable set. */
	const struct cap_user_data *w = &d[cap / 32];
	uint32_t set = which == 'e' ? w->effective : which == 'p' ? w->permitted : w->inheritable;
	return (set >> (cap % 32)) & 1;
}

/* Ids. */

static int setuid_as_root(void)
{
	/* With the privilege to set ids, setuid replaces the real, effective and saved ids together,
	   and the filesystem uid follows. */
	PCHECK(setuid(1000) == 0, "setuid(1000) errno=%d", errno);
	PCHECK(resuid_is(1000, 1000, 1000) && setfsuid(~0u) == 1000, "ids %s", resuid_text());
	/* No id is 0 any more, so there is no way back to root, while setting the id already held
	   still works. */
	PCHECK(setuid(0) < 0 && errno == EPERM, "setuid(0) back: errno=%d", errno);
	PCHECK(setuid(1000) == 0, "setuid(own) errno=%d", errno);
	return 1;
}

/* Unprivileged setuid may take the real or the saved id and changes only
 * the effective and filesystem ids. */
static int setuid_saved_rules(void)
{
	/* Three different ids show which of them each later call takes and changes. The filesystem uid
	   follows the effective one, 2000. */
	PCHECK(setresuid(1000, 2000, 3000) == 0, "setresuid errno=%d", errno);
	PCHECK(resuid_is(1000, 2000, 3000) && setfsuid(~0u) == 2000, "after setresuid %s", resuid_text());
	PCHECK(setuid(3000) == 0 && resuid_is(1000, 3000, 3000), "setuid(saved): %s errno=%d", resuid_text(), errno);
	PCHECK(setuid(1000) == 0 && resuid_is(1000, 1000, 3000) && setfsuid(~0u) == 1000,
	       "setuid(real): %s errno=%d", resuid_text(), errno);
	/* 2000 was only the effective id and was lost at setuid(3000). The ids are now
	   (1000,1000,3000), so neither the real nor the saved one matches. */
	PCHECK(setuid(2000) < 0 && errno == EPERM, "setuid(2000) errno=%d", errno);
	PCHECK(setuid(3000) == 0 && resuid_is(1000, 3000, 3000), "setuid(saved) again: %s", resuid_text());
	return 1;
}

/* Dropping only the effective id keeps root in the real and saved ids, and
 * setuid(0) brings the effective set back. */
static int seteuid_and_back(void)
{
	struct cap_user_data d[2];
	/* ~0u leaves an id as it is. With the real and saved ids still 0, the permitted set stays, and
	   only the effective set is emptied. */
	PCHECK(setresuid(~0u, 1000, ~0u) == 0 && resuid_is(0, 1000, 0), "drop euid: %s", resuid_text());
	PCHECK(my_caps(d) == 0 && d[0].effective == 0 && d[1].effective == 0 && has_cap(d, CAP_SYS_ADMIN, 'p'),
	       "sets after euid drop: e %08x %08x p %08x", d[0].effective, d[1].effective, d[0].permitted);
	/* The kernel looks at the effective set, so a capability that is merely permitted does not
	   help. */
	PCHECK(sethostname("x", 1) < 0 && errno == EPERM, "sethostname with euid 1000: errno=%d", errno);
	/* CAP_SETUID is not effective here; the call succeeds because 0 is still the real id. The
	   effective id's return to 0 copies permitted into effective. */
	PCHECK(setuid(0) == 0 && resuid_is(0, 0, 0), "setuid(0) back: %s errno=%d", resuid_text(), errno);
	PCHECK(my_caps(d) == 0 && d[0].effective == d[0].permitted && d[1].effective == d[1].permitted,
	       "effective not restored: e %08x p %08x", d[0].effective, d[0].permitted);
	return 1;
}

static int setreuid_rules(void)
{
	/* The real id is given, so the saved id becomes the new effective one, 2000. */
	PCHECK(setreuid(1000, 2000) == 0 && resuid_is(1000, 2000, 2000), "setreuid(1000,2000): %s", resuid_text());
	/* An unprivileged caller may exchange the two: 2000 was the effective id and 1000 the real
	   one. The saved id moves along to 1000. */
	PCHECK(setreuid(2000, 1000) == 0 && resuid_is(2000, 1000, 1000), "swap: %s errno=%d", resuid_text(), errno);
	PCHECK(setreuid(3000, ~0u) < 0 && errno == EPERM, "real 3000 errno=%d", errno);
	PCHECK(setreuid(~0u, 3000) < 0 && errno == EPERM, "effective 3000 errno=%d", errno);
	/* With both arguments ~0u nothing changes, the saved id included. */
	PCHECK(setreuid(~0u, ~0u) == 0 && resuid_is(2000, 1000, 1000), "no change: %s", resuid_text());
	return 1;
}

/* The saved id follows a new effective id only when it differs from the
 * real one (or the real id was given). */
static int setreuid_saved(void)
{
	/* The new effective id 1000 differs from the real id 0, so the saved id becomes 1000 too. */
	PCHECK(setreuid(~0u, 1000) == 0 && resuid_is(0, 1000, 1000), "setreuid(-1,1000): %s", resuid_text());
	/* Now the effective id equals the real one and no real id was given, so the saved id stays
	   1000. */
	PCHECK(setreuid(~0u, 0) == 0 && resuid_is(0, 0, 1000), "setreuid(-1,0): %s errno=%d", resuid_text(), errno);
	return 1;
}

static int setresuid_rules(void)
{
	PCHECK(setresuid(1000, 2000, 3000) == 0, "setresuid errno=%d", errno);
	/* Without privilege each new id must be one of the present three, and 4000 is none of them. */
	PCHECK(setresuid(4000, ~0u, ~0u) < 0 && errno == EPERM, "real 4000 errno=%d", errno);
	PCHECK(setresuid(~0u, ~0u, 4000) < 0 && errno == EPERM, "saved 4000 errno=%d", errno);
	/* A refused call must not have changed part of the ids. */
	PCHECK(resuid_is(1000, 2000, 3000), "changed by a refusal: %s", resuid_text());
	/* The three may be dealt out afresh: each new value is one the process already held. The
	   filesystem uid follows the effective id to 1000. */
	PCHECK(setresuid(3000, 1000, 2000) == 0 && resuid_is(3000, 1000, 2000) && setfsuid(~0u) == 1000,
	       "permutation: %s errno=%d", resuid_text(), errno);
	return 1;
}

static int setfsuid_rules(void)
{
	/* setfsuid returns the previous id, here root's 0, and not a success code. */
	PCHECK(setfsuid(1234) == 0, "first setfsuid answer");
	PCHECK(setfsuid(~0u) == 1234 && resuid_is(0, 0, 0), "after setfsuid(1234): %s", resuid_text());
	/* An ordinary change of the effective id also overwrites the 1234 set above. */
	PCHECK(setresuid(1000, 1000, 1000) == 0 && setfsuid(~0u) == 1000, "setresuid: %s", resuid_text());
	/* The answer is 1000 whether the change was made or refused, so a second call is needed to see
	   that 5 was not taken. */
	PCHECK(setfsuid(5) == 1000 && setfsuid(~0u) == 1000, "unprivileged setfsuid(5) changed it: %s", resuid_text());
	return 1;
}

/* setfsuid(0) raises the filesystem capabilities the permitted set holds;
 * leaving 0 drops them from the effective set. */
static int setfsuid_caps(void)
{
	struct cap_user_data d[2];
	/* The saved id 0 has two uses: it keeps the permitted set, and it lets the unprivileged
	   setfsuid(0) below through. */
	PCHECK(setresuid(1000, 1000, 0) == 0, "setresuid errno=%d", errno);
	PCHECK(my_caps(d) == 0 && !d[0].effective && !d[1].effective && d[0].permitted,
	       "after setresuid e %08x p %08x", d[0].effective, d[0].permitted);
	PCHECK(setfsuid(0) == 1000, "setfsuid(0) answer");
	/* Just the filesystem capabilities come back, limited to those still permitted, so the
	   comparison is with the masks and not with the whole permitted set. */
	PCHECK(my_caps(d) == 0 && d[0].effective == (CAP_FS_MASK_LO & d[0].permitted) &&
		       d[1].effective == (CAP_FS_MASK_HI & d[1].permitted),
	       "fsuid 0: e %08x %08x p %08x %08x", d[0].effective, d[1].effective, d[0].permitted, d[1].permitted);
	/* The answer 0 is the previous filesystem uid and proves that the change above took place. */
	PCHECK(setfsuid(1000) == 0, "setfsuid(1000) answer");
	PCHECK(my_caps(d) == 0 && !d[0].effective && !d[1].effective, "fsuid 1000: e %08x %08x", d[0].effective,
	       d[1].effective);
	return 1;
}

static int gid_rules(void)
{
	/* The filesystem gid follows the effective gid, as it does for user ids. */
	PCHECK(setresgid(10, 20, 30) == 0 && resgid_is(10, 20, 30) && setfsgid(~0u) == 20, "setresgid: %s",
	       resgid_text());
	PCHECK(setgid(40) == 0 && resgid_is(40, 40, 40) && setfsgid(~0u) == 40, "root setgid: %s", resgid_text());
	/* The groups are set first, since after setuid(1000) the process no longer has the capability
	   to choose them freely. */
	PCHECK(setresgid(10, 20, 30) == 0 && setuid(1000) == 0, "drop errno=%d", errno);
	/* The unprivileged call changes only the effective gid, from 20 to 30, so 20 is gone and the
	   next call is refused. */
	PCHECK(setgid(30) == 0 && resgid_is(10, 30, 30), "setgid(saved): %s errno=%d", resgid_text(), errno);
	PCHECK(setgid(20) < 0 && errno == EPERM, "setgid(20) errno=%d", errno);
	/* 30 comes from the effective gid and 10 from the real one. Since a real gid is given, the
	   saved gid becomes 10. */
	PCHECK(setregid(30, 10) == 0 && resgid_is(30, 10, 10), "setregid swap: %s errno=%d", resgid_text(), errno);
	PCHECK(setresgid(99, ~0u, ~0u) < 0 && errno == EPERM, "setresgid(99) errno=%d", errno);
	/* The refusal shows only in the second call, which still answers 10. */
	PCHECK(setfsgid(99) == 10 && setfsgid(~0u) == 10, "setfsgid(99) refused: %s", resgid_text());
	/* 30 is the real gid now and therefore allowed; the first answer is the old value, 10. */
	PCHECK(setfsgid(30) == 10 && setfsgid(~0u) == 30, "setfsgid(30): %s", resgid_text());
	return 1;
}

/* The per-user record of a new real uid must allow one more process. */
static int nproc_limit(void)
{
	struct rlimit none = {0, 0}, one = {1, 1};
	/* Only the real uid leaves root. The effective id 0 keeps the capabilities, so the refusals
	   below come from the process limit and not from missing privilege. */
	PCHECK(setresuid(1000, 0, 0) == 0, "setresuid(1000,0,0) errno=%d", errno);
	PCHECK(setrlimit(RLIMIT_NPROC, &none) == 0, "setrlimit errno=%d", errno);
	/* Limit 0 leaves no room even for the first process of user 4242. The error is EAGAIN, not
	   EPERM. */
	PCHECK(setuid(4242) < 0 && errno == EAGAIN, "setuid(4242) at limit 0: errno=%d", errno);
	PCHECK(setresuid(2000, ~0u, ~0u) < 0 && errno == EAGAIN, "setresuid(2000) at limit 0: errno=%d", errno);
	PCHECK(resuid_is(1000, 0, 0), "refused calls changed ids: %s", resuid_text());
	/* Root as the new real uid is not held to the limit, which is still 0 here. */
	PCHECK(setresuid(0, ~0u, ~0u) == 0 && resuid_is(0, 0, 0), "back to root (exempt): %s errno=%d", resuid_text(),
	       errno);
	/* With limit 1 the same change to 4242 fits, as this process is the first of that user. */
	PCHECK(setrlimit(RLIMIT_NPROC, &one) == 0 && setuid(4242) == 0 && resuid_is(4242, 4242, 4242),
	       "setuid at limit 1: %s errno=%d", resuid_text(), errno);
	return 1;
}

/* Changing an effective id resets the dump mode and the parent-death
 * signal; changing only the real id or lowering capabilities does not. */
static int commit_resets(void)
{
	/* -1 is neither a signal nor the cleared value 0, so an answer that was never written shows
	   up. */
	int sig = -1;
	PCHECK(prctl(PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0) == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1,
	       "start: dumpable %ld", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
	struct cap_user_data d[2];
	struct cap_user_header h = {CAP_VERSION_3, 0};
	PCHECK(my_caps(d) == 0, "capget errno=%d", errno);
	/* CAP_SYS_NICE goes from both sets, because effective must stay within permitted. */
	d[0].permitted &= ~(1u << CAP_SYS_NICE);
	d[0].effective &= ~(1u << CAP_SYS_NICE);
	PCHECK(capset(&h, d) == 0, "capset lowering errno=%d", errno);
	/* The changes that must not reset anything come first; after the one reset there would be
	   nothing left to observe. */
	PCHECK(setresuid(5, ~0u, ~0u) == 0, "setresuid(5) errno=%d", errno);
	PCHECK(prctl(PR_GET_PDEATHSIG, (long)&sig, 0, 0, 0) == 0 && sig == SIGUSR1, "pdeathsig lost: %d", sig);
	PCHECK(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1, "dumpable lost");
	/* The effective id moves from 0 to 6, which clears the signal and turns the dump mode off. */
	PCHECK(setresuid(~0u, 6, ~0u) == 0, "setresuid(-1,6) errno=%d", errno);
	PCHECK(prctl(PR_GET_PDEATHSIG, (long)&sig, 0, 0, 0) == 0 && sig == 0, "pdeathsig kept: %d", sig);
	PCHECK(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0, "dumpable kept");
	return 1;
}

/* Supplementary groups. */

static int groups_rules(void)
{
	/* Unsorted on purpose, with an id above 0x7fffffff: sorted as unsigned numbers it comes last,
	   sorted as signed ones it would come first. */
	uint32_t in[5] = {5, 3, 0x80000001u, 1, 2}, out[8];
	/* The pattern 0xee shows which elements a call wrote. */
	memset(out, 0xee, sizeof(out));
	PCHECK(setgroups(5, in) == 0, "setgroups errno=%d", errno);
	/* Size 0 asks for the number of groups and needs no buffer. */
	PCHECK(getgroups(0, NULL) == 5, "size query %d", getgroups(0, NULL));
	/* Four places for five groups give an error and not a shortened list, and the buffer stays
	   untouched. */
	PCHECK(getgroups(4, out) < 0 && errno == EINVAL && out[0] == 0xeeeeeeeeu, "short buffer errno=%d", errno);
	PCHECK(getgroups(-1, out) < 0 && errno == EINVAL, "negative size errno=%d", errno);
	/* The list comes back in ascending order, and the element after the fifth keeps its pattern. */
	PCHECK(getgroups(8, out) == 5 && out[0] == 1 && out[1] == 2 && out[2] == 3 && out[3] == 5 &&
		       out[4] == 0x80000001u && out[5] == 0xeeeeeeeeu,
	       "list %x %x %x %x %x %x", out[0], out[1], out[2], out[3], out[4], out[5]);
	PCHECK(getgroups(5, (uint32_t *)0x10) < 0 && errno == EFAULT, "bad buffer errno=%d", errno);
	/* The new list is copied in before it replaces the old one, so a bad address leaves the five
	   groups in place. */
	PCHECK(setgroups(3, (uint32_t *)0x10) < 0 && errno == EFAULT && getgroups(0, NULL) == 5,
	       "bad list errno=%d", errno);
	/* 65536 groups is the largest list allowed; groups_large sets exactly that many. A count of -1
	   is refused in the same way. */
	PCHECK(setgroups(65537, in) < 0 && errno == EINVAL, "65537 errno=%d", errno);
	PCHECK(setgroups(-1, in) < 0 && errno == EINVAL, "-1 errno=%d", errno);
	PCHECK(setgroups(0, NULL) == 0 && getgroups(0, NULL) == 0, "empty list errno=%d", errno);
	return 1;
}

/* Lists past the inline block and past one page, given in reverse. */
static int groups_large(void)
{
	uint32_t *ids = malloc(65536 * 4);
	PCHECK(ids != NULL, "no memory");
	/* The ids run from 5000 down to 3976. 1025 of them take 4100 bytes, 4 more than a page of
	   4096. */
	for (int i = 0; i < 1025; i++)
		ids[i] = 5000 - i;
	PCHECK(setgroups(1025, ids) == 0, "1025 errno=%d", errno);
	/* Cleared, so the values checked below can only come from getgroups. */
	memset(ids, 0, 1025 * 4);
	PCHECK(getgroups(1025, ids) == 1025, "getgroups errno=%d", errno);
	/* Ascending order starts at 5000 - 1024 = 3976 and ends at 5000. */
	for (int i = 0; i < 1025; i++)
		PCHECK(ids[i] == (uint32_t)(5000 - 1024 + i), "id %d is %u", i, ids[i]);
	/* The largest id is 65535 * 7919 = 518971665, which fits in 32 bits. Nothing wraps and no two
	   ids are equal, so the check below can ask for a strict rise. */
	for (int i = 0; i < 65536; i++)
		ids[i] = (uint32_t)i * 7919u;
	PCHECK(setgroups(65536, ids) == 0 && getgroups(0, NULL) == 65536, "65536 errno=%d", errno);
	PCHECK(getgroups(65536, ids) == 65536, "get 65536 errno=%d", errno);
	for (int i = 1; i < 65536; i++)
		PCHECK(ids[i - 1] < ids[i], "not ascending at %d: %u %u", i, ids[i - 1], ids[i]);
	return 1;
}

static int groups_unprivileged(void)
{
	uint32_t g = 7;
	/* The group list is set while still root and survives the change of uid. */
	PCHECK(setgroups(1, &g) == 0 && setuid(1000) == 0, "setup errno=%d", errno);
	/* Even giving up groups needs the privilege, so the empty list is refused as well. */
	PCHECK(setgroups(0, NULL) < 0 && errno == EPERM, "setgroups errno=%d", errno);
	PCHECK(getgroups(1, &g) == 1 && g == 7, "list changed: %u", g);
	return 1;
}

/* A file only its group may read: membership by the filesystem gid or by
 * the supplementary list. */
#define GROUP_FILE "/cred-group-file"
static int group_read(uint32_t fsgid, const uint32_t *groups, int n)
{
	/* The uid is dropped last, because the two group calls need root's capabilities. The result is
	   0 for a successful open, -errno for a refused one and -2 when the ids could not be set; no
	   caller expects -2. */
	if (setgroups(n, groups) < 0 || setresgid(fsgid, fsgid, fsgid) < 0 || setresuid(1000, 1000, 1000) < 0)
		return -2;
	int fd = open(GROUP_FILE, O_RDONLY, 0);
	if (fd < 0)
		return -errno;
	close(fd);
	return 0;
}

static int group_access_member(void)
{
	/* 77 stands between a very large id and a small one, and the filesystem gid 100 does not
	   match, so the list alone can give access. */
	uint32_t g[3] = {0x90000000u, 77, 3};
	int r = group_read(100, g, 3);
	PCHECK(r == 0, "member of 77 by the list: %d", r);
	return 1;
}

static int group_access_fsgid(void)
{
	/* The list is empty here, which leaves the filesystem gid as the way in. */
	int r = group_read(77, NULL, 0);
	PCHECK(r == 0, "fsgid 77: %d", r);
	return 1;
}

static int group_access_other(void)
{
	/* The neighbours of 77 must not count as a match. */
	uint32_t g[2] = {76, 78};
	int r = group_read(100, g, 2);
	PCHECK(r == -EACCES, "not a member: %d", r);
	return 1;
}

static void group_access(void)
{
	/* Mode 0040 gives read access to the group and nothing to owner or others. The children run as
	   uid 1000 without capabilities, so membership of group 77 decides. */
	int fd = open(GROUP_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0040);
	int ok = fd >= 0 && SC3(SYS_chown, GROUP_FILE, 0, 77) == 0;
	if (fd >= 0)
		close(fd);
	ut_case("group-file-setup", ok, "errno=%d", errno);
	if (!ok)
		return;
	proc_case_in_child("group-access-by-list", group_access_member);
	proc_case_in_child("group-access-by-fsgid", group_access_fsgid);
	proc_case_in_child("group-access-refused", group_access_other);
	/* Removed only after the three cases, since each child opens the file by name. */
	unlink(GROUP_FILE);
}

/* Capabilities. */

static void capget_version(void)
{
	/* The refusal is also an answer: the kernel writes the version it prefers into the header. */
	struct cap_user_header h = {0x12345678u, 0};
	int r = capget(&h, NULL);
	ut_case("capget-unknown-version", r < 0 && errno == EINVAL && h.version == CAP_VERSION_3,
		"r=%d errno=%d version=%x", r, errno, h.version);
	struct cap_user_data d[2] = {{0}};
	/* The plain number 1 is not CAP_VERSION_1 and must be refused as unknown. */
	h.version = 1;
	r = capset(&h, d);
	ut_case("capset-unknown-version", r < 0 && errno == EINVAL && h.version == CAP_VERSION_3,
		"r=%d errno=%d version=%x", r, errno, h.version);

	/* Version 1 fills one 12-byte element, versions 2 and 3 two. */
	static const uint32_t versions[3] = {CAP_VERSION_1, CAP_VERSION_2, CAP_VERSION_3};
	for (int v = 0; v < 3; v++) {
		/* Filled anew each round, so the second element shows whether this version wrote it. */
		memset(d, 0xa5, sizeof(d));
		h.version = versions[v];
		h.pid = 0;
		r = capget(&h, d);
		int second_untouched = d[1].effective == 0xa5a5a5a5u && d[1].permitted == 0xa5a5a5a5u &&
				       d[1].inheritable == 0xa5a5a5a5u;
		/* second_untouched has to be true for version 1 (v == 0) and false for the other two. */
		int ok = r == 0 && has_cap(d, CAP_SETUID, 'e') && has_cap(d, CAP_SETUID, 'p') &&
			 !has_cap(d, CAP_SETPCAP, 'p') && d[0].inheritable == 0 && second_untouched == (v == 0);
		char name[32];
		snprintf(name, sizeof(name), "capget-v%d", v + 1);
		ut_case(name, ok, "r=%d errno=%d %08x %08x %08x / %08x %08x %08x", r, errno, d[0].effective,
			d[0].permitted, d[0].inheritable, d[1].effective, d[1].permitted, d[1].inheritable);
	}

	struct cap_user_data e[2];
	h.version = CAP_VERSION_3;
	h.pid = 0;
	/* errno is saved after each call, before the next one can replace it. With a known version a
	   null data pointer is a fault. */
	int fa = capget(&h, NULL), efa = errno;
	int fb = capset(&h, NULL), efb = errno;
	int fc = capget((struct cap_user_header *)0x10, e), efc = errno;
	ut_case("cap-faults", fa < 0 && efa == EFAULT && fb < 0 && efb == EFAULT && fc < 0 && efc == EFAULT,
		"%d/%d %d/%d %d/%d", fa, efa, fb, efb, fc, efc);
	h.pid = -1;
	r = capget(&h, e);
	ut_case("capget-negative-pid", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	h.pid = 99999;
	r = capget(&h, e);
	ut_case("capget-missing-pid", r < 0 && errno == ESRCH, "r=%d errno=%d", r, errno);
	/* The own pid must give the same sets as pid 0; d still holds the answer of the loop's last
	   round, version 3. */
	h.pid = getpid();
	r = capget(&h, e);
	ut_case("capget-own-pid", r == 0 && e[0].permitted == d[0].permitted && e[1].permitted == d[1].permitted,
		"r=%d errno=%d", r, errno);
}

/* capset may only lower: permitted within the old one, effective within
 * the new permitted, inheritable within old inheritable and permitted. */
static int capset_rules(void)
{
	struct cap_user_header h = {CAP_VERSION_3, 0};
	struct cap_user_data d[2], t[2];
	PCHECK(my_caps(d) == 0, "capget errno=%d", errno);
	/* Each attempt starts from a new copy of the present sets, so it breaks one rule at a time. */
	memcpy(t, d, sizeof(t));
	/* CAP_SETPCAP serves for the three refusals because root lacks it here: it is not in the
	   boot's bounding set. */
	t[0].permitted |= 1u << CAP_SETPCAP;
	PCHECK(capset(&h, t) < 0 && errno == EPERM, "permitted raised: errno=%d", errno);
	memcpy(t, d, sizeof(t));
	t[0].effective |= 1u << CAP_SETPCAP;
	PCHECK(capset(&h, t) < 0 && errno == EPERM, "effective above permitted: errno=%d", errno);
	memcpy(t, d, sizeof(t));
	t[0].inheritable |= 1u << CAP_SETPCAP;
	PCHECK(capset(&h, t) < 0 && errno == EPERM, "inheritable outside permitted: errno=%d", errno);
	/* The sets are unchanged, so it is the foreign pid that gets the call refused. */
	h.pid = getppid();
	PCHECK(capset(&h, d) < 0 && errno == EPERM, "another pid: errno=%d", errno);
	h.pid = 0;
	memcpy(t, d, sizeof(t));
	/* Permitted and effective are lowered together, as effective may not exceed permitted.
	   CAP_CHOWN can become inheritable because it is permitted. */
	t[0].permitted &= ~(1u << CAP_SYS_ADMIN);
	t[0].effective &= ~(1u << CAP_SYS_ADMIN);
	t[0].inheritable = 1u << CAP_CHOWN;
	PCHECK(capset(&h, t) == 0, "lowering errno=%d", errno);
	PCHECK(my_caps(t) == 0 && !has_cap(t, CAP_SYS_ADMIN, 'p') && !has_cap(t, CAP_SYS_ADMIN, 'e') &&
		       has_cap(t, CAP_CHOWN, 'i') && has_cap(t, CAP_SETUID, 'e'),
	       "after lowering %08x %08x %08x", t[0].effective, t[0].permitted, t[0].inheritable);
	/* The uid is still 0, so this shows that the capability decides and not the id. */
	PCHECK(sethostname("x", 1) < 0 && errno == EPERM, "sethostname without CAP_SYS_ADMIN: errno=%d", errno);
	/* The original sets contain CAP_SYS_ADMIN, which is no longer permitted, so lowering cannot be
	   undone. */
	PCHECK(capset(&h, d) < 0 && errno == EPERM, "regained: errno=%d", errno);
	return 1;
}

/* The one-word layout sets capabilities 0-31 only: the others go. */
static int capset_v1(void)
{
	struct cap_user_header h = {CAP_VERSION_1, 0};
	struct cap_user_data d[2];
	/* If the high word were empty from the start, its absence afterwards would prove nothing. */
	PCHECK(my_caps(d) == 0 && d[1].permitted, "high word empty at start");
	/* d[1] still holds capability bits, but with version 1 the kernel reads d[0] alone and takes
	   the high word as empty. */
	PCHECK(capset(&h, d) == 0, "capset v1 errno=%d", errno);
	struct cap_user_data t[2];
	PCHECK(my_caps(t) == 0 && t[0].permitted == d[0].permitted && t[0].effective == d[0].effective &&
		       !t[1].permitted && !t[1].effective,
	       "after v1: %08x %08x / %08x %08x", t[0].permitted, t[0].effective, t[1].permitted, t[1].effective);
	return 1;
}

static int caps_after_setuid(void)
{
	struct cap_user_header h = {CAP_VERSION_3, 0};
	struct cap_user_data d[2], root[2];
	/* The parent is the test process, which stays root, so its sets serve as the full ones to
	   compare with and to ask for. */
	h.pid = getppid();
	PCHECK(capget(&h, root) == 0, "capget of the parent errno=%d", errno);
	PCHECK(setuid(1000) == 0, "setuid errno=%d", errno);
	/* With the last of the three ids leaving 0, the permitted set goes too, unlike in
	   seteuid_and_back. */
	PCHECK(my_caps(d) == 0 && !d[0].effective && !d[1].effective && !d[0].permitted && !d[1].permitted,
	       "sets %08x %08x %08x %08x", d[0].effective, d[1].effective, d[0].permitted, d[1].permitted);
	h.pid = 0;
	PCHECK(capset(&h, root) < 0 && errno == EPERM, "raised again: errno=%d", errno);
	/* Credentials belong to one process, so the child's loss must not show in the parent. */
	h.pid = getppid();
	PCHECK(capget(&h, d) == 0 && d[0].permitted == root[0].permitted, "parent's sets changed");
	return 1;
}

/* With keep-capabilities the permitted set survives leaving root, and the
 * effective set can be raised again from it. */
static int keep_caps(void)
{
	struct cap_user_header h = {CAP_VERSION_3, 0};
	struct cap_user_data before[2], d[2];
	struct new_utsname u;
	PCHECK(prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0) == 0, "keepcaps set at start");
	/* The flag accepts 0 and 1 only. */
	PCHECK(prctl(PR_SET_KEEPCAPS, 2, 0, 0, 0) < 0 && errno == EINVAL, "set 2 errno=%d", errno);
	PCHECK(prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0 && prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0) == 1, "set 1 errno=%d",
	       errno);
	/* The host name is read for the last step, which sets the same name again: it is shared with
	   the rest of the system and would outlive this child. */
	PCHECK(my_caps(before) == 0 && uname(&u) == 0, "capget/uname errno=%d", errno);
	PCHECK(setuid(1000) == 0, "setuid errno=%d", errno);
	PCHECK(my_caps(d) == 0 && d[0].permitted == before[0].permitted && d[1].permitted == before[1].permitted &&
		       !d[0].effective && !d[1].effective,
	       "kept %08x %08x e %08x", d[0].permitted, d[1].permitted, d[0].effective);
	/* capset allows this without any privilege, because effective stays within permitted. */
	d[0].effective = d[0].permitted;
	d[1].effective = d[1].permitted;
	PCHECK(capset(&h, d) == 0, "raising effective errno=%d", errno);
	PCHECK(sethostname(u.nodename, (int)strlen(u.nodename)) == 0, "sethostname as uid 1000 errno=%d", errno);
	return 1;
}

static void capbset_read(void)
{
	/* 33 is the last capability this kernel knows, so 34 is the first number refused. */
	long a = prctl(PR_CAPBSET_READ, 34, 0, 0, 0);
	int ea = errno;
	long b = prctl(PR_CAPBSET_READ, CAP_SETPCAP, 0, 0, 0);
	long c = prctl(PR_CAPBSET_READ, CAP_SETUID, 0, 0, 0);
	long d = prctl(PR_CAPBSET_READ, 33, 0, 0, 0);
	ut_case("capbset-read", a < 0 && ea == EINVAL && b == 0 && c == 1 && d == 1, "34:%ld/%d 8:%ld 7:%ld 33:%ld",
		a, ea, b, c, d);
}

/* What an unprivileged caller is refused, one check per child. */
struct refusal {
	const char *name;
	long (*call)(void);
	/* The errno the call must fail with. */
	int err;
};

static long try_sethostname(void) { return sethostname("h", 1); }
static long try_setdomainname(void) { return setdomainname("d", 1); }
/* Process 1 belongs to root, so the caller at uid 1000 is not its owner. */
static long try_setpriority_other(void) { return setpriority(PRIO_PROCESS, 1, 10); }
static long try_raise_hard_limit(void)
{
	struct rlimit l;
	/* Returning 0 means "not refused", so a failed preparation fails the case instead of passing
	   for the expected error. */
	if (getrlimit(RLIMIT_NOFILE, &l) < 0)
		return 0;
	l.rlim_max++;
	return setrlimit(RLIMIT_NOFILE, &l);
}
/* The wrong magics would give EINVAL, so EPERM shows that the capability is checked before them. */
static long try_reboot_bad_magic(void) { return reboot(1, 2, 3, NULL); }
/* This command only switches the handling of Ctrl-Alt-Del, so the machine would not restart even
   if the call were accepted. */
static long try_reboot(void) { return reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, NULL); }
static long try_fault_notify(void) { return prctl(PR_SET_FAULT_NOTIFY, 0, 0, 0, 0); }
static long try_setuid_root(void) { return setuid(0); }
static long try_setgid_other(void) { return setgid(5); }
static long try_fifo(void)
{
	int p = 1;
	return sched_setscheduler(0, SCHED_FIFO, &p);
}
static long try_setscheduler_other(void)
{
	int p = 0;
	return sched_setscheduler(1, SCHED_BATCH, &p);
}
static long try_nice_down(void) { return nice(-1); }
static long try_setaffinity_other(void)
{
	uint32_t m = 1;
	return sched_setaffinity(1, 4, &m);
}
static long try_lower_own_nice(void)
{
	/* Raising the nice value is open to everyone. Going from 5 back to 4 raises the priority
	   again, and setpriority reports that with EACCES instead of EPERM. */
	if (nice(5) < 0)
		return 0;
	return setpriority(PRIO_PROCESS, 0, 4);
}

static const struct refusal refusals[] = {
	{"sethostname", try_sethostname, EPERM},
	{"setdomainname", try_setdomainname, EPERM},
	{"setpriority-other-user", try_setpriority_other, EPERM},
	{"raise-hard-limit", try_raise_hard_limit, EPERM},
	{"reboot-bad-magic", try_reboot_bad_magic, EPERM},
	{"reboot", try_reboot, EPERM},
	{"fault-notify", try_fault_notify, EPERM},
	{"setuid-root", try_setuid_root, EPERM},
	{"setgid-other", try_setgid_other, EPERM},
	{"sched-fifo", try_fifo, EPERM},
	{"setscheduler-other-user", try_setscheduler_other, EPERM},
	{"nice-negative", try_nice_down, EPERM},
	{"setaffinity-other-user", try_setaffinity_other, EPERM},
	{"setpriority-lower-own-nice", try_lower_own_nice, EACCES},
};
/* The functions run in a child take no argument, so the row is passed through this variable. It
   must be set before the fork, which gives the child its copy. */
static const struct refusal *refusal_now;

static int refused(void)
{
	/* Group ids first: after the uids have changed, the group call would be refused. */
	PCHECK(setresgid(1000, 1000, 1000) == 0 && setresuid(1000, 1000, 1000) == 0, "drop errno=%d", errno);
	long r = refusal_now->call();
	PCHECK(r < 0 && errno == refusal_now->err, "r=%ld errno=%d", r, errno);
	return 1;
}

static void unprivileged_refusals(void)
{
	for (size_t i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++) {
		char name[64];
		refusal_now = &refusals[i];
		snprintf(name, sizeof(name), "refused-%s", refusals[i].name);
		proc_case_in_child(name, refused);
	}
}

/* The magics are checked after the capability, the command after them. */
static void reboot_magic(void)
{
	/* Runs as root, so the capability check passes and the arguments themselves are reached. Each
	   of the first three calls has one wrong value. */
	int a = reboot(1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, NULL);
	int ea = errno;
	int b = reboot(REBOOT_MAGIC1, 0x12345678u, REBOOT_CMD_CAD_ON, NULL);
	int eb = errno;
	int c = reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, 0x11111111u, NULL);
	int ec = errno;
	/* A different second magic that must be accepted as well; the call really takes effect, which
	   is why the command is a harmless one. */
	int d = reboot(REBOOT_MAGIC1, 0x20112000u, REBOOT_CMD_CAD_ON, NULL);
	ut_case("reboot-checks", a < 0 && ea == EINVAL && b < 0 && eb == EINVAL && c < 0 && ec == EINVAL && d == 0,
		"%d/%d %d/%d %d/%d %d/%d", a, ea, b, eb, c, ec, d, errno);
}

/* Exec: the sets a new program starts with follow its user ids. The
 * exec'd form of this program ("report FD") writes its ids, sets and
 * AT_SECURE to FD. */
static void report_mode(int fd)
{
	struct cap_user_data d[2] = {{0}};
	uint32_t r = 1, e = 1, s = 1;
	getresuid(&r, &e, &s);
	my_caps(d);
	/* The high word is printed before the low one, so each set reads as one 16-digit hexadecimal
	   number, as in exec_caps. */
	dprintf(fd, "%u %u %u e %08x%08x p %08x%08x secure %u", r, e, s, d[1].effective, d[0].effective,
		d[1].permitted, d[0].permitted, getauxval(AT_SECURE));
	_exit(0);
}

#define SUID_PROG "/cred-suid-prog"

/* Runs path as a child after setup() with the given ids; the report. */
static int exec_report(const char *path, uint32_t ruid, uint32_t euid, int keep, char *out, size_t size)
{
	int fds[2];
	/* The descriptor is passed to the new program as a single digit, so it must not exceed 9. */
	if (pipe(fds) < 0 || fds[1] > 9)
		return -1;
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		char fd[2] = {(char)('0' + fds[1]), 0};
		char *argv[] = {(char *)path, "report", fd, NULL};
		/* The flag has to be set before the ids change, as that is the moment when it saves the
		   permitted set. */
		if (keep && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) < 0)
			_exit(2);
		/* The exit codes tell the failed step: 2 for the flag, 3 for the ids, 100 + errno for the
		   exec. */
		if (setresuid(ruid, euid, euid) < 0)
			_exit(3);
		execve(path, argv, environ);
		_exit(100 + errno);
	}
	/* The parent's own write end must go, or read would never see the end of the pipe. */
	close(fds[1]);
	long got = 0, n;
	/* The report may arrive in pieces. One byte stays free for the terminator. */
	while (got < (long)size - 1 && (n = read(fds[0], out + got, size - 1 - got)) > 0)
		got += n;
	out[got] = 0;
	close(fds[0]);
	int st = -1;
	waitpid(pid, &st, 0);
	return st;
}

/* A copy of this program with the set-user-id bit, owned by root. */
static int make_suid_copy(void)
{
	int in = open("/tests/cred_test", O_RDONLY, 0);
	int out = open(SUID_PROG, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	if (in < 0 || out < 0)
		return -1;
	char buf[4096];
	long n;
	/* A short write counts as a failure, since a truncated program could not be run. */
	while ((n = read(in, buf, sizeof(buf))) > 0)
		if (write(out, buf, n) != n)
			return -1;
	close(in);
	/* A file still open for writing cannot be executed, so it is closed before the copy is used. */
	close(out);
	return n < 0 ? -1 : (int)SC2(SYS_chmod, SUID_PROG, 04755);
}

static void exec_caps(void)
{
	struct cap_user_data d[2];
	/* This process is root and has not been lowered, so its permitted set is the full value
	   expected in the reports. */
	my_caps(d);
	char full[40], want[120], got[120];
	/* Root's new programs get the bounding set (here: all but CAP_SETPCAP). */
	snprintf(full, sizeof(full), "%08x%08x", d[1].permitted, d[0].permitted);
	/* root_e and root_p tell whether the effective and permitted sets are expected full or empty.
	   With real id 0 and effective id 1000 the new program has permitted full, effective empty and
	   secure 1. The set-user-id copy started as 1000 reports "1000 0 0", both sets full and secure
	   1. */
	static const struct {
		const char *name;
		int suid;
		uint32_t ruid, euid;
		int keep;
		int root_e, root_p;
		uint32_t r, e;
		int secure;
	} cases[] = {
		{"exec-as-root", 0, 0, 0, 0, 1, 1, 0, 0, 0},
		{"exec-real-root-only", 0, 0, 1000, 0, 0, 1, 0, 1000, 1},
		{"exec-unprivileged", 0, 1000, 1000, 0, 0, 0, 1000, 1000, 0},
		{"exec-keepcaps-cleared", 0, 1000, 1000, 1, 0, 0, 1000, 1000, 0},
		{"exec-setuid-root", 1, 1000, 1000, 0, 1, 1, 1000, 0, 1},
	};
	int suid_ok = make_suid_copy() == 0;
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		/* A missing copy is reported as a failed case and not passed over. */
		if (cases[i].suid && !suid_ok) {
			ut_case(cases[i].name, 0, "no set-user-id copy: errno=%d", errno);
			continue;
		}
		int st = exec_report(cases[i].suid ? SUID_PROG : "/tests/cred_test", cases[i].ruid, cases[i].euid,
				     cases[i].keep, got, sizeof(got));
		/* The effective id is printed twice because exec sets the saved id to it. */
		snprintf(want, sizeof(want), "%u %u %u e %s p %s secure %d", cases[i].r, cases[i].e, cases[i].e,
			 cases[i].root_e ? full : "0000000000000000", cases[i].root_p ? full : "0000000000000000",
			 cases[i].secure);
		ut_case(cases[i].name, st == 0 && !strcmp(got, want), "status 0x%x got '%s' want '%s'", st, got, want);
	}
	unlink(SUID_PROG);
}

/* No user namespaces: a fork that asks for one is refused. */
static void fork_new_user_namespace(void)
{
	/* With a stack argument of 0, clone behaves like fork. Should a child come into being after
	   all, it leaves at once and is waited for. */
	int pid = (int)SC2(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0);
	if (pid == 0)
		_exit(0);
	/* Saved before waitpid, which may replace it. */
	int e = errno;
	if (pid > 0)
		waitpid(pid, NULL, 0);
	ut_case("fork-new-user-namespace", pid < 0 && e == EINVAL, "pid %d errno=%d", pid, e);
}

static void id_getter_faults(void)
{
	uint32_t a, b;
	/* The bad address is the last pointer here and the first one in the next call, so both ends of
	   the copy are covered. */
	int r = getresuid(&a, &b, (uint32_t *)0x10), er = errno;
	int g = getresgid((uint32_t *)0x10, &a, &b), eg = errno;
	ut_case("getres-faults", r < 0 && er == EFAULT && g < 0 && eg == EFAULT, "%d/%d %d/%d", r, er, g, eg);
}

int main(int argc, char **argv)
{
	/* Comes before ut_begin, so an exec'd copy only writes its report and starts no tests of its
	   own. */
	if (argc == 3 && !strcmp(argv[1], "report"))
		report_mode(argv[2][0] - '0');
	ut_begin("cred_test");
	uint32_t r, e, s;
	ut_case("starts-as-root", getresuid(&r, &e, &s) == 0 && r == 0 && e == 0 && s == 0 && getuid() == 0,
		"%u %u %u", r, e, s);
	proc_case_in_child("setuid-as-root", setuid_as_root);
	proc_case_in_child("setuid-saved-rules", setuid_saved_rules);
	proc_case_in_child("seteuid-and-back", seteuid_and_back);
	proc_case_in_child("setreuid-rules", setreuid_rules);
	proc_case_in_child("setreuid-saved", setreuid_saved);
	proc_case_in_child("setresuid-rules", setresuid_rules);
	proc_case_in_child("setfsuid-rules", setfsuid_rules);
	proc_case_in_child("setfsuid-caps", setfsuid_caps);
	proc_case_in_child("gid-rules", gid_rules);
	proc_case_in_child("nproc-limit", nproc_limit);
	proc_case_in_child("commit-resets", commit_resets);
	proc_case_in_child("groups-rules", groups_rules);
	proc_case_in_child("groups-large", groups_large);
	proc_case_in_child("groups-unprivileged", groups_unprivileged);
	group_access();
	capget_version();
	proc_case_in_child("capset-rules", capset_rules);
	proc_case_in_child("capset-v1", capset_v1);
	proc_case_in_child("caps-after-setuid", caps_after_setuid);
	proc_case_in_child("keep-caps", keep_caps);
	capbset_read();
	unprivileged_refusals();
	reboot_magic();
	exec_caps();
	fork_new_user_namespace();
	id_getter_faults();
	/* Shows that no case has changed the ids or groups of this process. */
	ut_case("still-root", getresuid(&r, &e, &s) == 0 && r == 0 && e == 0 && s == 0 && getgroups(0, NULL) == 0,
		"%u %u %u groups %d", r, e, s, getgroups(0, NULL));
	ut_finish();
}
