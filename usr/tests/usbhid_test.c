/* Interrupt reports of a keyboard and a mouse through usbfs: an
 * asynchronous interrupt-IN URB kept on each (submitted, reaped and
 * submitted again), while the host's monitor presses and releases "a" and
 * moves the mouse by (10, -5) once this prints "usbhid_test: ready". The
 * reports must be those the events make. */
#include "rt_usbfs.h"

static char text[8192];
static unsigned char desc[4096];

struct hid {
	const char *name;
	int fd;
	struct usb_iface f;
	struct usbfs_user_urb urb;
	unsigned char buf[64];
};

static int submit(struct hid *h)
{
	memset(&h->urb, 0, sizeof(h->urb));
	h->urb.type = USBDEVFS_URB_TYPE_INTERRUPT;
	h->urb.endpoint = (abi_u8)h->f.int_in;
	h->urb.buffer = (abi_u32)(unsigned long)h->buf;
	h->urb.buffer_length = (abi_s32)h->f.int_max;
	h->urb.usercontext = (abi_u32)(unsigned long)h;
	return usb_ioctl(h->fd, USBDEVFS_SUBMITURB, &h->urb) < 0 ? -errno : 0;
}

static void hex(char *out, const unsigned char *b, int n)
{
	out[0] = 0;
	for (int i = 0; i < n; i++)
		snprintf(out + (i ? 3 * i - 1 : 0), 4, i ? " %02x" : "%02x", b[i]);
}

int main(void)
{
	ut_begin("usbhid_test");
	int n = usbfs_settle(text, sizeof(text));
	ut_case("settle", n > 1, "n=%d errno=%d", n, errno);
	static struct hid kbd, mouse;
	kbd.name = "kbd";
	mouse.name = "mouse";
	struct hid *all[2] = {&kbd, &mouse};
	for (int i = 0; i < 2; i++) {
		char path[80];
		struct hid *h = all[i];
		h->fd = usbfs_open_iface(3, i + 1, 0, path, sizeof(path), desc, sizeof(desc), &h->f);
		char c[32];
		snprintf(c, sizeof(c), "%s-found", h->name);
		ut_case(c, h->fd >= 0 && h->f.int_in && h->f.int_max >= (i ? 3u : 8u) && h->f.int_max <= 64,
			"fd=%d ep=%02x max=%u", h->fd, h->f.int_in, h->f.int_max);
		if (h->fd < 0)
			ut_finish();
		printf("usbhid_test: %s: %s interface %d ep %02x max %u\n", h->name, path, h->f.ifnum, h->f.int_in,
		       h->f.int_max);
		int r = usbfs_claim(h->fd, h->f.ifnum);
		snprintf(c, sizeof(c), "%s-claim", h->name);
		ut_case(c, r == 0, "r=%d", r);
		r = submit(h);
		snprintf(c, sizeof(c), "%s-submit", h->name);
		ut_case(c, r == 0, "r=%d", r);
	}
	printf("usbhid_test: ready\n");

	/* Reports expected in order on each: the key's press and release, the
	 * move (QEMU's report: buttons, x, y, wheel). */
	static const unsigned char press[8] = {0, 0, 0x04}, release[8] = {0};
	static const unsigned char move[4] = {0, 10, 0xfb, 0};
	int kbd_seen = 0, mouse_seen = 0, bad = 0;
	for (int tries = 0; tries < 400 && (kbd_seen < 2 || mouse_seen < 1) && !bad; tries++) {
		struct timespec t = {0, 50 * 1000 * 1000};
		nanosleep(&t, NULL);
		for (int i = 0; i < 2; i++) {
			struct hid *h = all[i];
			struct usbfs_user_urb *done = 0;
			if (usb_ioctl(h->fd, USBDEVFS_REAPURBNDELAY, &done) < 0) {
				if (errno != EAGAIN)
					bad = -errno;
				continue;
			}
			char line[200];
			hex(line, h->buf, done ? done->actual_length : 0);
			printf("usbhid_test: %s report: %s (status %d)\n", h->name, line, done ? done->status : 0);
			if (done != &h->urb || done->status || (abi_u32)(unsigned long)h != done->usercontext) {
				bad = -EPROTO;
				break;
			}
			if (h == &kbd) {
				const unsigned char *want = kbd_seen ? release : press;
				bad = done->actual_length != 8 || memcmp(h->buf, want, 8) ? -EBADMSG : 0;
				kbd_seen++;
			} else {
				bad = done->actual_length < 3 || memcmp(h->buf, move, 3) ? -EBADMSG : 0;
				mouse_seen++;
			}
			if (!bad && (h == &kbd ? kbd_seen < 2 : 0))
				bad = submit(h);
		}
	}
	ut_case("key-reports", kbd_seen == 2 && bad == 0, "seen %d bad %d", kbd_seen, bad);
	ut_case("mouse-report", mouse_seen == 1 && bad == 0, "seen %d bad %d", mouse_seen, bad);

	/* Nothing more is sent: a URB submitted now stays queued, and a
	 * discard gives it back with its status. */
	int r = submit(&mouse);
	ut_case("submit-idle", r == 0, "r=%d", r);
	struct usbfs_user_urb *done = 0;
	r = usb_ioctl(mouse.fd, USBDEVFS_REAPURBNDELAY, &done);
	ut_case("idle-pending", r < 0 && errno == EAGAIN, "r=%d errno=%d", r, errno);
	r = usb_ioctl(mouse.fd, USBDEVFS_DISCARDURB, &mouse.urb);
	ut_case("discard", r == 0, "errno=%d", errno);
	done = 0;
	r = usb_ioctl(mouse.fd, USBDEVFS_REAPURB, &done);
	ut_case("reap-discarded", r == 0 && done == &mouse.urb && mouse.urb.status == -ENOENT, "r=%d status=%d", r,
		mouse.urb.status);
	ut_finish();
}
