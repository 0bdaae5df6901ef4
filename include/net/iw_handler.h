// include/net/iw_handler.h: wireless extensions (net/wireless/): the
// handler tables drivers provide, the request descriptions, spy state,
// the ioctl dispatcher and the event sender.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/abi/wireless.h>
#include <orvane/abi/if_ether.h>

// Header types of requests and events.
#define IW_HEADER_TYPE_NULL 0
#define IW_HEADER_TYPE_CHAR 2
#define IW_HEADER_TYPE_UINT 4
#define IW_HEADER_TYPE_FREQ 5
#define IW_HEADER_TYPE_ADDR 6
#define IW_HEADER_TYPE_POINT 8
#define IW_HEADER_TYPE_PARAM 9
#define IW_HEADER_TYPE_QUAL 10

// wext_request_desc flags.
#define IW_DESCR_FLAG_DUMP 0x1    // not part of a dump
#define IW_DESCR_FLAG_EVENT 0x2   // a successful set sends an event
#define IW_DESCR_FLAG_RESTRICT 0x4 // get needs rights / event without payload
#define IW_DESCR_FLAG_NOMAX 0x8   // a get may ask for more than the maximum

// A handler's answer that asks for the commit handler.
#define EIWCOMMIT 115

extern "C" {
struct net_device;
struct net_namespace;
struct ifreq;

// What a handler is told about the request.
struct iw_request_info {
	u16 cmd;
	u16 flags;
};

typedef int (*iw_handler)(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			  char *extra);

struct wext_handler_table {
	u16 num_standard;
	u16 num_private;
	u16 num_private_args;
	const iw_handler *standard; // by request - SIOCIWFIRST; 0 is the commit
	const iw_handler *private_handlers; // by request - SIOCIWFIRSTPRIV
	const struct wext_private_desc *private_args;
	struct iw_statistics *(*get_wireless_stats)(struct net_device *dev);
};

struct wext_request_desc {
	u8 header_type;
	u16 token_size;
	u16 min_tokens;
	u16 max_tokens;
	u32 flags;
};

struct wext_spy_state {
	int spy_number; // 0..IW_MAX_SPY
	u8 spy_address[IW_MAX_SPY][ETH_ALEN];
	struct iw_quality spy_stat[IW_MAX_SPY];
	struct iw_quality spy_thr_low;
	struct iw_quality spy_thr_high;
	u8 spy_thr_under[IW_MAX_SPY];
};

// The device's wireless data (net_device.wireless_data).
struct wext_dev_data {
	struct wext_spy_state *spy_data;
};

// The driver's statistics record, or none.
struct iw_statistics *get_wireless_stats(struct net_device *dev);
// /proc/net/wireless of a namespace, made and removed with /proc/net/dev.
int wext_proc_init(struct net_namespace *net);
void wext_proc_exit(struct net_namespace *net);
// Start-up: the per-namespace event queues.
int wireless_nlevent_init(void);
int wext_handle_ioctl(struct net_namespace *net, struct ifreq *ifr, unsigned int cmd, void __user *arg);
// Queues a link message carrying the event; the event work sends it to
// routing netlink's link group.
void wireless_send_event(struct net_device *dev, unsigned int cmd, union iwreq_data *wrqu, const char *extra);
void wireless_spy_update(struct net_device *dev, unsigned char *address, struct iw_quality *wstats);
int iw_handler_set_spy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu, char *extra);
int iw_handler_get_spy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu, char *extra);
int iw_handler_set_thrspy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			  char *extra);
int iw_handler_get_thrspy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			  char *extra);
}
