/* Every entry of /sys in listing order, with its inode number, mode, size
 * and link target: two kernels' walks compare line by line. */
#include "rt.h"
#include "rt_dir.h"
#include "rt_tmpfs.h"

static char path[1024];

int main(void)
{
	rt_mkdir("/sys", 0755);
	if (rt_mount("sysfs", "/sys", "sysfs", 0, 0)) {
		printf("WALK mount failed %d\n", errno);
		return 1;
	}
	struct dir_walk w = {.tag = "WALK", .sizes = 1};
	memcpy(path, "/sys", 5);
	dir_walk(&w, path);
	printf("WALK done %lu entries\n", w.entries);
	return 0;
}
