/* Extended attributes through the twelve calls on tmpfs, which stores
 * none: the name, size and flag checks come first, the namespace rules
 * (trusted. for the administrator, user. only on files and directories,
 * sticky directories), read-only mounts and bad descriptors, and then the
 * filesystem's own answer, "not supported". */
#include "rt.h"

#define EPERM 1
#define ENOENT 2
#define EBADF 9
#define EINVAL 22
#define EROFS 30
#define ERANGE 34
#define E2BIG 7
#define EOPNOTSUPP 95
#define MS_RDONLY 1
#define MS_REMOUNT 32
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
	ut_case("name-limits", e255 == EOPNOTSUPP && e256 == ERANGE && eempty == ERANGE, "255:%d 256:%d empty:%d", e255,
		e256, eempty);

	int ebig = err(setx("/x/f", "user.a", big, sizeof(big), 0));
	int eflags = err(setx("/x/f", "user.a", "v", 1, 4));
	int emissing = err(setx("/x/none", "user.a", "v", 1, 0));
	ut_case("size-flags-path", ebig == E2BIG && eflags == EINVAL && emissing == ENOENT, "big:%d flags:%d missing:%d",
		ebig, eflags, emissing);

	/* No storage on tmpfs: every call reaches the filesystem's "no". */
	char buf[64];
	int eget = err(SC4(SYS_getxattr, "/x/f", "user.a", buf, sizeof(buf)));
	long list = SC3(SYS_listxattr, "/x/f", buf, sizeof(buf));
	long flist = SC3(SYS_flistxattr, fd, 0, 0);
	int erm = err(SC2(SYS_removexattr, "/x/f", "user.a"));
	int efset = err(SC6(SYS_fsetxattr, fd, "user.a", "v", 1, 0, 0));
	int efget = err(SC4(SYS_fgetxattr, fd, "user.a", buf, sizeof(buf)));
	int efrm = err(SC2(SYS_fremovexattr, fd, "user.a"));
	ut_case("filesystem-without-attributes",
		eget == EOPNOTSUPP && list == 0 && flist == 0 && erm == EOPNOTSUPP && efset == EOPNOTSUPP &&
			efget == EOPNOTSUPP && efrm == EOPNOTSUPP,
		"get:%d list:%ld flist:%ld rm:%d fset:%d fget:%d frm:%d", eget, list, flist, erm, efset, efget, efrm);

	int ebadf = err(SC5(SYS_fsetxattr, 99, "user.a", "v", 1, 0)) == EBADF &&
		    err(SC4(SYS_fgetxattr, 99, "user.a", buf, 8)) == EBADF && err(SC3(SYS_flistxattr, 99, buf, 8)) == EBADF &&
		    err(SC2(SYS_fremovexattr, 99, "user.a")) == EBADF;
	ut_case("bad-descriptor", ebadf, "");

	/* user. names: not on the link itself, but through it on its target. */
	int elink = err(lsetx("/x/l", "user.a", "v", 1, 0));
	int efollow = err(setx("/x/l", "user.a", "v", 1, 0));
	int elget = err(SC4(SYS_lgetxattr, "/x/l", "user.a", buf, sizeof(buf)));
	int ellist = err(SC3(SYS_llistxattr, "/x/l", buf, sizeof(buf)));
	int elrm = err(SC2(SYS_lremovexattr, "/x/l", "user.a"));
	ut_case("user-names-on-links", elink == EPERM && efollow == EOPNOTSUPP && elget == EPERM && ellist == 0 &&
					       elrm == EOPNOTSUPP,
		"lset:%d set:%d lget:%d llist:%d lrm:%d", elink, efollow, elget, ellist, elrm);

	/* As another user: trusted. is the administrator's, the sticky
	 * directory is root's, the file is not writable. */
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_setuid, 1000) != 0)
			_exit(10);
		int codes = 0;
		codes |= (err(setx("/x/f", "trusted.a", "v", 1, 0)) == EPERM) << 0;
		codes |= (err(setx("/x/sticky", "user.a", "v", 1, 0)) == EPERM) << 1;
		codes |= (err(setx("/x/f", "user.a", "v", 1, 0)) == 13 /* EACCES */) << 2;
		codes |= (err(SC4(SYS_getxattr, "/x/f", "security.a", buf, 8)) == EOPNOTSUPP) << 3;
		codes |= (err(SC4(SYS_getxattr, "/x/f", "user.a", buf, 8)) == EOPNOTSUPP) << 4; /* readable */
		_exit(codes == 0x1f ? 0 : 20 + codes);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	int etrusted_root = err(setx("/x/f", "trusted.a", "v", 1, 0));
	ut_case("namespace-permissions", pid > 0 && st == 0 && etrusted_root == EOPNOTSUPP, "status=0x%x root:%d", st,
		etrusted_root);

	close(fd);
	int rok = (int)SC5(SYS_mount, "none", "/x", "tmpfs", MS_REMOUNT | MS_RDONLY, 0) == 0;
	int erofs = err(setx("/x/f", "user.a", "v", 1, 0));
	int erofs_rm = err(SC2(SYS_removexattr, "/x/f", "user.a"));
	int eroget = err(SC4(SYS_getxattr, "/x/f", "user.a", buf, 8));
	ut_case("read-only-mount", rok && erofs == EROFS && erofs_rm == EROFS && eroget == EOPNOTSUPP,
		"remount:%d set:%d rm:%d get:%d errno=%d", rok, erofs, erofs_rm, eroget, errno);
	ut_finish();
}
