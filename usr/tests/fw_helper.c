/* The firmware agent of the guest tests, run by the kernel for each uevent:
 * it answers requests of the "firmware" class by writing 1 to the request's
 * "loading" file, the image to "data" and 0 to "loading". It serves one
 * image, "orvane-test.fw"; any other name, and above all one that could
 * climb out of a firmware directory, is refused by writing -1. Every other
 * event is ignored. */
#include "rt_ksysfs.h"

#define FW_NAME "orvane-test.fw"
#define FW_BYTES 5000

static int same(const char *a, const char *b) { return a && !strcmp(a, b); }

static void path_of(char *out, size_t size, const char *devpath, const char *file)
{
	snprintf(out, size, "/sys%s/%s", devpath, file);
}

static void loading(const char *devpath, const char *value)
{
	char path[256];
	path_of(path, sizeof(path), devpath, "loading");
	ks_write_file(path, value, strlen(value));
}

/* The image: byte i is (i * 7 + 3) mod 256, so a misplaced byte shows. */
static int send_image(const char *devpath)
{
	static unsigned char image[FW_BYTES];
	for (int i = 0; i < FW_BYTES; i++)
		image[i] = (unsigned char)(i * 7 + 3);
	char path[256];
	path_of(path, sizeof(path), devpath, "data");
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	/* Chunks that end inside pages; a file may take less than asked. */
	static const int chunk[] = {4500, FW_BYTES - 4500};
	int done = 0;
	for (unsigned i = 0; i < sizeof(chunk) / sizeof(chunk[0]); i++) {
		int end = done + chunk[i];
		while (done < end) {
			long n = write(fd, image + done, (size_t)(end - done));
			if (n <= 0) {
				close(fd);
				return -1;
			}
			done += (int)n;
		}
	}
	close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	const char *devpath = getenv("DEVPATH");
	const char *name = getenv("FIRMWARE");
	if (!same(getenv("ACTION"), "add") || !same(getenv("SUBSYSTEM"), "firmware") || !devpath || !name)
		return 0;
	ks_mkdir("/sys", 0755);
	ks_mount("sysfs", "/sys", "sysfs"); /* may already be mounted */
	if (!same(name, FW_NAME)) {
		loading(devpath, "-1");
		return 0;
	}
	loading(devpath, "1");
	if (send_image(devpath) != 0) {
		loading(devpath, "-1");
		return 1;
	}
	loading(devpath, "0");
	return 0;
}
