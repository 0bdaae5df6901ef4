/* The debug and pty file systems from user space: debugfs mounted on
 * /sys/kernel/debug (made on rootfs while there is no sysfs to mount) and
 * devpts on /dev/pts, listed, and the files the test image's in-kernel
 * check made there read, written and refused. */
#include "rt_dir.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/stat.h>

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *dev, const char *dir, const char *type, const char *data)
{
	return (int)SC6(SYS_mount, dev, dir, type, 0, data, 0);
}
static int umount_(const char *dir) { return (int)SC2(SYS_umount2, dir, 0); }
static long readlink_(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }
static int stat64_(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_stat64, p, st); }

/* Whether name is one of the comma-joined names. */
static int has_name(const char *names, const char *name)
{
	size_t len = strlen(name);
	for (const char *p = names; *p;) {
		const char *end = strchr(p, ',');
		size_t n = end ? (size_t)(end - p) : strlen(p);
		if (n == len && !strncmp(p, name, len))
			return 1;
		if (!end)
			break;
		p = end + 1;
	}
	return 0;
}

/* The whole text of a file (at most 63 bytes), or "error N". */
static const char *slurp(const char *path)
{
	static char buf[64];
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0) {
		snprintf(buf, sizeof(buf), "error %d", errno);
		return buf;
	}
	long n = read(fd, buf, sizeof(buf) - 1);
	if (n < 0)
		snprintf(buf, sizeof(buf), "error %d", errno);
	else
		buf[n] = 0;
	close(fd);
	return buf;
}

/* The result of writing text: the count or the negative errno. */
static long put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -errno;
	long n = write(fd, text, strlen(text));
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

#define DBG "/sys/kernel/debug"

int main(void)
{
	ut_begin("debugfs_test");
	char names[256];

	/* The directory comes with sysfs; without one that shows it, it is
	 * made on rootfs. */
	mkdir_("/sys", 0755);
	int r = mount_("sysfs", "/sys", "sysfs", 0);
	struct user_stat64 st;
	if (r == 0 && stat64_(DBG, &st) != 0)
		r = umount_("/sys") == 0 ? -1 : 0;
	if (r != 0) {
		mkdir_("/sys/kernel", 0755);
		mkdir_(DBG, 0755);
	}
	r = mount_("debugfs", DBG, "debugfs", 0);
	ut_case("debugfs_mount", r == 0, "mount %d errno %d", r, errno);
	r = dir_list(DBG, names, sizeof(names));
	ut_case("debugfs_list_root", r >= 1 && has_name(names, "ktest"), "%d: %s", r, names);
	r = dir_list(DBG "/ktest", names, sizeof(names));
	ut_case("debugfs_list_dir", r == 5 && !strcmp(names, "answer,blob,flag,link,mask"), "%d: %s", r, names);

	const char *t = slurp(DBG "/ktest/answer");
	ut_case("u32_read", !strcmp(t, "42\n"), "%s", t);
	long w = put(DBG "/ktest/answer", "0x7\n");
	t = slurp(DBG "/ktest/answer");
	ut_case("u32_write", w == 4 && !strcmp(t, "7\n"), "%ld %s", w, t);
	w = put(DBG "/ktest/answer", "seven");
	t = slurp(DBG "/ktest/answer");
	ut_case("u32_bad_write", w == -EINVAL && !strcmp(t, "7\n"), "%ld %s", w, t);

	t = slurp(DBG "/ktest/mask");
	ut_case("x16_read", !strcmp(t, "0xbeef\n"), "%s", t);
	w = put(DBG "/ktest/mask", "1");
	ut_case("x16_read_only", w == -EACCES, "%ld", w);

	t = slurp(DBG "/ktest/flag");
	ut_case("bool_read", !strcmp(t, "Y\n"), "%s", t);
	w = put(DBG "/ktest/flag", "no");
	t = slurp(DBG "/ktest/flag");
	ut_case("bool_write", w == 2 && !strcmp(t, "N\n"), "%ld %s", w, t);
	w = put(DBG "/ktest/flag", "x");
	t = slurp(DBG "/ktest/flag");
	ut_case("bool_other_letter", w == 1 && !strcmp(t, "N\n"), "%ld %s", w, t);

	t = slurp(DBG "/ktest/blob");
	ut_case("blob_read", !strcmp(t, "orvane\n"), "%s", t);
	char link[32] = {0};
	long n = readlink_(DBG "/ktest/link", link, sizeof(link) - 1);
	ut_case("symlink", n == 6 && !strcmp(link, "answer"), "%ld %s", n, link);
	t = slurp(DBG "/ktest/link");
	ut_case("symlink_follow", !strcmp(t, "7\n"), "%s", t);

	/* A second mount shows the same instance. */
	mkdir_("/debug2", 0755);
	r = mount_("debugfs", "/debug2", "debugfs", 0);
	t = slurp("/debug2/ktest/answer");
	ut_case("debugfs_same_instance", r == 0 && !strcmp(t, "7\n"), "%d %s", r, t);
	ut_case("debugfs_umount", umount_("/debug2") == 0 && umount_(DBG) == 0, "errno %d", errno);

	/* devpts: the node the check made, under the options of its time. */
	mkdir_("/dev", 0755);
	mkdir_("/dev/pts", 0755);
	r = mount_("devpts", "/dev/pts", "devpts", "newinstance");
	ut_case("devpts_bogus_option", r == -1 && errno == EINVAL, "%d errno %d", r, errno);
	r = mount_("devpts", "/dev/pts", "devpts", "gid=5,mode=620");
	ut_case("devpts_mount", r == 0, "%d errno %d", r, errno);
	r = dir_list("/dev/pts", names, sizeof(names));
	ut_case("devpts_list", r == 1 && !strcmp(names, "0"), "%d: %s", r, names);
	memset(&st, 0, sizeof(st));
	r = stat64_("/dev/pts/0", &st);
	ut_case("devpts_node", r == 0 && st.mode == (S_IFCHR | 0600) && st.rdev == (136u << 8) && st.ino == 3 &&
				       st.uid == 0 && st.gid == 0,
		"%d mode %o rdev %x ino %u uid %u gid %u", r, (unsigned)st.mode, (unsigned)st.rdev,
		(unsigned)st.ino, (unsigned)st.uid, (unsigned)st.gid);
	ut_case("devpts_umount", umount_("/dev/pts") == 0, "errno %d", errno);
	ut_finish();
}
