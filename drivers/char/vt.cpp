// drivers/char/vt.cpp: virtual-console records, console-driver registration
// and binding, allocation and resize, and the start-up of the layer.
#include <orvane/vt_kern.h>
#include <orvane/vt_display.h>
#include <orvane/vt_ioctl.h>
#include <orvane/kbd_kern.h>
#include <orvane/vgacon.h>
#include <orvane/console.h>
#include <orvane/tty.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <asm/page.h>
#include <orvane/hardirq.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

struct vc_slot vc_cons[MAX_NR_CONSOLES];
struct vt_driver_slot vt_driver_slots[MAX_NR_CON_DRIVER];
const struct vt_driver_ops *vt_driver_map[MAX_NR_CONSOLES];
// The boards have no text display: every console starts on the dummy one.
const struct vt_driver_ops *default_console_driver = &dummy_con;
int fg_console;
struct vc_record *vt_display_fg;
struct device_class *vtconsole_class;
struct tty_driver *vt_tty_driver;
ATOMIC_NOTIFIER_HEAD(vt_notifier_chain);
}

namespace {

struct cdev vc0_cdev;

inline unsigned long buf_addr(const struct vc_record *vc) { return (unsigned long)vc->screen_buf; }

void drv_get(const struct vt_driver_ops *drv)
{
	if (drv)
		(void)try_module_get(drv->owner);
}

void drv_put(const struct vt_driver_ops *drv)
{
	if (drv)
		module_put(drv->owner);
}

void notify(unsigned long event, struct vc_record *vc)
{
	struct vt_notify_param param = {vc, 0};
	atomic_notifier_call_chain(&vt_notifier_chain, event, &param);
}

struct vt_driver_slot *slot_of(const struct vt_driver_ops *drv)
{
	for (auto &s : vt_driver_slots)
		if (s.drv == drv)
			return &s;
	return nullptr;
}

struct vt_driver_slot *slot_of_dev(struct device *dev) { return (struct vt_driver_slot *)dev_get_drvdata(dev); }

ssize_t bind_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct vt_driver_slot *s = slot_of_dev(dev);
	acquire_console_mutex();
	int bound = con_is_bound(s->drv);
	release_console_mutex();
	return snprintf(buf, PAGE_SIZE, "%i\n", bound);
}

// Accepted and ignored: consoles are rebound only by the drivers themselves.
ssize_t bind_store(struct device *, struct device_attribute *, const char *buf, size_t count)
{
	(void)simple_strtoul(buf, nullptr, 0);
	return (ssize_t)count;
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct vt_driver_slot *s = slot_of_dev(dev);
	return snprintf(buf, PAGE_SIZE, "%s %s\n", (s->flags & VT_DRV_MODULE) ? "(M)" : "(S)", s->desc);
}

const struct device_attribute dev_attr_bind = {{"bind", nullptr, (umode_t)0644}, bind_show, bind_store};
const struct device_attribute dev_attr_name = {{"name", nullptr, (umode_t)0444}, name_show, nullptr};

void vt_init_driver_device(struct vt_driver_slot *s)
{
	s->flags |= VT_DRV_ATTR;
	dev_set_drvdata(s->dev, s);
	if (device_create_file(s->dev, &dev_attr_bind)) {
		s->flags &= ~VT_DRV_ATTR;
		return;
	}
	if (device_create_file(s->dev, &dev_attr_name)) {
		device_remove_file(s->dev, &dev_attr_bind);
		s->flags &= ~VT_DRV_ATTR;
	}
}

void vt_create_driver_device(struct vt_driver_slot *s)
{
	struct device *dev =
		device_create(vtconsole_class, nullptr, MKDEV(0, s->node), s, "vtcon%i", s->node);
	if (IS_ERR(dev)) {
		printk(KERN_WARNING "Unable to create device for %s; errno = %ld\n", s->desc, PTR_ERR(dev));
		s->dev = nullptr;
		return;
	}
	s->dev = dev;
	vt_init_driver_device(s);
}

void vt_sak_work(struct work *work)
{
	struct vc_slot *slot = container_of(work, struct vc_slot, sak_work);
	acquire_console_mutex();
	struct vc_record *vc = slot->d;
	if (vc) {
		if (vc->tty)
			tty_sak_kill(vc->tty);
		vt_reset_switch_mode(vc);
	}
	release_console_mutex();
}

// Frees what vt_visual_init and the driver's init took for a record that
// never got a buffer.
void vt_undo_visual_init(struct vc_record *vc)
{
	if (vc->drv->deinit)
		vc->drv->deinit(vc);
	if (vc->unimap_loc == &vc->unimap)
		unimap_free(vc);
	drv_put(vc->drv);
}

// With the console lock held: replace the drivers of consoles first..last.
void vt_bind_driver(const struct vt_driver_ops *drv, int first, int last, int deflt)
{
	if (!try_module_get(drv->owner))
		return;
	acquire_console_mutex();
	struct vt_driver_slot *s = slot_of(drv);
	if (!s)
		goto out;
	if (!(s->flags & VT_DRV_BIND)) {
		(void)drv->startup();
		s->flags |= VT_DRV_BIND;
	}
	if (deflt) {
		drv_put(default_console_driver);
		drv_get(drv);
		default_console_driver = drv;
	}
	{
		first = max(first, s->first);
		last = min(last, s->last);
		int j = -1, k = -1;
		for (int i = first; i <= last; i++) {
			drv_put(vt_driver_map[i]);
			drv_get(drv);
			vt_driver_map[i] = drv;
			struct vc_record *vc = vc_cons[i].d;
			if (!vc || !vc->drv)
				continue;
			j = i;
			if (vt_is_visible(vc)) {
				k = i;
				vt_save_screen(vc);
			}
			unsigned old_color = vc->can_do_color;
			if (vc->drv->deinit)
				vc->drv->deinit(vc);
			vc->origin = buf_addr(vc);
			vt_visual_init(vc, i, 0);
			vt_set_origin(vc);
			vt_update_attr(vc);
			// A mono attribute means nothing in colour and the other way
			// round: keep the glyphs, take the attribute of the erase cell.
			if (old_color != vc->can_do_color) {
				u16 keep = vc->hi_font_mask | 0xff;
				u16 *p = (u16 *)vc->origin;
				for (u32 c = 0; c < vc->buf_size / 2; c++)
					vt_cell_put(p + c, (u16)((vt_cell_get(p + c) & keep) | (vc->erase_cell & ~keep)));
			}
		}
		printk(KERN_INFO "Console: switching ");
		if (!deflt)
			printk(KERN_CONT "consoles %d-%d ", first + 1, last + 1);
		if (j >= 0) {
			struct vc_record *vc = vc_cons[j].d;
			printk(KERN_CONT "to %s %s %dx%d\n", vc->can_do_color ? "colour" : "mono", s->desc, (int)vc->cols,
			       (int)vc->rows);
		} else {
			printk(KERN_CONT "to %s\n", s->desc);
		}
		if (k >= 0)
			redraw_screen(vc_cons[k].d, 0);
	}
out:
	release_console_mutex();
	module_put(drv->owner);
}

} // namespace

extern "C" {

void vt_warn_console_unlocked(const char *fn)
{
	if (console_locked_state() || oops_in_progress)
		return;
	printk(KERN_WARNING "%s: called without the console lock\n", fn);
	dump_stack();
}

int register_vt_notifier(struct notifier *nb) { return atomic_notifier_chain_register(&vt_notifier_chain, nb); }
EXPORT_SYMBOL_GPL(register_vt_notifier);

int unregister_vt_notifier(struct notifier *nb) { return atomic_notifier_chain_unregister(&vt_notifier_chain, nb); }
EXPORT_SYMBOL_GPL(unregister_vt_notifier);

// --- records ---------------------------------------------------------------

void vt_visual_init(struct vc_record *vc, int n, int first)
{
	u32 old_cols = vc->cols, old_rows = vc->rows;
	drv_put(vc->drv);
	vc->drv = vt_driver_map[n] ? vt_driver_map[n] : default_console_driver;
	drv_get(vc->drv);
	vc->number = (u16)n;
	vc->display_fg = &vt_display_fg;
	// A rebound record keeps its own map: the new driver shares or frees it.
	vc->unimap_loc = &vc->unimap;
	if (first)
		vc->unimap = 0;
	vc->hi_font_mask = 0;
	vc->complement_mask = 0;
	vc->can_do_color = 0;
	vc->drv->init(vc, first);
	if (!vc->complement_mask)
		vc->complement_mask = vc->can_do_color ? 0x7700 : 0x0800;
	vc->saved_complement_mask = vc->complement_mask;
	// A driver that set a new size on rebinding without resizing would
	// leave the buffer smaller than the geometry: resize it properly.
	if (!first && vc->screen_buf && (vc->cols != old_cols || vc->rows != old_rows) &&
	    vc->buf_size == old_rows * old_cols * 2) {
		u32 cols = vc->cols, rows = vc->rows;
		vc->cols = old_cols;
		vc->rows = old_rows;
		vc->row_bytes = old_cols * 2;
		(void)vc_resize(vc, cols, rows);
	}
	vc->row_bytes = vc->cols * 2;
	vc->buf_size = vc->rows * vc->row_bytes;
}

void vt_reset_switch_mode(struct vc_record *vc)
{
	vc->display_mode = VT_DISP_TEXT;
	kbd_table[vc->number].kbdmode = default_utf8 ? KBD_MODE_UNICODE : KBD_MODE_XLATE;
	vc->swmode.mode = VT_SW_AUTO;
	vc->swmode.waitv = 0;
	vc->swmode.relsig = 0;
	vc->swmode.acqsig = 0;
	vc->swmode.frsig = 0;
	put_pid(vc->sw_pid);
	vc->sw_pid = nullptr;
	vc->pending_switch = -1;
	if (!in_interrupt())
		vt_reset_palette(vc);
}

void vt_record_init(struct vc_record *vc, unsigned rows, unsigned cols, int do_clear)
{
	vc->cols = cols;
	vc->rows = rows;
	vc->row_bytes = cols * 2;
	vc->buf_size = rows * vc->row_bytes;
	vt_set_origin(vc);
	vc->pos = vc->origin;
	vt_reset_switch_mode(vc);
	for (int i = 0; i < 16; i++) {
		vc->palette[3 * i] = (u8)default_red[i];
		vc->palette[3 * i + 1] = (u8)default_grn[i];
		vc->palette[3 * i + 2] = (u8)default_blu[i];
	}
	vc->def_color = 7;
	vc->ul_color = (u8)default_underline;
	vc->it_color = (u8)default_italic;
	vc->half_color = 8;
	init_waitqueue_head(&vc->paste_wait);
	vt_reset_terminal(vc, do_clear);
}

int vt_allocate(unsigned n)
{
	vt_warn_console_unlocked(__func__);
	if (n >= (unsigned)MAX_NR_CONSOLES)
		return -ENXIO;
	if (vc_cons[n].d)
		return 0;
	struct vc_record *vc = (struct vc_record *)kzalloc(sizeof(*vc), GFP_KERNEL);
	if (!vc)
		return -ENOMEM;
	INIT_WORK(&vc_cons[n].sak_work, vt_sak_work);
	vc_cons[n].d = vc;
	vt_visual_init(vc, (int)n, 1);
	if (!*vc->unimap_loc)
		(void)con_set_default_unimap(vc);
	vc->screen_buf = (u16 *)kmalloc(vc->buf_size, GFP_KERNEL);
	if (!vc->screen_buf) {
		vt_undo_visual_init(vc);
		vc_cons[n].d = nullptr;
		kfree(vc);
		return -ENOMEM;
	}
	vt_record_init(vc, vc->rows, vc->cols, 1);
	vcs_add_nodes(n);
	notify(VTN_ALLOCATE, vc);
	return 0;
}
EXPORT_SYMBOL(vt_allocate);

void vt_deallocate(unsigned n)
{
	vt_warn_console_unlocked(__func__);
	if (!vc_cons_allocated(n))
		return;
	struct vc_record *vc = vc_cons[n].d;
	notify(VTN_DEALLOCATE, vc);
	vcs_remove_nodes(n);
	if (vc->drv->deinit)
		vc->drv->deinit(vc);
	put_pid(vc->sw_pid);
	vc->sw_pid = nullptr;
	drv_put(vc->drv);
	kfree(vc->screen_buf);
	vc->screen_buf = nullptr;
	if (n)
		kfree(vc);
	vc_cons[n].d = nullptr;
}
EXPORT_SYMBOL(vt_deallocate);

int vt_do_resize(struct tty *tty, struct vc_record *vc, unsigned cols, unsigned rows)
{
	vt_warn_console_unlocked(__func__);
	if (!vc)
		return -ENXIO;
	unsigned user = vc->resize_user;
	vc->resize_user = 0;
	if (cols > 32767 || rows > 32767)
		return -EINVAL;
	unsigned new_cols = cols ? cols : vc->cols;
	unsigned new_rows = rows ? rows : vc->rows;
	if (new_cols == vc->cols && new_rows == vc->rows)
		return 0;
	unsigned long new_row_size = (unsigned long)new_cols * 2;
	unsigned long new_size = new_row_size * new_rows;
	u16 *newbuf = (u16 *)kmalloc(new_size, GFP_USER);
	if (!newbuf)
		return -ENOMEM;
	if (vc->display_mode != VT_DISP_GRAPHICS && vc->drv->resize) {
		int err = vc->drv->resize(vc, new_cols, new_rows, user);
		if (err) {
			kfree(newbuf);
			return err;
		}
	}
	unsigned old_rows = vc->rows;
	unsigned long old_row_size = vc->row_bytes;
	vc->cols = new_cols;
	vc->rows = new_rows;
	vc->row_bytes = (u32)new_row_size;
	vc->buf_size = (u32)new_size;
	unsigned long copy = min(old_row_size, new_row_size);
	unsigned long rest = new_row_size - copy;

	// Keep the rows around the cursor when the screen shrinks below it.
	unsigned long old_origin = vc->origin, end;
	if (vc->y > new_rows) {
		if (old_rows - vc->y < new_rows)
			old_origin += (old_rows - new_rows) * old_row_size;
		else
			old_origin += (vc->y - new_rows / 2) * old_row_size;
		end = old_origin + old_row_size * new_rows;
	} else {
		end = old_rows > new_rows ? old_origin + old_row_size * new_rows : vc->scr_end;
	}
	vt_update_attr(vc);
	unsigned long dst = (unsigned long)newbuf, new_end = dst + new_size;
	while (old_origin < end) {
		vt_cells_move((u16 *)dst, (const u16 *)old_origin, (unsigned)copy);
		if (rest)
			vt_cells_fill((u16 *)(dst + copy), vc->erase_cell, (unsigned)rest);
		old_origin += old_row_size;
		dst += new_row_size;
	}
	if (new_end > dst)
		vt_cells_fill((u16 *)dst, vc->erase_cell, (unsigned)(new_end - dst));

	kfree(vc->screen_buf);
	vc->screen_buf = newbuf;
	vt_set_origin(vc);
	vc->top = 0;
	vc->bottom = vc->rows;
	vt_gotoxy(vc, (int)vc->x, (int)vc->y);
	vt_save_cursor(vc);

	if (tty) {
		struct winsize ws = {};
		ws.ws_row = (u16)vc->rows;
		ws.ws_col = (u16)vc->cols;
		ws.ws_ypixel = (u16)vc->scan_lines;
		(void)tty_set_winsize(tty, &ws);
	}
	if (vt_is_visible(vc))
		redraw_screen(vc, 0);
	vt_event_post(VTE_RESIZE, vc->number, vc->number);
	return 0;
}
EXPORT_SYMBOL(vt_do_resize);

int vc_resize(struct vc_record *vc, unsigned cols, unsigned rows) { return vt_do_resize(vc ? vc->tty : nullptr, vc, cols, rows); }
EXPORT_SYMBOL(vc_resize);

u16 screen_glyph(struct vc_record *vc, int offset)
{
	if (offset < 0 || (u32)offset + 2 > vc->buf_size)
		return 0;
	const u16 *p = vc->drv->screen_pos ? vc->drv->screen_pos(vc, offset)
					   : (const u16 *)(vc->vis_origin + (unsigned long)offset);
	u16 w = vt_cell_get(p);
	u16 c = w & 0xff;
	if (w & vc->hi_font_mask)
		c |= 0x100;
	return c;
}
EXPORT_SYMBOL_GPL(screen_glyph);

// --- console drivers -------------------------------------------------------

int con_is_bound(const struct vt_driver_ops *drv)
{
	for (auto *d : vt_driver_map)
		if (d == drv)
			return 1;
	return 0;
}
EXPORT_SYMBOL(con_is_bound);

int register_con_driver(const struct vt_driver_ops *drv, int first, int last)
{
	if (!try_module_get(drv->owner))
		return -ENODEV;
	acquire_console_mutex();
	int ret = -EINVAL;
	struct vt_driver_slot *s = nullptr;
	const char *desc;
	if (slot_of(drv))
		goto out;
	desc = drv->startup();
	if (!desc) {
		ret = 0;
		goto out;
	}
	for (int i = 0; i < MAX_NR_CON_DRIVER; i++) {
		if (!vt_driver_slots[i].drv) {
			s = &vt_driver_slots[i];
			break;
		}
	}
	if (!s)
		goto out;
	s->drv = drv;
	s->desc = desc;
	s->node = (int)(s - vt_driver_slots);
	s->flags = VT_DRV_MODULE | VT_DRV_BIND;
	s->first = first;
	s->last = last;
	s->dev = nullptr;
	ret = 0;
	if (vtconsole_class)
		vt_create_driver_device(s);
out:
	release_console_mutex();
	module_put(drv->owner);
	return ret;
}
EXPORT_SYMBOL(register_con_driver);

int unregister_con_driver(const struct vt_driver_ops *drv)
{
	int ret = -ENODEV;
	acquire_console_mutex();
	if (!con_is_bound(drv)) {
		struct vt_driver_slot *s = slot_of(drv);
		if (s && (s->flags & VT_DRV_MODULE)) {
			if (s->dev) {
				if (s->flags & VT_DRV_ATTR) {
					device_remove_file(s->dev, &dev_attr_bind);
					device_remove_file(s->dev, &dev_attr_name);
				}
				device_destroy(vtconsole_class, MKDEV(0, s->node));
			}
			memset(s, 0, sizeof(*s));
			ret = 0;
		}
	}
	release_console_mutex();
	return ret;
}
EXPORT_SYMBOL(unregister_con_driver);

int take_over_console(const struct vt_driver_ops *drv, int first, int last, int deflt)
{
	int err = register_con_driver(drv, first, last);
	if (!err)
		vt_bind_driver(drv, first, last, deflt);
	return err;
}
EXPORT_SYMBOL(take_over_console);

int give_up_console(const struct vt_driver_ops *drv) { return unregister_con_driver(drv); }
EXPORT_SYMBOL(give_up_console);

// --- the terminal driver "tty" ---------------------------------------------

int vt_tty_open(struct tty *tty, struct file *)
{
	int ret = 0;
	acquire_console_mutex();
	if (!tty->driver_data) {
		ret = vt_allocate((unsigned)tty->index);
		if (!ret) {
			struct vc_record *vc = vc_cons[tty->index].d;
			// Still attached to an instance being released.
			if (vc->tty) {
				release_console_mutex();
				return -ERESTARTSYS;
			}
			tty->driver_data = vc;
			vc->tty = tty;
			if (!tty->winsize.ws_row && !tty->winsize.ws_col) {
				tty->winsize.ws_row = (u16)vc->rows;
				tty->winsize.ws_col = (u16)vc->cols;
			}
			if (vc->utf)
				tty->termios->c_iflag |= IUTF8;
			else
				tty->termios->c_iflag &= ~IUTF8;
		}
	}
	release_console_mutex();
	return ret;
}

void vt_tty_close(struct tty *, struct file *) {}

void vt_tty_shutdown(struct tty *tty)
{
	struct vc_record *vc = (struct vc_record *)tty->driver_data;
	BUG_ON(!vc);
	acquire_console_mutex();
	vc->tty = nullptr;
	release_console_mutex();
	tty_shutdown(tty);
}

void vt_tty_flush_chars(struct tty *tty)
{
	if (in_interrupt())
		return;
	acquire_console_mutex();
	struct vc_record *vc = (struct vc_record *)tty->driver_data;
	if (vc)
		vt_set_cursor(vc);
	release_console_mutex();
}

} // extern "C"

namespace {

int vt_tty_put_char(struct tty *tty, unsigned char ch)
{
	if (in_interrupt())
		return 0;
	return con_write(tty, &ch, 1);
}

int vt_tty_write_room(struct tty *tty) { return tty->stopped ? 0 : 32768; }

int vt_tty_chars_in_buffer(struct tty *) { return 0; }

void vt_tty_throttle(struct tty *) {}

void vt_tty_unthrottle(struct tty *tty)
{
	struct vc_record *vc = (struct vc_record *)tty->driver_data;
	if (vc)
		wake_up_interruptible(&vc->paste_wait);
}

void vt_tty_scroll_led(struct tty *tty, bool on)
{
	if (!vc_cons_allocated((unsigned)tty->index))
		return;
	struct kbd_state *k = &kbd_table[tty->index];
	if (on)
		k->ledflagstate |= KBD_LED_SCROLL;
	else
		k->ledflagstate &= ~KBD_LED_SCROLL;
	kbd_schedule_leds();
}

void vt_tty_stop(struct tty *tty) { vt_tty_scroll_led(tty, true); }

void vt_tty_start(struct tty *tty) { vt_tty_scroll_led(tty, false); }

int vt_tty_resize(struct tty *tty, struct winsize *ws)
{
	acquire_console_mutex();
	int ret = vt_do_resize(tty, (struct vc_record *)tty->driver_data, ws->ws_col, ws->ws_row);
	release_console_mutex();
	return ret;
}

constinit const struct tty_driver_methods vt_tty_methods = {
	.open = vt_tty_open,
	.close = vt_tty_close,
	.shutdown = vt_tty_shutdown,
	.write = con_write,
	.put_char = vt_tty_put_char,
	.flush_chars = vt_tty_flush_chars,
	.write_room = vt_tty_write_room,
	.chars_in_buffer = vt_tty_chars_in_buffer,
	.ioctl = vt_ioctl_dispatch,
	.throttle = vt_tty_throttle,
	.unthrottle = vt_tty_unthrottle,
	.stop = vt_tty_stop,
	.start = vt_tty_start,
	.resize = vt_tty_resize,
};

} // namespace

extern "C" {

// --- start-up --------------------------------------------------------------

int vt_console_init(void)
{
	acquire_console_mutex();
	const char *desc = default_console_driver ? default_console_driver->startup() : nullptr;
	if (!desc) {
		fg_console = 0;
		release_console_mutex();
		return 0;
	}
	for (int i = 0; i < MAX_NR_CON_DRIVER; i++) {
		struct vt_driver_slot *s = &vt_driver_slots[i];
		if (!s->drv) {
			s->drv = default_console_driver;
			s->desc = desc;
			s->flags = VT_DRV_BIND;
			s->first = 0;
			s->last = MAX_NR_CONSOLES - 1;
			s->node = i;
			break;
		}
	}
	for (auto &d : vt_driver_map)
		d = default_console_driver;
	vt_blank_start();

	struct vc_record *vc = (struct vc_record *)kzalloc(sizeof(*vc), GFP_ATOMIC);
	if (!vc)
		panic("Couldn't allocate console 0\n");
	// The slot's work item is ready before the slot shows a record.
	INIT_WORK(&vc_cons[0].sak_work, vt_sak_work);
	vc_cons[0].d = vc;
	vt_visual_init(vc, 0, 1);
	// A driver without a saved screen has the record's start-up clear
	// every cell of the buffer (console 0 is not shown yet, so its origin
	// is the buffer then): nothing to zero first.
	const bool cleared = !vc->drv->save_screen;
	vc->screen_buf = (u16 *)(cleared ? kmalloc(vc->buf_size, GFP_ATOMIC) : kzalloc(vc->buf_size, GFP_ATOMIC));
	if (!vc->screen_buf)
		panic("Couldn't allocate console 0\n");
	vt_record_init(vc, vc->rows, vc->cols, cleared);
	fg_console = 0;
	vt_display_fg = vc;
	vt_set_origin(vc);
	vt_save_screen(vc);
	vt_gotoxy(vc, (int)vc->x, (int)vc->y);
	// The rest of the screen in erase cells, unless the start-up clear
	// already wrote them there: the origin stayed in the buffer it cleared.
	if (vc->scr_end > vc->pos && !(cleared && vc->origin == (unsigned long)vc->screen_buf))
		vt_cells_fill((u16 *)vc->pos, vc->erase_cell, (unsigned)(vc->scr_end - vc->pos));
	redraw_screen(vc, 0);
	printk(KERN_INFO "Console: %s %s %dx%d", vc->can_do_color ? "colour" : "mono", desc, (int)vc->cols,
	       (int)vc->rows);
	vt_console_ready = 1;
	printk(KERN_CONT "\n");
	release_console_mutex();
	register_console(&vt_console);
	return 0;
}
console_initcall(vt_console_init);

int vtconsole_class_init(void)
{
	struct device_class *cls = class_create(nullptr, "vtconsole");
	if (IS_ERR(cls)) {
		printk(KERN_WARNING "Unable to create vt console class; errno = %ld\n", PTR_ERR(cls));
		return 0;
	}
	acquire_console_mutex();
	vtconsole_class = cls;
	for (auto &s : vt_driver_slots)
		if (s.drv && !s.dev)
			vt_create_driver_device(&s);
	release_console_mutex();
	return 0;
}
core_initcall(vtconsole_class_init);

void vt_init(const struct file_operations *console_fops)
{
	cdev_init(&vc0_cdev, console_fops);
	if (cdev_add(&vc0_cdev, MKDEV(TTY_MAJOR, 0), 1) ||
	    register_chrdev_region(MKDEV(TTY_MAJOR, 0), 1, "/dev/vc/0") < 0)
		panic("Couldn't register /dev/tty0 driver\n");
	(void)device_create(tty_class, nullptr, MKDEV(TTY_MAJOR, 0), nullptr, "tty0");
	(void)vcs_dev_init(); // stops the kernel itself when it fails

	struct tty_driver *d = alloc_tty_driver(MAX_NR_CONSOLES);
	if (!d)
		panic("Couldn't allocate console driver\n");
	d->name = "tty";
	d->name_base = 1;
	d->major = TTY_MAJOR;
	d->minor_start = 1;
	d->type = TTY_DRIVER_TYPE_CONSOLE;
	d->init_termios = tty_std_termios;
	if (default_utf8)
		d->init_termios.c_iflag |= IUTF8;
	d->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_RESET_TERMIOS;
	tty_set_operations(d, &vt_tty_methods);
	if (tty_register_driver(d))
		panic("Couldn't register console driver\n");
	vt_tty_driver = d;
	(void)kbd_start_up();
	unimap_init_all();
}
}
