// include/orvane/abi/wireless.h: the wireless-extension requests (device
// ioctls 0x8b00..0x8bff), their argument union, the records they carry,
// and the events sent for them.
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/if.h>

#define WIRELESS_EXT 22

#define SIOCIWFIRST 0x8b00
#define SIOCIWLAST 0x8bff
#define SIOCIWFIRSTPRIV 0x8be0 // private requests from here
#define SIOCIWLASTPRIV 0x8bff

#define SIOCSIWCOMMIT 0x8b00
#define SIOCGIWNAME 0x8b01
#define SIOCSIWNWID 0x8b02
#define SIOCGIWNWID 0x8b03
#define SIOCSIWFREQ 0x8b04
#define SIOCGIWFREQ 0x8b05
#define SIOCSIWMODE 0x8b06
#define SIOCGIWMODE 0x8b07
#define SIOCSIWSENS 0x8b08
#define SIOCGIWSENS 0x8b09
#define SIOCSIWRANGE 0x8b0a
#define SIOCGIWRANGE 0x8b0b
#define SIOCSIWPRIV 0x8b0c
#define SIOCGIWPRIV 0x8b0d
#define SIOCSIWSTATS 0x8b0e
#define SIOCGIWSTATS 0x8b0f
#define SIOCSIWSPY 0x8b10
#define SIOCGIWSPY 0x8b11
#define SIOCSIWTHRSPY 0x8b12
#define SIOCGIWTHRSPY 0x8b13
#define SIOCSIWAP 0x8b14
#define SIOCGIWAP 0x8b15
#define SIOCSIWMLME 0x8b16
#define SIOCGIWAPLIST 0x8b17
#define SIOCSIWSCAN 0x8b18
#define SIOCGIWSCAN 0x8b19
#define SIOCSIWESSID 0x8b1a
#define SIOCGIWESSID 0x8b1b
#define SIOCSIWNICKN 0x8b1c
#define SIOCGIWNICKN 0x8b1d
#define SIOCSIWRATE 0x8b20
#define SIOCGIWRATE 0x8b21
#define SIOCSIWRTS 0x8b22
#define SIOCGIWRTS 0x8b23
#define SIOCSIWFRAG 0x8b24
#define SIOCGIWFRAG 0x8b25
#define SIOCSIWTXPOW 0x8b26
#define SIOCGIWTXPOW 0x8b27
#define SIOCSIWRETRY 0x8b28
#define SIOCGIWRETRY 0x8b29
#define SIOCSIWENCODE 0x8b2a
#define SIOCGIWENCODE 0x8b2b
#define SIOCSIWPOWER 0x8b2c
#define SIOCGIWPOWER 0x8b2d
#define SIOCSIWGENIE 0x8b30
#define SIOCGIWGENIE 0x8b31
#define SIOCSIWAUTH 0x8b32
#define SIOCGIWAUTH 0x8b33
#define SIOCSIWENCODEEXT 0x8b34
#define SIOCGIWENCODEEXT 0x8b35
#define SIOCSIWPMKSA 0x8b36

// Events.
#define IWEVFIRST 0x8c00
#define IWEVTXDROP 0x8c00
#define IWEVQUAL 0x8c01
#define IWEVCUSTOM 0x8c02
#define IWEVREGISTERED 0x8c03
#define IWEVEXPIRED 0x8c04
#define IWEVGENIE 0x8c05
#define IWEVMICHAELMICFAILURE 0x8c06
#define IWEVASSOCREQIE 0x8c07
#define IWEVASSOCRESPIE 0x8c08
#define IWEVPMKIDCAND 0x8c09

// Encoding of a private request's arguments: type in bits 12..14, fixed
// size in bit 11, count in bits 0..10.
#define IW_PRIV_TYPE_MASK 0x7000
#define IW_PRIV_TYPE_NONE 0x0000
#define IW_PRIV_TYPE_BYTE 0x1000
#define IW_PRIV_TYPE_CHAR 0x2000
#define IW_PRIV_TYPE_INT 0x4000
#define IW_PRIV_TYPE_FLOAT 0x5000
#define IW_PRIV_TYPE_ADDR 0x6000
#define IW_PRIV_SIZE_FIXED 0x0800
#define IW_PRIV_SIZE_MASK 0x07ff

// Updated bits of a link quality.
#define IW_QUAL_QUAL_UPDATED 0x1
#define IW_QUAL_LEVEL_UPDATED 0x2
#define IW_QUAL_NOISE_UPDATED 0x4
#define IW_QUAL_ALL_UPDATED 0x7
#define IW_QUAL_DBM 0x8

#define IW_MAX_SPY 8
#define IW_ESSID_MAX_SIZE 32

// A buffer argument: user pointer, length in tokens, flags.
struct iw_point {
	abi_u32 pointer;
	abi_u16 length;
	abi_u16 flags;
};

struct iw_param {
	abi_s32 value;
	abi_u8 fixed;
	abi_u8 disabled;
	abi_u16 flags;
};

struct iw_freq {
	abi_s32 m;
	abi_s16 e;
	abi_u8 i;
	abi_u8 flags;
};

struct iw_quality {
	abi_u8 qual;
	abi_u8 level;
	abi_u8 noise;
	abi_u8 updated;
};

struct iw_discarded {
	abi_u32 nwid;
	abi_u32 code;
	abi_u32 fragment;
	abi_u32 retries;
	abi_u32 misc;
};

struct iw_missed {
	abi_u32 beacon;
};

// The statistics record of SIOCGIWSTATS and /proc/net/wireless.
struct iw_statistics {
	abi_u16 status;
	struct iw_quality qual;
	struct iw_discarded discard;
	struct iw_missed miss;
};
ABI_ASSERT(sizeof(struct iw_statistics) == 32);

// A private request's description (SIOCGIWPRIV gives an array of them).
struct wext_private_desc {
	abi_u32 cmd;
	abi_u16 set_args;
	abi_u16 get_args;
	char name[IFNAMSIZ]; // empty: the request has sub-requests
};
ABI_ASSERT(sizeof(struct wext_private_desc) == 24);

// The spy threshold event payload (28 bytes).
struct iw_thrspy {
	struct sockaddr addr;
	struct iw_quality qual;
	struct iw_quality low;
	struct iw_quality high;
};
ABI_ASSERT(sizeof(struct iw_thrspy) == 28);

union iwreq_data {
	char name[IFNAMSIZ];
	struct iw_point essid;
	struct iw_param nwid;
	struct iw_freq freq;
	struct iw_param sens;
	struct iw_param bitrate;
	struct iw_param txpower;
	struct iw_param rts;
	struct iw_param frag;
	abi_u32 mode;
	struct iw_param retry;
	struct iw_point encoding;
	struct iw_param power;
	struct iw_quality qual;
	struct sockaddr ap_addr;
	struct sockaddr addr;
	struct iw_param param;
	struct iw_point data;
};
ABI_ASSERT(sizeof(union iwreq_data) == 16);

// The request record: interface name and the argument union.
struct iwreq {
	char ifr_name[IFNAMSIZ];
	union iwreq_data u;
};
ABI_ASSERT(sizeof(struct iwreq) == 32);

// An event in a netlink message: length (header included), request number,
// then the header's fields and the payload.
struct iw_event {
	abi_u16 len;
	abi_u16 cmd;
	union iwreq_data u;
};
#define IW_EV_LCP_LEN 4
