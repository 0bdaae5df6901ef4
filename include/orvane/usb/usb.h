// include/orvane/usb/usb.h: the USB core's records (devices, configurations,
// interfaces, endpoints, URBs, anchors, drivers and id tables) and the
// interfaces the core offers drivers.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/byteorder.h>
#include <orvane/completion.h>
#include <orvane/device.h>
#include <orvane/kernel.h>
#include <orvane/kref.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>
#include <orvane/usb/ch9.h>

struct module;
struct dentry;
struct notifier;
struct sg_entry;
struct uevent_env;
struct file_operations;

extern "C" {

struct usb_bus;
struct usb_device;
struct usb_interface;
struct usb_tt;
struct urb;

// Limits.
#define USB_MAXENDPOINTS  16 // per direction
// Sizes the interface and intf_cache arrays of a configuration, so a device that claims more
// interfaces cannot be recorded in full.
#define USB_MAXINTERFACES 32
#define USB_MAXIADS       16
#define USB_MAXCONFIG     8
#define USB_MAXALTSETTING 128
// Fifteen endpoint numbers in two directions; endpoint 0 is not part of an alternate setting.
#define USB_MAXENDPOINTS_PER_ALT 30
// The largest 7-bit address. The pipe's device field has exactly 7 bits, as usb_pipedevice's 0x7f
// mask shows, so this limit cannot grow without a new pipe layout.
#define USB_MAX_DEVNUM    127
#define USB_MAX_HUB_LEVEL 6

// Interface binding conditions.
enum usb_interface_condition {
	USB_INTERFACE_UNBOUND = 0,
	USB_INTERFACE_BINDING = 1,
	USB_INTERFACE_BOUND = 2,
	USB_INTERFACE_UNBINDING = 3,
};

// One endpoint as held in memory.
struct usb_host_endpoint {
	struct usb_endpoint_descriptor desc; // 7 bytes, 9 with the audio extension
	struct usb_ss_ep_comp_descriptor ss_ep_comp;
	struct list_head urb_list; // under hcd_urb_list_lock
	void *hcpriv;
	struct device *ep_dev;
	// Start of a byte range whose length is extralen, the same pair that
	// __usb_get_extra_descriptor takes as buffer and size. The bytes carry no terminator, so the
	// length has to travel with the pointer.
	unsigned char *extra;
	int extralen;
	int enabled;
};

// One alternate setting.
struct usb_host_interface {
	struct usb_interface_descriptor desc;
	// The bound sits inside the descriptor. Code that changes desc.bNumEndpoints also changes how
	// far loops over this array run.
	struct usb_host_endpoint *endpoint; // desc.bNumEndpoints records
	char *string;
	unsigned char *extra;
	int extralen;
};

// All alternate settings of one interface of a configuration, shared by
// reference between the configuration and its usb_interface records.
struct usb_interface_cache {
	unsigned num_altsetting;
	// Counts the holders described above. The settings are part of this same allocation, so
	// pointers into altsetting die with the last reference.
	struct kref ref;
	// Not included in sizeof(struct usb_interface_cache). An allocation needs the header plus
	// num_altsetting times sizeof(struct usb_host_interface).
	struct usb_host_interface altsetting[]; // num_altsetting records
};

struct usb_host_config {
	struct usb_config_descriptor desc;
	char *string;
	struct usb_interface_assoc_descriptor *intf_assoc[USB_MAXIADS];
	// A slot's index need not equal bInterfaceNumber, since a device may number its interfaces
	// with gaps. Use usb_ifnum_to_if to look one up by number.
	struct usb_interface *interface[USB_MAXINTERFACES];
	struct usb_interface_cache *intf_cache[USB_MAXINTERFACES];
	unsigned char *extra;
	int extralen;
};

struct usb_interface {
	struct usb_host_interface *altsetting;
	// The setting in use. It need not be altsetting[0], and an array index need not match
	// bAlternateSetting either; usb_altnum_to_altsetting searches by the descriptor's value.
	struct usb_host_interface *cur_altsetting;
	unsigned num_altsetting;
	struct usb_interface_assoc_descriptor *intf_assoc;
	int minor; // -1: none
	enum usb_interface_condition condition;
	// The one-bit flags from here to resetting_device share one memory location, so a write to one
	// of them rewrites its neighbours and concurrent writers need a common lock.
	unsigned sysfs_files_created : 1;
	unsigned ep_devs_created : 1;
	unsigned unregistering : 1;
	unsigned needs_remote_wakeup : 1;
	unsigned needs_altsetting0 : 1;
	unsigned needs_binding : 1;
	unsigned reset_running : 1;
	unsigned resetting_device : 1;
	// Embedded by value, so the device's reference count governs the life of the whole interface
	// record. to_usb_interface goes back from this member to the record.
	struct device dev;
	struct device *usb_dev; // the class device of a registered minor
	atomic_t pm_usage_cnt;
	struct work reset_ws;
};

// Does plain pointer arithmetic with no type check. The USB bus type carries whole devices as well
// as interfaces, so test with is_usb_interface first when d may be either.
static inline struct usb_interface *to_usb_interface(struct device *d)
{
	return container_of(d, struct usb_interface, dev);
}
// The driver's data lives in the embedded device's slot, so a direct dev_set_drvdata on intf->dev
// replaces the same pointer.
static inline void *usb_get_intfdata(struct usb_interface *intf) { return dev_get_drvdata(&intf->dev); }
static inline void usb_set_intfdata(struct usb_interface *intf, void *data) { dev_set_drvdata(&intf->dev, data); }

// Data-toggle bits: [0] IN endpoints, [1] OUT endpoints.
#define usb_gettoggle(dev, ep, out) (((dev)->toggle[out] >> (ep)) & 1)
// Flips one endpoint's bit: for OUT endpoint 2 it changes toggle[1] by 1 << 2 = 0x4. The update is
// a plain read and write, not atomic, so two contexts changing the same direction must exclude
// each other.
#define usb_dotoggle(dev, ep, out) ((dev)->toggle[out] ^= (1u << (ep)))
// The bit argument must be 0 or 1, since a 2 would land in the next endpoint's position. The macro
// evaluates dev, out and ep more than once, so arguments with side effects go wrong.
#define usb_settoggle(dev, ep, out, bit) \
	((dev)->toggle[out] = ((dev)->toggle[out] & ~(1u << (ep))) | ((bit) << (ep)))

// Quirk bits of the device record.
#define USB_QUIRK_NO_255_STRING_READ   0x01
#define USB_QUIRK_RESET_ON_RESUME      0x02
#define USB_QUIRK_NO_SET_INTERFACE     0x04
#define USB_QUIRK_NO_CONFIG_STRINGS    0x08
#define USB_QUIRK_CHANGES_ON_RESET     0x10
#define USB_QUIRK_TRUST_NUM_INTERFACES 0x20
#define USB_QUIRK_SLOW_INIT            0x40

struct usb_device {
	int devnum; // 1..127; 0 at the default address; -1 once released
	char devpath[16];
	u32 route;
	enum usb_device_state state;
	enum usb_device_speed speed;
	struct usb_tt *tt;
	int ttport;
	// One word per direction and one bit per endpoint number; read and change it through the
	// macros above.
	unsigned toggle[2];
	struct usb_device *parent;
	struct usb_bus *bus;
	// Held by value and not through the configuration, because control transfers on endpoint 0 are
	// needed to read the configurations in the first place.
	struct usb_host_endpoint ep0;
	// The generic device inside this record. Its mutex is what usb_lock_device takes, and its
	// address is what to_usb_device converts back.
	struct device dev;
	struct usb_device_descriptor descriptor;
	struct usb_host_config *config;
	struct usb_host_config *actconfig;
	// Indexed by endpoint number without the direction bit, so address 0x81 is ep_in[1]. A slot
	// may be null, which usb_maxpacket reports as size 0.
	struct usb_host_endpoint *ep_in[USB_MAXENDPOINTS];
	struct usb_host_endpoint *ep_out[USB_MAXENDPOINTS];
	char **rawdescriptors;
	u16 bus_mA;
	u8 portnum;
	u8 level;
	unsigned can_submit : 1;
	unsigned persist_enabled : 1;
	unsigned have_langid : 1;
	unsigned authorized : 1;
	unsigned authenticated : 1;
	unsigned wusb : 1;
	int string_langid; // -1: the device cannot deliver strings
	char *product;
	char *manufacturer;
	char *serial;
	struct list_head filelist; // open usbfs files
	struct device *usb_classdev; // "usbdev%d.%d"
	struct dentry *usbfs_dentry; // the device's usbfs file
	int maxchild;
	struct usb_device *children[USB_MAXCHILDREN]; // under device_state_lock
	u32 quirks;
	atomic_t urbnum;
	unsigned long active_duration;
};

// Valid for the dev member of a usb_device and nothing else; given an interface's device it
// returns a wrong address without any warning. is_usb_device tells the two apart.
static inline struct usb_device *to_usb_device(struct device *d)
{
	return container_of(d, struct usb_device, dev);
}
// Relies on an interface's parent being the USB device it belongs to. It takes no reference, so
// the result lasts only as long as something else keeps the device alive.
static inline struct usb_device *interface_to_usbdev(struct usb_interface *intf)
{
	return to_usb_device(intf->dev.parent);
}

// The interrupt-saving lock of every device's state and children slots.
extern spinlock_t device_state_lock;

struct usb_device *usb_device_alloc(struct usb_device *parent, struct usb_bus *bus, unsigned port);
struct usb_device *usb_get_dev(struct usb_device *dev);
// Balances usb_get_dev. After giving up its reference a caller must not use the pointer, as the
// record may be gone.
void usb_put_dev(struct usb_device *dev);
struct usb_interface *usb_get_intf(struct usb_interface *intf);
void usb_put_intf(struct usb_interface *intf);
struct usb_interface *usb_ifnum_to_if(const struct usb_device *dev, unsigned ifnum);
struct usb_host_interface *usb_altnum_to_altsetting(const struct usb_interface *intf, unsigned altnum);
// Searches a given configuration, which need not be the active one, and takes descriptor numbers
// instead of array positions.
struct usb_host_interface *usb_find_alt_setting(struct usb_host_config *config, unsigned ifnum,
						unsigned altnum);
int __usb_get_extra_descriptor(unsigned char *buffer, unsigned size, unsigned char type, void **out);
struct usb_driver;
struct usb_interface *usb_find_interface(struct usb_driver *driver, int minor);
// Returns the CPU address and stores the device-side one in *dma. usb_free_coherent needs both and
// the size, so a driver has to keep all three.
void *usb_alloc_coherent(struct usb_device *dev, size_t size, gfp_t mem_flags, u64 *dma);
void usb_free_coherent(struct usb_device *dev, size_t size, void *addr, u64 dma);
int usb_get_current_frame_number(struct usb_device *dev);
int usb_lock_device_for_reset(struct usb_device *udev, const struct usb_interface *iface);
int usb_disabled(void);
void usb_set_device_state(struct usb_device *udev, enum usb_device_state new_state);
const char *usb_speed_string(enum usb_device_speed speed);

// The device lock is the embedded device's mutex.
static inline void usb_lock_device(struct usb_device *udev) ACQUIRE(udev->dev.mutex)
{
	// Can sleep, so it must not be called from interrupt context or with a spinlock held. A thread
	// that already holds the lock would wait for itself.
	mutex_lock(&udev->dev.mutex);
}
static inline void usb_unlock_device(struct usb_device *udev) RELEASE(udev->dev.mutex)
{
	mutex_unlock(&udev->dev.mutex);
}
// Does not wait. The 1 in TRY_ACQUIRE says that a true result means the lock is held; unlock in
// that case and no other.
static inline int usb_trylock_device(struct usb_device *udev) TRY_ACQUIRE(1, udev->dev.mutex)
{
	return mutex_trylock(&udev->dev.mutex);
}

// Pipes.
#define PIPE_ISOCHRONOUS 0
// These are the codes stored in a pipe's top two bits. They are not the USB_ENDPOINT_XFER_ values
// found in descriptors, so compare pipes through the helpers below.
#define PIPE_INTERRUPT   1
#define PIPE_CONTROL     2
#define PIPE_BULK        3

// A pipe packs its target into 32 bits: direction in bit 7, device in bits 8 to 14, endpoint in
// bits 15 to 18, type in bits 30 and 31. The result here is 0x80 or 0, not 1 or 0, so test it for
// nonzero.
static inline unsigned usb_pipein(u32 pipe) { return pipe & USB_DIR_IN; }
static inline unsigned usb_pipeout(u32 pipe) { return !usb_pipein(pipe); }
static inline unsigned usb_pipedevice(u32 pipe) { return (pipe >> 8) & 0x7f; }
static inline unsigned usb_pipeendpoint(u32 pipe) { return (pipe >> 15) & 0xf; }
static inline unsigned usb_pipetype(u32 pipe) { return (pipe >> 30) & 3; }
static inline int usb_pipeisoc(u32 pipe) { return usb_pipetype(pipe) == PIPE_ISOCHRONOUS; }
static inline int usb_pipeint(u32 pipe) { return usb_pipetype(pipe) == PIPE_INTERRUPT; }
static inline int usb_pipecontrol(u32 pipe) { return usb_pipetype(pipe) == PIPE_CONTROL; }
static inline int usb_pipebulk(u32 pipe) { return usb_pipetype(pipe) == PIPE_BULK; }

// Device 5, endpoint 2 gives 0x500 | 0x10000 = 0x10500. Nothing is masked: a devnum of -1 would
// fill the higher fields with ones, and an endpoint address such as 0x81 must be cut to its number
// first.
static inline u32 __create_pipe(const struct usb_device *dev, unsigned endpoint)
{
	return ((u32)dev->devnum << 8) | (endpoint << 15);
}
// The send variants leave bit 7 clear, which is what marks a pipe as OUT.
#define usb_sndctrlpipe(dev, ep) ((PIPE_CONTROL << 30) | __create_pipe(dev, ep))
#define usb_rcvctrlpipe(dev, ep) ((PIPE_CONTROL << 30) | __create_pipe(dev, ep) | USB_DIR_IN)
#define usb_sndisocpipe(dev, ep) ((PIPE_ISOCHRONOUS << 30) | __create_pipe(dev, ep))
#define usb_rcvisocpipe(dev, ep) ((PIPE_ISOCHRONOUS << 30) | __create_pipe(dev, ep) | USB_DIR_IN)
#define usb_sndbulkpipe(dev, ep) ((PIPE_BULK << 30) | __create_pipe(dev, ep))
// For device 5, endpoint 2 this is 0xc0000000 | 0x10500 | 0x80 = 0xc0010580.
#define usb_rcvbulkpipe(dev, ep) ((PIPE_BULK << 30) | __create_pipe(dev, ep) | USB_DIR_IN)
#define usb_sndintpipe(dev, ep) ((PIPE_INTERRUPT << 30) | __create_pipe(dev, ep))
#define usb_rcvintpipe(dev, ep) ((PIPE_INTERRUPT << 30) | __create_pipe(dev, ep) | USB_DIR_IN)

static inline u16 usb_maxpacket(const struct usb_device *udev, u32 pipe, int is_out)
{
	// The caller's is_out picks the table and the pipe supplies only the endpoint number. The
	// pipe's own direction bit is not looked at, so the two must agree.
	struct usb_host_endpoint *ep =
		(is_out ? udev->ep_out : udev->ep_in)[usb_pipeendpoint(pipe)];
	// Gives 0 when the endpoint is absent, so check before dividing by the result. The field is
	// returned whole, without USB_ENDPOINT_MAXP_MASK: 0x1400 comes back as 0x1400, not as 1024.
	return ep ? le16_to_cpu(ep->desc.wMaxPacketSize) : 0;
}

// URB transfer flags.
#define URB_SHORT_NOT_OK      0x0001
#define URB_ISO_ASAP          0x0002
// Tells the core that transfer_dma already holds the buffer's device address, as it does for
// memory from usb_alloc_coherent.
#define URB_NO_TRANSFER_DMA_MAP 0x0004
#define URB_NO_FSBR           0x0020
#define URB_ZERO_PACKET       0x0040
#define URB_NO_INTERRUPT      0x0080
#define URB_FREE_BUFFER       0x0100
#define URB_DIR_IN            0x0200
// Being 0, this cannot be tested with a bitwise and. Mask with URB_DIR_MASK and compare.
#define URB_DIR_OUT           0
#define URB_DIR_MASK          URB_DIR_IN
#define URB_DMA_MAP_SINGLE    0x00010000
#define URB_DMA_MAP_PAGE      0x00020000
#define URB_DMA_MAP_SG        0x00040000
#define URB_MAP_LOCAL         0x00080000
#define URB_SETUP_MAP_SINGLE  0x00100000
#define URB_SETUP_MAP_LOCAL   0x00200000
#define URB_DMA_SG_COMBINED   0x00400000

struct usb_iso_packet {
	u32 offset;
	u32 length;
	u32 actual_length;
	// Each packet has its own result, so one can fail while others in the same URB succeed.
	int status;
};

struct usb_anchor {
	struct list_head urb_list;
	struct waitqueue_head wait;
	spinlock_t lock;
	unsigned poisoned : 1;
};

void init_usb_anchor(struct usb_anchor *anchor);

typedef void (*usb_complete_t)(struct urb *);

struct urb {
	// Keeps the URB alive across its users. usb_free_urb drops a reference and frees the memory
	// when none is left, so a driver can give up its own while others remain.
	struct kref kref;
	void *hcpriv;
	atomic_t use_count;
	atomic_t reject;
	int unlinked;
	struct list_head urb_list;
	struct list_head anchor_list;
	struct usb_anchor *anchor;
	struct usb_device *dev;
	struct usb_host_endpoint *ep;
	u32 pipe;
	u32 stream_id;
	int status;
	u32 transfer_flags;
	// A borrowed pointer: the fill helpers below store it without copying, so the memory must stay
	// valid until the completion has run.
	void *transfer_buffer;
	u64 transfer_dma;
	struct sg_entry *sg;
	int num_sgs;
	u32 transfer_buffer_length;
	u32 actual_length;
	unsigned char *setup_packet; // a usb_ctrl_setup
	u64 setup_dma;
	int start_frame;
	// How many entries of iso_frame_desc are in use. It must not exceed the iso_packets given to
	// usb_alloc_urb, which sets the room behind the record.
	int number_of_packets;
	int interval;
	int error_count;
	void *context;
	usb_complete_t complete;
	// Lies beyond sizeof(struct urb). An URB placed inside another structure therefore has no room
	// for packets, and isochronous ones need usb_alloc_urb.
	struct usb_iso_packet iso_frame_desc[];
};
static_assert(sizeof(struct usb_iso_packet) == 16);

// Woken after a completion while an URB is being killed.
extern struct waitqueue_head usb_kill_urb_queue;

struct urb *usb_alloc_urb(int iso_packets, gfp_t mem_flags);
// For an URB in memory the caller provides; it takes no packet count, unlike usb_alloc_urb. It has
// to run before the other URB calls.
void usb_init_urb(struct urb *urb);
struct urb *usb_get_urb(struct urb *urb);
void usb_free_urb(struct urb *urb);
int usb_submit_urb(struct urb *urb, gfp_t mem_flags);
int usb_unlink_urb(struct urb *urb);
// May sleep until the URB has finished, with usb_kill_urb_queue to wake it, so it does not belong
// in a completion handler or under a spinlock. usb_unlink_urb is the call that does not wait.
void usb_kill_urb(struct urb *urb);
void usb_poison_urb(struct urb *urb);
void usb_unpoison_urb(struct urb *urb);
void usb_anchor_urb(struct urb *urb, struct usb_anchor *anchor);
void usb_unanchor_urb(struct urb *urb);
struct urb *usb_get_from_anchor(struct usb_anchor *anchor);
void usb_scuttle_anchored_urbs(struct usb_anchor *anchor);
void usb_unlink_anchored_urbs(struct usb_anchor *anchor);
void usb_kill_anchored_urbs(struct usb_anchor *anchor);
void usb_poison_anchored_urbs(struct usb_anchor *anchor);
void usb_unpoison_anchored_urbs(struct usb_anchor *anchor);
int usb_anchor_empty(struct usb_anchor *anchor);
long usb_wait_anchor_empty_timeout(struct usb_anchor *anchor, unsigned timeout_ms);

// Sets seven fields and leaves the others as they are. A reused URB keeps its old transfer_flags,
// so clear those separately if they no longer apply.
static inline void usb_fill_control_urb(struct urb *urb, struct usb_device *dev, u32 pipe,
					unsigned char *setup_packet, void *transfer_buffer,
					int buffer_length, usb_complete_t complete_fn, void *context)
{
	urb->dev = dev;
	urb->pipe = pipe;
	urb->setup_packet = setup_packet;
	urb->transfer_buffer = transfer_buffer;
	// The parameter is a signed int and the field a u32, so a negative length would turn into a
	// huge one.
	urb->transfer_buffer_length = buffer_length;
	urb->complete = complete_fn;
	urb->context = context;
}

// Leaves setup_packet and interval untouched, as bulk transfers use neither.
static inline void usb_fill_bulk_urb(struct urb *urb, struct usb_device *dev, u32 pipe,
				     void *transfer_buffer, int buffer_length, usb_complete_t complete_fn,
				     void *context)
{
	urb->dev = dev;
	urb->pipe = pipe;
	urb->transfer_buffer = transfer_buffer;
	urb->transfer_buffer_length = buffer_length;
	urb->complete = complete_fn;
	urb->context = context;
}

// The interval is given as the descriptor's bInterval: a power-of-two
// exponent at high speed, frames otherwise.
static inline void usb_fill_int_urb(struct urb *urb, struct usb_device *dev, u32 pipe,
				    void *transfer_buffer, int buffer_length, usb_complete_t complete_fn,
				    void *context, int interval)
{
	urb->dev = dev;
	urb->pipe = pipe;
	urb->transfer_buffer = transfer_buffer;
	urb->transfer_buffer_length = buffer_length;
	urb->complete = complete_fn;
	urb->context = context;
	// At these speeds bInterval 4 becomes 1 << 3 = 8 microframes, or 1 ms, while at full speed 10
	// stays 10 frames. The exponent form needs an interval of 1 to 16, because 0 would shift by
	// -1, which the language leaves undefined.
	if (dev->speed == USB_SPEED_HIGH || dev->speed == USB_SPEED_SUPER)
		urb->interval = 1 << (interval - 1);
	else
		urb->interval = interval;
	// A negative value stands for no particular frame, since the fill helper has none to offer.
	urb->start_frame = -1;
}

// Synchronous messages, strings, configuration and endpoint control.
#define USB_CTRL_GET_TIMEOUT 5000
#define USB_CTRL_SET_TIMEOUT 5000

struct usb_sg_request {
	int status;
	size_t bytes;
	spinlock_t lock;
	struct usb_device *dev;
	u32 pipe;
	int entries;
	struct urb **urbs;
	int count;
	struct completion complete;
};

// request comes before requesttype here, the reverse of usb_ctrl_setup. Both are u8, so swapped
// arguments compile without complaint. value and index are plain u16 in CPU order.
int usb_control_msg(struct usb_device *dev, u32 pipe, u8 request, u8 requesttype, u16 value, u16 index,
		    void *data, u16 size, int timeout);
// The byte count comes back through actual_length, apart from the status in the return value.
int usb_bulk_msg(struct usb_device *dev, u32 pipe, void *data, int len, int *actual_length, int timeout);
int usb_interrupt_msg(struct usb_device *dev, u32 pipe, void *data, int len, int *actual_length,
		      int timeout);
int usb_start_wait_urb(struct urb *urb, int timeout, int *actual_length);
void usb_api_blocking_completion(struct urb *urb);
int usb_get_descriptor(struct usb_device *dev, unsigned char desctype, unsigned char descindex, void *buf,
		       int size);
int usb_get_device_descriptor(struct usb_device *dev, unsigned size);
int usb_get_status(struct usb_device *dev, int type, int target, void *data);
int usb_clear_halt(struct usb_device *dev, u32 pipe);
// Takes an endpoint address with its direction bit, for example 0x81, whereas usb_clear_halt above
// takes a pipe. Both are unsigned integers, so the compiler does not catch a mix-up.
void usb_reset_endpoint(struct usb_device *dev, unsigned epaddr);
// Index 0 names no text: descriptors use it for a missing string, and the device's string 0 is its
// list of language codes.
int usb_string(struct usb_device *dev, int index, char *buf, size_t size);
char *usb_cache_string(struct usb_device *udev, int index);
int usb_sg_init(struct usb_sg_request *io, struct usb_device *dev, u32 pipe, unsigned period,
		struct sg_entry *sg, int nents, size_t length, gfp_t mem_flags);
void usb_sg_wait(struct usb_sg_request *io);
void usb_sg_cancel(struct usb_sg_request *io);
// The argument is a bConfigurationValue from a descriptor, not a position in usb_device.config.
int usb_set_configuration(struct usb_device *dev, int configuration);
int usb_driver_set_configuration(struct usb_device *udev, int config);
int usb_set_interface(struct usb_device *dev, int ifnum, int alternate);
int usb_reset_configuration(struct usb_device *dev);
void usb_enable_endpoint(struct usb_device *dev, struct usb_host_endpoint *ep, bool reset_toggles);
void usb_enable_interface(struct usb_device *dev, struct usb_interface *intf, bool reset_toggles);
void usb_disable_endpoint(struct usb_device *dev, unsigned epaddr, bool reset_hardware);
void usb_disable_interface(struct usb_device *dev, struct usb_interface *intf, bool reset_hardware);
void usb_disable_device(struct usb_device *dev, int skip_ep0);

// Device reset, authorization, hub services for drivers.
int usb_reset_device(struct usb_device *udev);
void usb_queue_reset_device(struct usb_interface *iface);
int usb_authorize_device(struct usb_device *usb_dev);
int usb_deauthorize_device(struct usb_device *usb_dev);
int usb_hub_clear_tt_buffer(struct urb *urb);

// Drivers and id tables.
#define USB_MATCH_VENDOR       0x0001
#define USB_MATCH_PRODUCT      0x0002
#define USB_MATCH_DEV_LO       0x0004
#define USB_MATCH_DEV_HI       0x0008
#define USB_MATCH_DEV_CLASS    0x0010
#define USB_MATCH_DEV_SUBCLASS 0x0020
#define USB_MATCH_DEV_PROTOCOL 0x0040
#define USB_MATCH_INT_CLASS    0x0080
#define USB_MATCH_INT_SUBCLASS 0x0100
#define USB_MATCH_INT_PROTOCOL 0x0200
#define USB_MATCH_DEVICE       (USB_MATCH_VENDOR | USB_MATCH_PRODUCT)
// Adds up to 0x0080 | 0x0100 | 0x0200 = 0x0380, so an entry using it asks for all three interface
// codes at once.
#define USB_MATCH_INT_INFO     (USB_MATCH_INT_CLASS | USB_MATCH_INT_SUBCLASS | USB_MATCH_INT_PROTOCOL)

struct usb_id_entry {
	// Says which of the fields below count. A field whose bit is clear is not compared, so a 0
	// there can mean either a real zero or nothing at all, depending on this word.
	u16 match_flags;
	u16 idVendor;
	u16 idProduct;
	// The id fields are in CPU order, while the device descriptor holds le16, so the descriptor's
	// side must be converted before comparing.
	u16 bcdDevice_lo;
	u16 bcdDevice_hi;
	u8 bDeviceClass;
	u8 bDeviceSubClass;
	u8 bDeviceProtocol;
	u8 bInterfaceClass;
	u8 bInterfaceSubClass;
	u8 bInterfaceProtocol;
	// Belongs to the driver. It is as wide as a pointer on Linux-style builds, so it can carry
	// flags or the address of a table.
	unsigned long driver_info;
};

struct usb_dynid_entry {
	struct list_head node;
	struct usb_id_entry id;
};

struct usb_dynids {
	spinlock_t lock;
	struct list_head list;
};

// What the driver core registers: the driver record and which kind it is.
struct usb_driver_wrap {
	// The member the driver core hands back. Both kinds of USB driver embed this wrapper, which
	// lets is_usb_device_driver read the kind before the outer type is known.
	struct driver_desc driver;
	int is_device_driver;
};

struct usb_driver {
	const char *name;
	int (*probe)(struct usb_interface *intf, const struct usb_id_entry *id);
	void (*disconnect)(struct usb_interface *intf);
	int (*ioctl)(struct usb_interface *intf, unsigned code, void *buf);
	int (*suspend)(struct usb_interface *intf, u32 message);
	int (*resume)(struct usb_interface *intf);
	int (*reset_resume)(struct usb_interface *intf);
	int (*pre_reset)(struct usb_interface *intf);
	int (*post_reset)(struct usb_interface *intf);
	const struct usb_id_entry *id_table;
	// Holds ids added at run time, next to the fixed id_table; usb_store_new_id takes a pointer to
	// this part.
	struct usb_dynids dynids;
	struct usb_driver_wrap drv_wrap;
	unsigned no_dynamic_ids : 1;
	unsigned supports_autosuspend : 1;
	unsigned keeps_urbs_on_unbind : 1;
};

struct usb_device_driver {
	const char *name;
	int (*probe)(struct usb_device *udev);
	void (*disconnect)(struct usb_device *udev);
	int (*suspend)(struct usb_device *udev, u32 message);
	int (*resume)(struct usb_device *udev);
	struct usb_driver_wrap drv_wrap;
	unsigned supports_autosuspend : 1;
};

// Steps outward twice, from the core's record to its wrapper and from there to the usb_driver.
// drv_wrap sits at another offset in usb_device_driver, so the result is wrong unless
// is_usb_device_driver gives 0.
static inline struct usb_driver *to_usb_driver(struct driver_desc *d)
{
	return container_of(container_of(d, struct usb_driver_wrap, driver), struct usb_driver, drv_wrap);
}
static inline struct usb_device_driver *to_usb_device_driver(struct driver_desc *d)
{
	return container_of(container_of(d, struct usb_driver_wrap, driver), struct usb_device_driver,
			    drv_wrap);
}
// Stops at the wrapper, which both kinds have in common, so it works on either and is the test to
// make before the two conversions above.
static inline int is_usb_device_driver(struct driver_desc *d)
{
	return container_of(d, struct usb_driver_wrap, driver)->is_device_driver;
}

extern struct bus_type usbcore_bus_type;
extern const struct device_kind usb_device_type;
extern const struct device_kind usb_if_device_type;
extern struct usb_device_driver usb_generic_dev_driver;

// Compares the address of the type record, so a copy of usb_device_type with the same contents
// would not match.
static inline int is_usb_device(const struct device *dev) { return dev->type == &usb_device_type; }
static inline int is_usb_interface(const struct device *dev) { return dev->type == &usb_if_device_type; }

int usb_match_one_id(struct usb_interface *interface, const struct usb_id_entry *id);
const struct usb_id_entry *usb_match_id(struct usb_interface *interface, const struct usb_id_entry *id);
int usb_match_device_id(struct usb_device *dev, const struct usb_id_entry *id);
int usb_register_driver(struct usb_driver *driver, struct module *owner, const char *mod_name);
void usb_deregister(struct usb_driver *driver);
int usb_register_device_driver(struct usb_device_driver *driver, struct module *owner);
void usb_deregister_device_driver(struct usb_device_driver *driver);
int usb_driver_claim_interface(struct usb_driver *driver, struct usb_interface *iface, void *priv);
void usb_driver_release_interface(struct usb_driver *driver, struct usb_interface *iface);
ssize_t usb_store_new_id(struct usb_dynids *dynids, struct driver_desc *driver, const char *buf,
			 size_t count);

// Passes neither a module nor a module name. A caller that has an owner to record calls
// usb_register_driver itself.
#define usb_register(driver) usb_register_driver(driver, nullptr, nullptr)

// Character minors of major 180 for class drivers.
#define USB_MAJOR 180
#define USB_DEVICE_MAJOR 189

// What a driver hands in to get a minor: name_format has one %d, the minor
// less minor_base; the part after its last "/" names the node.
struct usb_minor_driver {
	const char *name_format;
	char *(*devnode)(struct device *dev, u32 *mode);
	const struct file_operations *fops;
	// The first minor of the driver's range. With base 96 and minor 98 the %d in name_format
	// becomes 2.
	int minor_base;
};

int usb_register_dev(struct usb_interface *intf, struct usb_minor_driver *minor_driver);
void usb_deregister_dev(struct usb_interface *intf, struct usb_minor_driver *minor_driver);

// The notifier chain.
#define USB_DEVICE_ADD 0x0001
// The codes count upward and are not flags: 3 is USB_BUS_ADD, not add and remove together. Compare
// them for equality.
#define USB_DEVICE_REMOVE 0x0002
#define USB_BUS_ADD 0x0003
#define USB_BUS_REMOVE 0x0004

int usb_register_notify(struct notifier *nb);
int usb_unregister_notify(struct notifier *nb);

// Held across the device-removed notification and by the usbfs open.
extern struct mutex usbfs_mutex;

// The bus list: guarded by usb_bus_list_lock.
extern struct list_head usb_bus_list;
extern struct mutex usb_bus_list_lock;

// debugfs "usb", made by the core's start-up; null while USB is off.
extern struct dentry *usb_debug_root;

}
