/* The ARP ioctls through /bin/arpctl on eth0: a permanent entry set, read
 * back and deleted, a published entry added and removed, and a missing
 * entry refused, each checked in /proc/net/arp. */
#include "rt_ksysfs.h"

/* Runs /bin/arpctl in child processes and checks its exit status and the rows it leaves in
   /proc/net/arp. listed refills this buffer on each call, and failing table checks print it. The
   cases depend on their order: /proc is mounted first, and the get and delete cases need the entry
   made by the set case. */
static char text[8192];

/* /bin/arpctl with the arguments; its exit status, or -1. */
static int arpctl(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5, const char *a6)
{
	/* The first 0 argument ends the list for execve, so shorter commands pad with zeros. */
	char *argv[] = {"/bin/arpctl", (char *)a1, (char *)a2, (char *)a3, (char *)a4, (char *)a5, (char *)a6, 0};
	int pid = fork();
	if (pid == 0) {
		execve(argv[0], argv, environ);
		/* Keeps a child whose execve failed from running the remaining tests; the caller sees 127. */
		_exit(127);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	/* Non-zero low seven bits mean no normal exit; otherwise 0x0200 yields 2. */
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

static int listed(const char *line)
{
	/* Matches literally, so column spacing counts. */
	return ks_read_file("/proc/net/arp", text, sizeof(text)) > 0 && ks_strstr(text, line) != 0;
}

int main(void)
{
	ut_begin("arp_ioctl_test");
	int r = ks_mkdir("/proc", 0555);
	ut_case("mount", (r == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	ut_case("header",
		listed("IP address       HW type     Flags       HW address            Mask     Device\n"), "%s", text);

	int rc = arpctl("-s", "10.0.2.99", "02:00:00:00:00:99", "-i", "eth0", 0);
	ut_case("set", rc == 0, "rc=%d", rc);
	ut_case("set-listed", listed("10.0.2.99        0x1         0x6         02:00:00:00:00:99     *        eth0\n"),
		"%s", text);
	rc = arpctl("-g", "10.0.2.99", "-i", "eth0", 0, 0);
	ut_case("get", rc == 0, "rc=%d", rc);

	rc = arpctl("-s", "10.0.2.98", "-", "-i", "eth0", "pub");
	ut_case("publish", rc == 0, "rc=%d", rc);
	ut_case("publish-listed", listed("10.0.2.98        0x1         0xc         00:00:00:00:00:00     *        eth0\n"),
		"%s", text);

	rc = arpctl("-d", "10.0.2.99", "-i", "eth0", 0, 0);
	ut_case("delete", rc == 0, "rc=%d", rc);
	/* The deleted entry is still listed, with flags 0x0; the pattern stops before the hardware
	   address, leaving that unchecked. */
	ut_case("delete-failed", listed("10.0.2.99        0x1         0x0         "), "%s", text);
	rc = arpctl("-d", "10.0.2.98", "-i", "eth0", "pub", 0);
	ut_case("unpublish", rc == 0 && !listed("10.0.2.98 "), "rc=%d", rc);

	rc = arpctl("-g", "10.0.2.97", "-i", "eth0", 0, 0);
	ut_case("get-missing", rc == 1, "rc=%d", rc);
	rc = arpctl("-s", "10.0.2.96", "zz", "-i", "eth0", 0);
	/* An unparsable address must give 2, distinct from the 1 for a missing entry. */
	ut_case("bad-address", rc == 2, "rc=%d", rc);
	ut_end();
	ut_finish();
}
