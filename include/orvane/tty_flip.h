// include/orvane/tty_flip.h: how a driver hands received bytes to its
// line: ask for room, store bytes with their flags, push. Never sleeps; the
// delivery to the line discipline runs later on the system work queue (at
// once for a low-latency line).
#pragma once
#include <orvane/tty.h>

extern "C" {
// Room now available at the tail, 0 .. size.
int tty_buffer_request_room(struct tty *tty, size_t size);
// Bytes stored; fewer than asked when the memory limit is reached.
int tty_insert_flip_string_flags(struct tty *tty, const unsigned char *chars, const char *flags, size_t size);
int tty_insert_flip_string(struct tty *tty, const unsigned char *chars, size_t size);
// Room at the tail for the caller to fill: the flags are set to normal
// (or, with _flags, left to the caller too). Granted bytes.
int tty_prepare_flip_string(struct tty *tty, unsigned char **chars, size_t size);
int tty_prepare_flip_string_flags(struct tty *tty, unsigned char **chars, char **flags, size_t size);
void tty_flip_buffer_push(struct tty *tty);
void tty_schedule_flip(struct tty *tty);
// Runs a pending delivery now and waits for it.
void tty_flip_deliver_now(struct tty *tty);
// Discards everything buffered, waiting out a delivery in progress.
void tty_flip_discard(struct tty *tty);
void tty_flip_setup(struct tty *tty);
void tty_flip_release_all(struct tty *tty);
// The delivery work.
void tty_flip_deliver(struct work *work);
}

// One received byte with its flag: 1 when stored.
static inline int tty_insert_flip_char(struct tty *tty, unsigned char ch, char flag)
{
	struct tty_buffer *tb = tty->buf.tail;
	if (tb && tb->used < tb->size) {
		tb->flag_buf_ptr[tb->used] = flag;
		tb->char_buf_ptr[tb->used++] = ch;
		return 1;
	}
	return tty_insert_flip_string_flags(tty, &ch, &flag, 1);
}
