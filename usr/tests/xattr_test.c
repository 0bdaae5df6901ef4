/* Extended attributes through the twelve calls on tmpfs, which keeps them
 * in memory: the name, size and flag checks, values set, read, replaced,
 * listed and removed by path, link and descriptor, the create and replace
 * flags, the namespace rules (trusted. for the administrator, user. only
 * on files and directories, sticky directories), the mount's size limit,
 * read-only mounts and bad descriptors. */
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/mount.h>

#define SC5(n, a, b, c, d, e) SC6(n, a, b, c, d, e, 0)

static long setx(const char *p, const char *n, const void *v, long size, int flags)
{
	return SC5(SYS_setxattr, p, n, v, size, flags);
}
static long lsetx(const char *p, const char *n, const void *v, long size, int flags)
{
	return SC5(SYS_lsetxattr, p, n, v, size, flags);
}

static int err(long r) { return r < 0 ? (int)errno : 0; }

static char big[65537];

int main(void)
{
	ut_begin("xattr_test");
	int ok = (int)SC2(SYS_mkdir, "/x", 0755) == 0 && (int)SC4(SYS_mount, "none", "/x", "tmpfs", 0) == 0;
	int fd = open("/x/f", O_RDWR | O_CREAT, 0644);
	ok = ok && fd >= 0 && (int)SC2(SYS_symlink, "f", "/x/l") == 0 && (int)SC2(SYS_mkdir, "/x/sticky", 01777) == 0;
	ut_case("setup", ok, "errno=%d", errno);

	char name[300];
	memset(name, 'a', sizeof(name));
	memcpy(name, "user.", 5);
	name[255] = 0;
	int e255 = err(setx("/x/f", name, "v", 1, 0));
	name[255] = 'a';
	name[256] = 0;
	int e256 = err(setx("/x/f", name, "v", 1, 0));
	int eempty = err(setx("/x/f", "", "v", 1, 0));
	ut_case("name-limits", e255 == 0 && e256 == ERANGE && eempty == ERANGE, "255:%d 256:%d empty:%d", e255,
		e256, eempty);

	int ebig = err(setx("/x/f", "user.a", big, sizeof(big), 0));
	int eflags = err(setx("/x/f", "user.a", "v", 1, 4));
	int emissing = err(setx("/x/none", "user.a", "v", 1, 0));
	ut_case("size-flags-path", ebig == E2BIG && eflags == EINVAL && emissing == ENOENT, "big:%d flags:%d missing:%d",
		ebig, eflags, emissing);

	/* Set, read, replace and remove by path; size 0 asks the length. */
	char buf[64];
	long set = setx("/x/f", "user.a", "hello", 5, 0);
	long len = SC4(SYS_getxattr, "/x/f", "user.a", 0, 0);
	long got = SC4(SYS_getxattr, "/x/f", "user.a", buf, sizeof(buf));
	int esmall = err(SC4(SYS_getxattr, "/x/f", "user.a", buf, 2));
	int enodata = err(SC4(SYS_getxattr, "/x/f", "user.none", buf, sizeof(buf)));
	ut_case("set-get", set == 0 && len == 5 && got == 5 && !memcmp(buf, "hello", 5) && esmall == ERANGE &&
				   enodata == ENODATA,
		"set:%ld len:%ld got:%ld small:%d missing:%d", set, len, got, esmall, enodata);

	int eexist = err(setx("/x/f", "user.a", "x", 1, 1 /* create */));
	int enorepl = err(setx("/x/f", "user.b", "x", 1, 2 /* replace */));
	long repl = setx("/x/f", "user.a", "world!", 6, 2);
	got = SC4(SYS_getxattr, "/x/f", "user.a", buf, sizeof(buf));
	long create = setx("/x/f", "user.b", "b", 1, 1);
	long empty = setx("/x/f", "user.e", "", 0, 0);
	long elen = SC4(SYS_getxattr, "/x/f", "user.e", buf, sizeof(buf));
	ut_case("flags-and-empty-values",
		eexist == EEXIST && enorepl == ENODATA && repl == 0 && got == 6 && !memcmp(buf, "world!", 6) &&
			create == 0 && empty == 0 && elen == 0,
		"exist:%d norepl:%d repl:%ld got:%ld create:%ld empty:%ld elen:%ld", eexist, enorepl, repl, got, create,
		empty, elen);

	/* The list: every name with its NUL, in the order they were made. */
	static char list[512], want[512];
	int wn;
	memcpy(want, name, 255); /* the 255-byte name and its NUL */
	want[255] = 0;
	wn = 256;
	memcpy(want + wn, "user.a\0user.b\0user.e\0", 21);
	wn += 21;
	long need = SC3(SYS_listxattr, "/x/f", 0, 0);
	long listed = SC3(SYS_listxattr, "/x/f", list, sizeof(list));
	long flisted = SC3(SYS_flistxattr, fd, list, sizeof(list));
	int etight = err(SC3(SYS_listxattr, "/x/f", list, wn - 1));
	ut_case("list", need == wn && listed == wn && flisted == wn && !memcmp(list, want, wn) && etight == ERANGE,
		"need:%ld listed:%ld flisted:%ld want:%d tight:%d", need, listed, flisted, wn, etight);

	long rm = SC2(SYS_removexattr, "/x/f", "user.b");
	int erm_again = err(SC2(SYS_removexattr, "/x/f", "user.b"));
	int egone = err(SC4(SYS_getxattr, "/x/f", "user.b", buf, sizeof(buf)));
	ut_case("remove", rm == 0 && erm_again == ENODATA && egone == ENODATA, "rm:%ld again:%d get:%d", rm, erm_again,
		egone);

	/* By descriptor. */
	long fset = SC5(SYS_fsetxattr, fd, "user.f", "fd", 2, 0);
	long fget = SC4(SYS_fgetxattr, fd, "user.f", buf, sizeof(buf));
	long frm = SC2(SYS_fremovexattr, fd, "user.f");
	int efgone = err(SC4(SYS_fgetxattr, fd, "user.f", buf, sizeof(buf)));
	ut_case("descriptor-calls", fset == 0 && fget == 2 && !memcmp(buf, "fd", 2) && frm == 0 && efgone == ENODATA,
		"fset:%ld fget:%ld frm:%ld gone:%d", fset, fget, frm, efgone);

	/* The largest value; on a mount of 16 KB it does not fit. */
	long bigset = setx("/x/f", "user.big", big, 65536, 0);
	long biglen = SC4(SYS_getxattr, "/x/f", "user.big", 0, 0);
	SC2(SYS_removexattr, "/x/f", "user.big");
	int small_ok = (int)SC2(SYS_mkdir, "/y", 0755) == 0 && (int)SC5(SYS_mount, "none", "/y", "tmpfs", 0, "size=16k") == 0;
	int yfd = open("/y/f", O_RDWR | O_CREAT, 0644);
	int enospc = err(setx("/y/f", "user.big", big, 65536, 0));
	long fits = setx("/y/f", "user.small", big, 4000, 0);
	ut_case("largest-value-and-mount-limit",
		bigset == 0 && biglen == 65536 && small_ok && yfd >= 0 && enospc == 28 /* ENOSPC */ && fits == 0,
		"set:%ld len:%ld mount:%d fd:%d nospc:%d fits:%ld", bigset, biglen, small_ok, yfd, enospc, fits);
	close(yfd);

	int ebadf = err(SC5(SYS_fsetxattr, 99, "user.a", "v", 1, 0)) == EBADF &&
		    err(SC4(SYS_fgetxattr, 99, "user.a", buf, 8)) == EBADF && err(SC3(SYS_flistxattr, 99, buf, 8)) == EBADF &&
		    err(SC2(SYS_fremovexattr, 99, "user.a")) == EBADF;
	ut_case("bad-descriptor", ebadf, "");

	/* user. names: not on the link itself, but through it on its target;
	 * the link has none of its own. */
	int elink = err(lsetx("/x/l", "user.a", "v", 1, 0));
	long lfollow = SC4(SYS_getxattr, "/x/l", "user.a", buf, sizeof(buf));
	int elget = err(SC4(SYS_lgetxattr, "/x/l", "user.a", buf, sizeof(buf)));
	long ellist = SC3(SYS_llistxattr, "/x/l", buf, sizeof(buf));
	int elrm = err(SC2(SYS_lremovexattr, "/x/l", "user.a"));
	long ltrusted = lsetx("/x/l", "trusted.t", "t", 1, 0);
	long lget = SC4(SYS_lgetxattr, "/x/l", "trusted.t", buf, sizeof(buf));
	ut_case("user-names-on-links",
		elink == EPERM && lfollow == 6 && elget == EPERM && ellist == 0 && elrm == EPERM && ltrusted == 0 && lget == 1,
		"lset:%d follow:%ld lget:%d llist:%ld lrm:%d ltrusted:%ld lget:%ld", elink, lfollow, elget, ellist, elrm,
		ltrusted, lget);

	/* As another user: trusted. is the administrator's (and hidden from
	 * others' lists), security. is readable, the sticky directory is
	 * root's, the file is readable but not writable. */
	long tset = setx("/x/f", "trusted.t", "T", 1, 0);
	long sset = setx("/x/f", "security.s", "S", 1, 0);
	long rootlist = SC3(SYS_listxattr, "/x/f", list, sizeof(list));
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_setuid, 1000) != 0)
			_exit(10);
		int codes = 0;
		codes |= (err(setx("/x/f", "trusted.a", "v", 1, 0)) == EPERM) << 0;
		codes |= (err(setx("/x/sticky", "user.a", "v", 1, 0)) == EPERM) << 1;
		codes |= (err(setx("/x/f", "user.a", "v", 1, 0)) == 13 /* EACCES */) << 2;
		codes |= (SC4(SYS_getxattr, "/x/f", "security.s", buf, 8) == 1) << 3;
		codes |= (SC4(SYS_getxattr, "/x/f", "user.a", buf, 8) == 6) << 4;
		codes |= (err(SC4(SYS_getxattr, "/x/f", "trusted.t", buf, 8)) == EPERM) << 5;
		codes |= (err(setx("/x/f", "security.s", "v", 1, 0)) == EPERM) << 6;
		codes |= (SC3(SYS_listxattr, "/x/f", list, sizeof(list)) == wn - 7 + 11) << 7;
		_exit(codes == 0xff ? 0 : 20 + codes);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("namespace-permissions", tset == 0 && sset == 0 && rootlist == wn - 7 + 11 + 10 && pid > 0 && st == 0,
		"trusted:%ld security:%ld list:%ld status=0x%x", tset, sset, rootlist, st);

	close(fd);
	int rok = (int)SC5(SYS_mount, "none", "/x", "tmpfs", MS_REMOUNT | MS_RDONLY, 0) == 0;
	int erofs = err(setx("/x/f", "user.a", "v", 1, 0));
	int erofs_rm = err(SC2(SYS_removexattr, "/x/f", "user.a"));
	long roget = SC4(SYS_getxattr, "/x/f", "user.a", buf, 8);
	ut_case("read-only-mount", rok && erofs == EROFS && erofs_rm == EROFS && roget == 6,
		"remount:%d set:%d rm:%d get:%ld errno=%d", rok, erofs, erofs_rm, roget, errno);
	ut_finish();
}
