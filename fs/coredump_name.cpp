// The core-file name: the pattern with its specifiers expanded and the
// pid and compression suffixes; and the settings the sysctl table shows.
#include <orvane/coredump.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

extern "C" {

char core_pattern[CORENAME_MAX_SIZE] = "core";
int core_uses_pid = 0;
int core_pipe_limit = 0;
int core_dump_gzip = 1;
int core_dump_shm = 0;
atomic_t core_pipe_count = ATOMIC_INIT(0);

}

namespace {

struct name_buf {
	char *out;
	unsigned len;
	bool full;
};

// Appends s only when it fits whole; a misfit ends the formatting.
bool put_str(struct name_buf *b, const char *s)
{
	unsigned n = (unsigned)strlen(s);
	if (b->full || b->len + n > CORENAME_MAX_SIZE) {
		b->full = true;
		return false;
	}
	memcpy(b->out + b->len, s, n);
	b->len += n;
	b->out[b->len] = 0;
	return true;
}

// A helper's command line is split at white space after the expansion: a
// name the process chose must stay one word, so its blanks become '_'.
bool put_word(struct name_buf *b, const char *s, bool helper)
{
	unsigned start = b->len;
	if (!put_str(b, s))
		return false;
	if (helper)
		for (unsigned i = start; i < b->len; i++)
			if (b->out[i] == ' ' || (b->out[i] >= '\t' && b->out[i] <= '\r'))
				b->out[i] = '_';
	return true;
}

bool put_num(struct name_buf *b, unsigned long v, bool is_signed)
{
	char tmp[24];
	if (is_signed)
		snprintf(tmp, sizeof(tmp), "%ld", (long)v);
	else
		snprintf(tmp, sizeof(tmp), "%lu", v);
	return put_str(b, tmp);
}

} // namespace

extern "C" int core_name_format(char *out, const char *pattern, const struct core_name_values *v)
{
	struct name_buf b = {out, 0, false};
	out[0] = 0;
	int has_pid = 0;
	bool helper = pattern[0] == '|';
	const char *p = pattern;
	while (*p && !b.full) {
		if (*p != '%') {
			char c[2] = {*p++, 0};
			put_str(&b, c);
			continue;
		}
		p++;
		if (!*p)
			break;
		switch (*p++) {
		case '%':
			put_str(&b, "%");
			break;
		case 'p':
			has_pid = 1;
			put_num(&b, (unsigned long)(long)v->tgid, true);
			break;
		case 'u':
			put_num(&b, v->uid, false);
			break;
		case 'g':
			put_num(&b, v->gid, false);
			break;
		case 's':
			put_num(&b, (unsigned long)v->signr, true);
			break;
		case 't':
			put_num(&b, v->time, false);
			break;
		case 'h':
			put_word(&b, v->hostname, helper);
			break;
		case 'e':
			put_word(&b, v->comm, helper);
			break;
		case 'c':
			put_num(&b, v->limit, false);
			break;
		default:
			break; // an unknown specifier goes with its percent sign
		}
	}
	if (b.full)
		return has_pid;
	// Each suffix is added when it fits whole, the other regardless.
	char tmp[24];
	if (!helper && v->uses_pid && !has_pid) {
		snprintf(tmp, sizeof(tmp), ".%d", (int)v->tgid);
		put_str(&b, tmp);
		b.full = false;
	}
	if (v->gzip) {
		snprintf(tmp, sizeof(tmp), ".%s", "gz");
		put_str(&b, tmp);
	}
	return has_pid;
}

