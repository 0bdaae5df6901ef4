// The TCP settings (net.ipv4.tcp_*) with the values a fresh system has.
// The memory and table limits are sized at start-up (tcp_setup.cpp).
#include <net/tcp.h>

extern "C" {

int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;
int sysctl_tcp_fack = 1;
int sysctl_tcp_dsack = 1;
int sysctl_tcp_reordering = 3;
int sysctl_tcp_ecn = 2;
int sysctl_tcp_stdurg = 0;
int sysctl_tcp_rfc1337 = 0;
int sysctl_tcp_abc = 0;
int sysctl_tcp_frto = 2;
int sysctl_tcp_frto_response = 0;
int sysctl_tcp_nometrics_save = 0;
int sysctl_tcp_moderate_rcvbuf = 1;
int sysctl_tcp_adv_win_scale = 2;
int sysctl_tcp_app_win = 31;
int sysctl_tcp_low_latency = 0;
int sysctl_tcp_fin_timeout = TCP_FIN_TIMEOUT;
int sysctl_tcp_keepalive_time = TCP_KEEPALIVE_TIME;
int sysctl_tcp_keepalive_intvl = TCP_KEEPALIVE_INTVL;
int sysctl_tcp_keepalive_probes = TCP_KEEPALIVE_PROBES;
int sysctl_tcp_syn_retries = TCP_SYN_RETRIES;
int sysctl_tcp_synack_retries = TCP_SYNACK_RETRIES;
int sysctl_tcp_retries1 = 3;
int sysctl_tcp_retries2 = 15;
int sysctl_tcp_orphan_retries = 0;
int sysctl_tcp_max_orphans = 8192;
int sysctl_tcp_retrans_collapse = 1;
int sysctl_tcp_mtu_probing = 0;
int sysctl_tcp_base_mss = TCP_BASE_MSS;
int sysctl_tcp_tso_win_divisor = 3;
int sysctl_tcp_max_ssthresh = 0;
int sysctl_tcp_workaround_signed_windows = 0;
int sysctl_tcp_slow_start_after_idle = 1;
int sysctl_tcp_tw_reuse = 0;
int sysctl_tcp_abort_on_overflow = 0;
int sysctl_tcp_syncookies = 0;
int sysctl_tcp_mem[3];
int sysctl_tcp_wmem[3];
int sysctl_tcp_rmem[3];

}
