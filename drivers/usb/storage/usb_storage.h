// drivers/usb/storage/usb_storage.h: the mass-storage driver's private
// interface: the per-interface record, quirk and run-state bits, the
// unusual-device tables, transfer and transport results, the Bulk-only
// command and status blocks, and the calls the driver's files make of one
// another.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/completion.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/usb/usb.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_host.h>

struct task_struct;
struct sg_entry;

extern "C" {

struct usb_stor_data;

// Quirk flags (usb_stor_data.quirks; bits 0-23 of an id entry's driver_info).
#define US_FL_SINGLE_LUN          0x00000001
#define US_FL_NEED_OVERRIDE       0x00000002
#define US_FL_SCM_MULT_TARG       0x00000004
#define US_FL_FIX_INQUIRY         0x00000008
#define US_FL_FIX_CAPACITY        0x00000010
#define US_FL_IGNORE_RESIDUE      0x00000020
#define US_FL_BULK32              0x00000040
#define US_FL_NOT_LOCKABLE        0x00000080
#define US_FL_GO_SLOW             0x00000100
#define US_FL_NO_WP_DETECT        0x00000200
#define US_FL_MAX_SECTORS_64      0x00000400
#define US_FL_IGNORE_DEVICE       0x00000800
#define US_FL_CAPACITY_HEURISTICS 0x00001000
#define US_FL_MAX_SECTORS_MIN     0x00002000
#define US_FL_BULK_IGNORE_TAG     0x00004000
#define US_FL_SANE_SENSE          0x00008000
#define US_FL_CAPACITY_OK         0x00010000
#define US_FL_BAD_SENSE           0x00020000
#define US_FL_COUNT               18 // named flags, in the order /proc prints them
#define US_FL_ID_MASK             0x00ffffff // the part of driver_info that holds flags

// Names of the quirk flags, indexed by bit number, as /proc prints them.
extern const char *const usb_stor_quirk_names[US_FL_COUNT];

// Run-state bit numbers of usb_stor_data.run_flags (atomic bit operations).
#define US_RUN_URB_ACTIVE    0
#define US_RUN_SG_ACTIVE     1
#define US_RUN_ABORTING      2
#define US_RUN_DISCONNECTING 3
#define US_RUN_RESETTING     4
#define US_RUN_TIMED_OUT     5
#define US_RUN_NO_SCAN       6

// Transport codes (interface protocol) and command-set codes (subclass).
#define US_PR_CBI  0x00
#define US_PR_CB   0x01
#define US_PR_BULK 0x50
#define US_PR_DPCM_USB 0xf0 // a CB variant that also wants auto-sense
#define US_SC_RBC   0x01
#define US_SC_8020  0x02
#define US_SC_QIC   0x03
#define US_SC_UFI   0x04
#define US_SC_8070  0x05
#define US_SC_SCSI  0x06
#define US_SC_ISD200 0xf1 // a subclass whose REQUEST SENSE is 6 bytes long
#define US_USE_INTERFACE 0xff // an override meaning: use the interface's value
#define USB_CLASS_MASS_STORAGE_CODE 8

// Transfer results.
#define USB_STOR_XFER_GOOD    0
#define USB_STOR_XFER_SHORT   1
#define USB_STOR_XFER_STALLED 2
#define USB_STOR_XFER_LONG    3
#define USB_STOR_XFER_ERROR   4

// Transport results.
#define USB_STOR_TRANSPORT_GOOD    0
#define USB_STOR_TRANSPORT_FAILED  1
#define USB_STOR_TRANSPORT_NO_SENSE 2
#define USB_STOR_TRANSPORT_ERROR   3

// Timeouts of the class requests, in milliseconds.
#define US_CLEAR_HALT_TIMEOUT_MS 3000
#define US_RESET_TIMEOUT_MS      5000
#define US_RESET_SETTLE_MS       6000
#define US_MAX_LUN_TIMEOUT_MS    10000

// The Bulk-only command block; the tag is echoed, not interpreted.
#define US_BULK_CB_SIGN 0x43425355 // "USBC" read little-endian
#define US_BULK_CS_SIGN 0x53425355 // "USBS" read little-endian
#define US_BULK_FLAG_IN 0x80
#define US_BULK_CB_WRAP_LEN 31
#define US_BULK_CS_WRAP_LEN 13
#define US_BULK_RESET_REQUEST   0xff
#define US_BULK_GET_MAX_LUN     0xfe
#define US_CBI_ADSC             0x00
#define US_IOBUF_SIZE 64

struct usb_stor_cbw {
	le32 signature;
	u32 tag;
	le32 data_transfer_length;
	u8 flags;
	u8 lun;
	u8 length;
	u8 cdb[16];
	u8 pad; // sent only with BULK32
} __packed;
static_assert(sizeof(struct usb_stor_cbw) == 32);

struct usb_stor_csw {
	le32 signature;
	u32 tag;
	le32 residue;
	u8 status;
} __packed;
static_assert(sizeof(struct usb_stor_csw) == US_BULK_CS_WRAP_LEN);

// Status codes of the status block.
#define US_BULK_STAT_OK    0
#define US_BULK_STAT_FAIL  1
#define US_BULK_STAT_PHASE 2

// One row of the unusual-device table, parallel to the id table.
struct usb_stor_unusual_dev {
	const char *vendor_name;
	const char *product_name;
	u8 subclass; // US_USE_INTERFACE: the interface's bInterfaceSubClass
	u8 transport; // US_USE_INTERFACE: the interface's bInterfaceProtocol
	int (*initializer)(struct usb_stor_data *us);
};

// The id table (ended by an all-zero entry) and the unusual-device table;
// entry i of one belongs to entry i of the other.
extern const struct usb_id_entry usb_stor_id_table[];
extern const struct usb_stor_unusual_dev usb_stor_unusual_table[];
// -ENXIO when the device is on the ignore list, else 0.
int usb_usual_ignore_device(struct usb_interface *intf);

typedef int (*usb_stor_xport_fn)(struct scsi_cmd *cmd, struct usb_stor_data *us);
typedef int (*usb_stor_reset_fn)(struct usb_stor_data *us);
typedef void (*usb_stor_proto_fn)(struct scsi_cmd *cmd, struct usb_stor_data *us);

// One bound interface; the private area of its SCSI host.
struct usb_stor_data {
	struct mutex dev_mutex;
	struct usb_device *udev;
	struct usb_interface *intf;
	const struct usb_stor_unusual_dev *unusual;
	u32 quirks;
	unsigned long run_flags; // US_RUN_* bits; a long for the bit operations
	u32 bulk_out_pipe;
	u32 bulk_in_pipe;
	u32 ctrl_out_pipe;
	u32 ctrl_in_pipe;
	u32 intr_in_pipe;
	const char *xport_name;
	const char *proto_name;
	u32 csw_sig;
	u8 if_subclass;
	u8 if_protocol;
	u8 max_lun;
	u8 if_number;
	u8 int_interval;
	usb_stor_xport_fn xport;
	usb_stor_reset_fn xport_reset;
	usb_stor_proto_fn proto_cmd;
	struct scsi_cmd *srb;
	u32 cbw_tag;
	struct urb *urb;
	struct usb_ctrl_setup *ctrl_req;
	struct usb_sg_request sg_req;
	u8 *io_buf;
	u64 io_buf_dma;
	struct task_struct *cmd_thread;
	struct completion cmd_ready;
	struct completion abort_done;
	struct waitqueue_head settle_wait;
	struct completion scan_done;
	void *init_data;
	void (*init_data_free)(void *data); // releases what init_data holds; the record frees init_data itself
	int ls_hacks;
	int ls_retries;
};

static inline struct scsi_host *us_to_host(struct usb_stor_data *us)
{
	return (struct scsi_host *)((char *)us - __builtin_offsetof(struct scsi_host, private_area));
}
static inline struct usb_stor_data *host_to_us(struct scsi_host *host)
{
	return (struct usb_stor_data *)shost_priv(host);
}

// The command-activity callback slot.
typedef void (*usb_stor_activity_fn)(int activity, int port, int bus);
int vesk_usb_callback_register(int type, usb_stor_activity_fn fn);
int vesk_usb_callback_unregister(int type);

// The driver (usb.cpp).
extern struct usb_driver usb_storage_driver;
extern unsigned delay_use;
extern char usb_stor_quirks[128]; // the "quirks" parameter
int usb_stor_module_init(void);
void usb_stor_module_exit(void);
int usb_stor_probe(struct usb_interface *intf, const struct usb_id_entry *id);
int usb_stor_probe1(struct usb_stor_data **out, struct usb_interface *intf, const struct usb_id_entry *id,
		    const struct usb_stor_unusual_dev *unusual);
int usb_stor_probe2(struct usb_stor_data *us);
void usb_stor_disconnect(struct usb_interface *intf);
int usb_stor_pre_reset(struct usb_interface *intf);
int usb_stor_post_reset(struct usb_interface *intf);
// Pipes and interval from the current altsetting's first bulk IN, bulk OUT
// and (CBI) interrupt IN endpoints; -EIO when one is missing.
int usb_stor_find_endpoints(struct usb_stor_data *us);
// The command thread's work for one cmd_ready: runs or refuses us->srb and
// completes it; false when no command was pending.
bool usb_stor_handle_command(struct usb_stor_data *us, int port, int bus);
// Replaces the lettered flags of *quirks when "quirks" names the device.
void usb_stor_adjust_quirks(struct usb_interface *intf, u32 *quirks);
// The root-hub port a device path starts with ("2.3" gives 2).
int usb_stor_root_port(const char *devpath);
// Sleeps on settle_wait for up to ms, ending early once run bit `bit` is set
// or a signal is pending.
void usb_stor_settle_wait(struct usb_stor_data *us, unsigned ms, int bit);

// Transfers (transport.cpp).
int usb_stor_submit_and_wait(struct usb_stor_data *us, unsigned long timeout);
int usb_stor_control_msg(struct usb_stor_data *us, u32 pipe, u8 request, u8 requesttype, u16 value, u16 index,
			 void *data, u16 size, int timeout);
int usb_stor_ctrl_transfer(struct usb_stor_data *us, u32 pipe, u8 request, u8 requesttype, u16 value,
			   u16 index, void *data, u16 size);
int usb_stor_bulk_transfer_buf(struct usb_stor_data *us, u32 pipe, void *buf, unsigned length,
			       unsigned *act_len);
int usb_stor_bulk_sglist(struct usb_stor_data *us, u32 pipe, struct sg_entry *sg, int num_sg,
			 unsigned length, unsigned *act_len);
int usb_stor_bulk_srb(struct usb_stor_data *us, u32 pipe, struct scsi_cmd *srb);
int usb_stor_bulk_transfer_sg(struct usb_stor_data *us, u32 pipe, void *buf, unsigned length_left,
			      int use_sg, int *residual);
int usb_stor_clear_halt(struct usb_stor_data *us, u32 pipe);
void usb_stor_stop_transfers(struct usb_stor_data *us);
int usb_stor_Bulk_transport(struct scsi_cmd *srb, struct usb_stor_data *us);
int usb_stor_CB_transport(struct scsi_cmd *srb, struct usb_stor_data *us);
int usb_stor_Bulk_reset(struct usb_stor_data *us);
int usb_stor_CB_reset(struct usb_stor_data *us);
int usb_stor_get_max_lun(struct usb_stor_data *us);
int usb_stor_reset_port(struct usb_stor_data *us);
void usb_stor_run_command(struct scsi_cmd *srb, struct usb_stor_data *us);
extern const u8 usb_stor_sense_invalidCDB[18];

// Protocols and reply copying (protocol.cpp).
void usb_stor_transparent_scsi_command(struct scsi_cmd *srb, struct usb_stor_data *us);
void usb_stor_ufi_handler(struct scsi_cmd *srb, struct usb_stor_data *us);
void usb_stor_pad12_handler(struct scsi_cmd *srb, struct usb_stor_data *us);
enum xfer_buf_dir { TO_XFER_BUF, FROM_XFER_BUF };
unsigned usb_stor_access_xfer_buf(u8 *buffer, unsigned buflen, struct scsi_cmd *srb, struct sg_entry **sgptr,
				  unsigned *offset, enum xfer_buf_dir dir);
void usb_stor_set_xfer_buf(u8 *buffer, unsigned buflen, struct scsi_cmd *srb);
void fill_inquiry_response(struct usb_stor_data *us, u8 *data, unsigned data_len);

// The SCSI host (scsiglue.cpp).
extern struct scsi_host_methods usb_stor_host_template;
int queuecommand(struct scsi_cmd *srb, void (*done)(struct scsi_cmd *cmd));
int usb_stor_abort_handler(struct scsi_cmd *srb);
int usb_stor_device_reset_handler(struct scsi_cmd *srb);
int usb_stor_bus_reset_handler(struct scsi_cmd *srb);
int usb_stor_slave_alloc(struct scsi_device *sdev);
int usb_stor_slave_configure(struct scsi_device *sdev);
int usb_stor_proc_info(struct scsi_host *host, char *buffer, char **start, long offset, int length,
		       int write);
// Device resets of target 0 (every target with SCM_MULT_TARG); the caller
// holds the host lock.
void usb_stor_tell_device_reset(struct usb_stor_data *us);
// A bus reset on channel 0; takes the host lock itself.
void usb_stor_tell_bus_reset(struct usb_stor_data *us);

}
