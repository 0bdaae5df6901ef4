// Gathering a message's lines into one printk.
#include <orvane/printk_lines.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/export.h>

extern "C" {

void printk_lines_start(struct printk_lines *pl, const char *level)
{
	pl->level = level;
	size_t n = strlen(level);
	memcpy(pl->buf, level, n);
	pl->len = (unsigned int)n;
}
EXPORT_SYMBOL(printk_lines_start);

void printk_lines_end(struct printk_lines *pl)
{
	size_t start = strlen(pl->level);
	if (pl->len > start) {
		// Also cuts off a partial line that printk_lines_add may have written past len before
		// finding that it did not fit.
		pl->buf[pl->len] = '\0';
		printk("%s", pl->buf);
	}
	pl->len = (unsigned int)start;
}
EXPORT_SYMBOL(printk_lines_end);

void printk_lines_add(struct printk_lines *pl, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	size_t room = sizeof(pl->buf) - pl->len;
	// The first vsnprintf uses up ap, so the retry after a flush needs its own copy.
	va_list again;
	va_copy(again, ap);
	int n = vsnprintf(pl->buf + pl->len, room, fmt, ap);
	va_end(ap);
	if (n >= 0 && (size_t)n >= room && pl->len > strlen(pl->level)) {
		// Not room for it after the lines before: they go first.
		printk_lines_end(pl);
		room = sizeof(pl->buf) - pl->len;
		n = vsnprintf(pl->buf + pl->len, room, fmt, again);
	}
	va_end(again);
	if (n < 0)
		n = 0;
	pl->len += (size_t)n < room ? (unsigned int)n : (unsigned int)(room - 1);
	// Text without a final newline ends the message and is printed at once; complete lines stay
	// gathered until printk_lines_end or until the next one does not fit.
	if (pl->len == strlen(pl->level) || pl->buf[pl->len - 1] != '\n')
		printk_lines_end(pl);
}
EXPORT_SYMBOL(printk_lines_add);

}
