// include/orvane/usb/ch9.h: the standard USB descriptors, requests and
// codes as devices send them (multi-byte fields little-endian), and the hub
// class's descriptor and port status.
#pragma once
#include <orvane/types.h>


extern "C" {

// bmRequestType: direction, type and recipient.
#define USB_DIR_OUT       0x00
#define USB_DIR_IN        0x80
// The type fills bits 5 and 6, between the direction in bit 7 and the recipient in the low five. A
// class request that reads from a port is 0x80 | 0x20 | 0x03 = 0xa3, the high byte of
// GetPortStatus below.
#define USB_TYPE_MASK     (0x03 << 5)
#define USB_TYPE_STANDARD (0x00 << 5)
#define USB_TYPE_CLASS    (0x01 << 5)
#define USB_TYPE_VENDOR   (0x02 << 5)
#define USB_TYPE_RESERVED (0x03 << 5)
#define USB_RECIP_MASK      0x1f
#define USB_RECIP_DEVICE    0x00
#define USB_RECIP_INTERFACE 0x01
#define USB_RECIP_ENDPOINT  0x02
#define USB_RECIP_OTHER     0x03

// Standard requests.
#define USB_REQ_GET_STATUS        0x00
#define USB_REQ_CLEAR_FEATURE     0x01
#define USB_REQ_SET_FEATURE       0x03
#define USB_REQ_SET_ADDRESS       0x05
#define USB_REQ_GET_DESCRIPTOR    0x06
#define USB_REQ_SET_DESCRIPTOR    0x07
#define USB_REQ_GET_CONFIGURATION 0x08
#define USB_REQ_SET_CONFIGURATION 0x09
#define USB_REQ_GET_INTERFACE     0x0A
#define USB_REQ_SET_INTERFACE     0x0B
#define USB_REQ_SYNCH_FRAME       0x0C

// Standard features.
#define USB_DEVICE_SELF_POWERED  0
#define USB_DEVICE_REMOTE_WAKEUP 1
#define USB_DEVICE_TEST_MODE     2
#define USB_DEVICE_B_HNP_ENABLE  3
#define USB_DEVICE_A_HNP_SUPPORT 4
#define USB_ENDPOINT_HALT        0

// Descriptor types.
#define USB_DT_DEVICE           0x01
#define USB_DT_CONFIG           0x02
#define USB_DT_STRING           0x03
#define USB_DT_INTERFACE        0x04
#define USB_DT_ENDPOINT         0x05
#define USB_DT_DEVICE_QUALIFIER 0x06
#define USB_DT_OTHER_SPEED_CONFIG 0x07
#define USB_DT_OTG              0x09
#define USB_DT_INTERFACE_ASSOCIATION 0x0b
#define USB_DT_CS_INTERFACE     0x24
#define USB_DT_CS_ENDPOINT      0x25
#define USB_DT_HUB              0x29
#define USB_DT_SS_HUB           0x2a
#define USB_DT_SS_ENDPOINT_COMP 0x30

#define USB_DT_DEVICE_SIZE          18
#define USB_DT_CONFIG_SIZE          9
#define USB_DT_INTERFACE_SIZE       9
// Two bytes less than sizeof(struct usb_endpoint_descriptor), so sizeof is the wrong length for an
// ordinary endpoint on the wire.
#define USB_DT_ENDPOINT_SIZE        7
#define USB_DT_ENDPOINT_AUDIO_SIZE  9
#define USB_DT_INTERFACE_ASSOCIATION_SIZE 8
#define USB_DT_DEVICE_QUALIFIER_SIZE 10
#define USB_DT_SS_EP_COMP_SIZE      6
#define USB_DT_HUB_NONVAR_SIZE      7
#define USB_DT_SS_HUB_SIZE          12

// Class codes.
#define USB_CLASS_PER_INTERFACE 0x00
#define USB_CLASS_AUDIO         0x01
#define USB_CLASS_COMM          0x02
#define USB_CLASS_HID           0x03
#define USB_CLASS_MASS_STORAGE  0x08
#define USB_CLASS_HUB           0x09
#define USB_CLASS_CDC_DATA      0x0a
#define USB_CLASS_VENDOR_SPEC   0xff

// Configuration bmAttributes.
#define USB_CONFIG_ATT_ONE    0x80
#define USB_CONFIG_ATT_SELFPOWER 0x40
#define USB_CONFIG_ATT_WAKEUP 0x20

// Endpoints.
#define USB_ENDPOINT_NUMBER_MASK 0x0f
#define USB_ENDPOINT_DIR_MASK    0x80
#define USB_ENDPOINT_XFERTYPE_MASK 0x03
// These codes differ from the PIPE_ codes in usb.h: control is 0 here and 2 there, interrupt 3
// here and 1 there. A value from bmAttributes has to be translated before it goes into a pipe.
#define USB_ENDPOINT_XFER_CONTROL 0
#define USB_ENDPOINT_XFER_ISOC    1
#define USB_ENDPOINT_XFER_BULK    2
#define USB_ENDPOINT_XFER_INT     3
// Keeps the low 11 bits, the packet size proper. On high-speed periodic endpoints bits 11 and 12
// count extra transactions per microframe: 0x1400 is a size of 0x400, or 1024 bytes, with two
// extra.
#define USB_ENDPOINT_MAXP_MASK    0x07ff

// Speed codes of the device record.
enum usb_device_speed {
	USB_SPEED_UNKNOWN = 0,
	USB_SPEED_LOW = 1,
	USB_SPEED_FULL = 2,
	USB_SPEED_HIGH = 3,
	// Lies between high and super, so a test such as speed >= USB_SPEED_HIGH takes in wireless
	// devices too.
	USB_SPEED_WIRELESS = 4,
	USB_SPEED_SUPER = 5,
};

// Device states; the numeric order is relied on.
enum usb_device_state {
	USB_STATE_NOTATTACHED = 0,
	USB_STATE_ATTACHED = 1,
	USB_STATE_POWERED = 2,
	USB_STATE_RECONNECTING = 3,
	USB_STATE_UNAUTHENTICATED = 4,
	USB_STATE_DEFAULT = 5,
	USB_STATE_ADDRESS = 6,
	USB_STATE_CONFIGURED = 7,
	// Ranks above USB_STATE_CONFIGURED, so a test for state >= USB_STATE_CONFIGURED also accepts a
	// suspended device.
	USB_STATE_SUSPENDED = 8,
};

// The SETUP packet of a control transfer, as on the wire.
struct usb_ctrl_setup {
	u8 bRequestType;
	u8 bRequest;
	// le16 is a plain typedef of u16, so the compiler does not object when a conversion is
	// forgotten. The value 0x0100 must lie in memory as the bytes 00 01.
	le16 wValue;
	le16 wIndex;
	// The length of the data stage in bytes; 0 means the transfer has no data stage.
	le16 wLength;
} __attribute__((packed));
static_assert(sizeof(usb_ctrl_setup) == 8);

// The two bytes that standard descriptors share. A walk over a descriptor block reads them first
// and then steps by bLength; a length below 2 does not even cover this header, and 0 would never
// advance the walk.
struct usb_descriptor_header {
	u8 bLength;
	u8 bDescriptorType;
} __attribute__((packed));

struct usb_device_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le16 bcdUSB;
	u8 bDeviceClass;
	u8 bDeviceSubClass;
	u8 bDeviceProtocol;
	// This is byte 7, so the first 8 bytes of the descriptor are enough to learn endpoint 0's
	// packet size before the full 18 are requested.
	u8 bMaxPacketSize0;
	le16 idVendor;
	le16 idProduct;
	le16 bcdDevice;
	u8 iManufacturer;
	u8 iProduct;
	u8 iSerialNumber;
	u8 bNumConfigurations;
} __attribute__((packed));
static_assert(sizeof(usb_device_descriptor) == USB_DT_DEVICE_SIZE);
// Pins a field's position as well as the total, since swapping fields of different width could
// leave the size at 18 and still break the layout.
static_assert(offsetof(usb_device_descriptor, idVendor) == 8);

struct usb_config_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	// Covers this descriptor and everything that follows it in the configuration, so the full
	// block can be requested once the first 9 bytes have given its length.
	le16 wTotalLength;
	u8 bNumInterfaces;
	// The value SET_CONFIGURATION takes. It is not an index into the device's configurations, and
	// 0 stands for the unconfigured state.
	u8 bConfigurationValue;
	u8 iConfiguration;
	u8 bmAttributes;
	u8 bMaxPower; // units of 2 mA
} __attribute__((packed));
static_assert(sizeof(usb_config_descriptor) == USB_DT_CONFIG_SIZE);

struct usb_interface_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bInterfaceNumber;
	u8 bAlternateSetting;
	// Endpoint 0 is not counted, so an interface that uses nothing else has 0 here.
	u8 bNumEndpoints;
	u8 bInterfaceClass;
	u8 bInterfaceSubClass;
	u8 bInterfaceProtocol;
	u8 iInterface;
} __attribute__((packed));
static_assert(sizeof(usb_interface_descriptor) == USB_DT_INTERFACE_SIZE);

// 7 bytes on the wire; the two audio bytes are kept when bLength >= 9.
struct usb_endpoint_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bEndpointAddress;
	u8 bmAttributes;
	le16 wMaxPacketSize;
	u8 bInterval;
	u8 bRefresh;
	u8 bSynchAddress;
} __attribute__((packed));
static_assert(sizeof(usb_endpoint_descriptor) == USB_DT_ENDPOINT_AUDIO_SIZE);

struct usb_ss_ep_comp_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	// Counts from zero: 0 is one packet per burst and 15 is sixteen.
	u8 bMaxBurst;
	u8 bmAttributes;
	le16 wBytesPerInterval;
} __attribute__((packed));
static_assert(sizeof(usb_ss_ep_comp_descriptor) == USB_DT_SS_EP_COMP_SIZE);

struct usb_interface_assoc_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bFirstInterface;
	// With bFirstInterface gives a contiguous range: first 2 and count 2 cover interfaces 2 and 3.
	u8 bInterfaceCount;
	u8 bFunctionClass;
	u8 bFunctionSubClass;
	u8 bFunctionProtocol;
	u8 iFunction;
} __attribute__((packed));
static_assert(sizeof(usb_interface_assoc_descriptor) == USB_DT_INTERFACE_ASSOCIATION_SIZE);

struct usb_string_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	// One element stands in for a variable tail, so sizeof says nothing about the string's length.
	// A bLength of 10 means (10 - 2) / 2 = 4 units.
	le16 wData[1]; // UTF-16LE, (bLength - 2) / 2 units
} __attribute__((packed));

struct usb_qualifier_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le16 bcdUSB;
	u8 bDeviceClass;
	u8 bDeviceSubClass;
	u8 bDeviceProtocol;
	u8 bMaxPacketSize0;
	u8 bNumConfigurations;
	u8 bRESERVED;
} __attribute__((packed));
static_assert(sizeof(usb_qualifier_descriptor) == USB_DT_DEVICE_QUALIFIER_SIZE);

// Drops the direction bit: 0x81 and 0x01 both give 1, so the number alone does not identify an
// endpoint.
static inline int usb_endpoint_num(const struct usb_endpoint_descriptor *d)
{
	return d->bEndpointAddress & USB_ENDPOINT_NUMBER_MASK;
}
// The mask matters for isochronous endpoints, which keep synchronisation and usage bits above the
// type: 0x05 still gives 1.
static inline int usb_endpoint_type(const struct usb_endpoint_descriptor *d)
{
	return d->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK;
}
static inline int usb_endpoint_dir_in(const struct usb_endpoint_descriptor *d)
{
	return (d->bEndpointAddress & USB_ENDPOINT_DIR_MASK) == USB_DIR_IN;
}
static inline int usb_endpoint_xfer_control(const struct usb_endpoint_descriptor *d)
{
	return usb_endpoint_type(d) == USB_ENDPOINT_XFER_CONTROL;
}
static inline int usb_endpoint_xfer_bulk(const struct usb_endpoint_descriptor *d)
{
	return usb_endpoint_type(d) == USB_ENDPOINT_XFER_BULK;
}
static inline int usb_endpoint_xfer_int(const struct usb_endpoint_descriptor *d)
{
	return usb_endpoint_type(d) == USB_ENDPOINT_XFER_INT;
}
static inline int usb_endpoint_xfer_isoc(const struct usb_endpoint_descriptor *d)
{
	return usb_endpoint_type(d) == USB_ENDPOINT_XFER_ISOC;
}

// Hub class (requests, features, port status bits, descriptor).
#define USB_RT_HUB  (USB_TYPE_CLASS | USB_RECIP_DEVICE)
#define USB_RT_PORT (USB_TYPE_CLASS | USB_RECIP_OTHER)

#define HUB_CLEAR_TT_BUFFER 8
#define HUB_RESET_TT        9
#define HUB_GET_TT_STATE    10
#define HUB_STOP_TT         11

// The typeReq of a root hub's hub_control: bmRequestType << 8 | bRequest.
#define ClearHubFeature  (0x2000 | USB_REQ_CLEAR_FEATURE)
// The high byte is USB_RT_PORT, 0x20 | 0x03 = 0x23, and the low byte the request, so this value is
// 0x2301.
#define ClearPortFeature (0x2300 | USB_REQ_CLEAR_FEATURE)
#define GetHubDescriptor (0xa000 | USB_REQ_GET_DESCRIPTOR)
#define GetHubStatus     (0xa000 | USB_REQ_GET_STATUS)
#define GetPortStatus    (0xa300 | USB_REQ_GET_STATUS)
#define SetHubFeature    (0x2000 | USB_REQ_SET_FEATURE)
#define SetPortFeature   (0x2300 | USB_REQ_SET_FEATURE)
#define ClearTTBuffer    (0x2300 | HUB_CLEAR_TT_BUFFER)

// Hub features.
#define C_HUB_LOCAL_POWER 0
#define C_HUB_OVER_CURRENT 1

// Port features.
#define USB_PORT_FEAT_CONNECTION   0
#define USB_PORT_FEAT_ENABLE       1
#define USB_PORT_FEAT_SUSPEND      2
#define USB_PORT_FEAT_OVER_CURRENT 3
#define USB_PORT_FEAT_RESET        4
#define USB_PORT_FEAT_POWER        8
#define USB_PORT_FEAT_LOWSPEED     9
// Up to USB_PORT_FEAT_C_RESET, feature 16 + n belongs to bit n of wPortChange, as features below
// 16 match bits of wPortStatus. C_RESET is 20, hence bit 4, or 0x0010.
#define USB_PORT_FEAT_C_CONNECTION 16
#define USB_PORT_FEAT_C_ENABLE     17
#define USB_PORT_FEAT_C_SUSPEND    18
#define USB_PORT_FEAT_C_OVER_CURRENT 19
#define USB_PORT_FEAT_C_RESET      20
// From here on the numbering no longer follows the bits: test is feature 21 but status bit 0x0800.
#define USB_PORT_FEAT_TEST         21
#define USB_PORT_FEAT_INDICATOR    22

// wPortStatus bits.
#define USB_PORT_STAT_CONNECTION   0x0001
#define USB_PORT_STAT_ENABLE       0x0002
#define USB_PORT_STAT_SUSPEND      0x0004
#define USB_PORT_STAT_OVERCURRENT  0x0008
#define USB_PORT_STAT_RESET        0x0010
#define USB_PORT_STAT_POWER        0x0100
#define USB_PORT_STAT_LOW_SPEED    0x0200
// A connected device with neither this bit nor USB_PORT_STAT_LOW_SPEED set runs at full speed.
#define USB_PORT_STAT_HIGH_SPEED   0x0400
#define USB_PORT_STAT_TEST         0x0800
#define USB_PORT_STAT_INDICATOR    0x1000

// wPortChange bits.
#define USB_PORT_STAT_C_CONNECTION  0x0001
#define USB_PORT_STAT_C_ENABLE      0x0002
#define USB_PORT_STAT_C_SUSPEND     0x0004
#define USB_PORT_STAT_C_OVERCURRENT 0x0008
#define USB_PORT_STAT_C_RESET       0x0010

// wHubStatus / wHubChange bits.
#define HUB_STATUS_LOCAL_POWER 0x0001
#define HUB_STATUS_OVERCURRENT 0x0002
#define HUB_CHANGE_LOCAL_POWER 0x0001
#define HUB_CHANGE_OVERCURRENT 0x0002

// wHubCharacteristics.
#define HUB_CHAR_LPSM    0x0003 // power switching: 0 ganged, 1 per port
#define HUB_CHAR_COMPOUND 0x0004
#define HUB_CHAR_OCPM    0x0018 // over-current: 0 global, 1 per port
#define HUB_CHAR_TTTT    0x0060 // TT think time
#define HUB_CHAR_PORTIND 0x0080

struct usb_port_status {
	le16 wPortStatus;
	le16 wPortChange;
} __attribute__((packed));
static_assert(sizeof(usb_port_status) == 4);

struct usb_hub_status {
	le16 wHubStatus;
	le16 wHubChange;
} __attribute__((packed));
static_assert(sizeof(usb_hub_status) == 4);

// Sizes the hub descriptor's bitmaps: (31 + 1 + 7) / 8 = 4 bytes each, 8 in all. The extra 1 is
// for bit 0, which belongs to no port, so port n uses bit n.
#define USB_MAXCHILDREN 31

// The hub descriptor: 7 fixed bytes, then DeviceRemovable and
// PortPwrCtrlMask bitmaps of (ports + 1 + 7) / 8 bytes each.
struct usb_hub_descriptor {
	u8 bDescLength;
	u8 bDescriptorType;
	u8 bNbrPorts;
	// Starts at odd offset 3. Without the packed attribute the compiler would insert a byte before
	// it and shift the rest.
	le16 wHubCharacteristics;
	u8 bPwrOn2PwrGood; // units of 2 ms
	u8 bHubContrCurrent; // mA
	// The second bitmap follows the first at the length the hub's own port count gives, not at a
	// fixed offset. With 4 ports each takes (4 + 1 + 7) / 8 = 1 byte, so PortPwrCtrlMask starts at
	// bitmap[1].
	u8 bitmap[2 * ((USB_MAXCHILDREN + 1 + 7) / 8)];
} __attribute__((packed));
static_assert(offsetof(usb_hub_descriptor, bitmap) == USB_DT_HUB_NONVAR_SIZE);

}
