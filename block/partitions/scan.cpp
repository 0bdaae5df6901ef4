// block/partitions/scan.cpp: the readers' shared helpers and their order.
#include "check.h"
#include <orvane/vsprintf.h>
#include <orvane/string.h>

extern "C" {

void part_scan_print(struct part_scan *state, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int room = PART_SCAN_MSG_LEN - state->msg_len;
	if (room > 1)
		state->msg_len += vscnprintf(state->msg + state->msg_len, (size_t)room, fmt, args);
	va_end(args);
}

// Slots at or past the limit have no device number to take.
void put_partition(struct part_scan *state, int n, u64 from, u64 size)
{
	if (n < state->limit) {
		state->parts[n].from = from;
		state->parts[n].size = size;
		part_scan_print(state, " %s%d", state->name, n);
	}
}

static int (*const part_readers[])(struct part_scan *) = {
	msdos_partition,
	mac_partition,
};

int part_scan_run(struct part_scan *state)
{
	int res = 0;
	for (auto reader : part_readers) {
		memset(state->parts, 0, sizeof(state->parts));
		state->next = 0;
		int r = reader(state);
		if (r > 0)
			return 1;
		if (r < 0)
			res = -1;
	}
	return res;
}

}
