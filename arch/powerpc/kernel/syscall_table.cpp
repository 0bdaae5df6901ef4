// orvane:host-build
// The system-call table: slot n holds the handler of call n, in the PowerPC
// 32-bit numbering with the router's own calls at 323 and 324. Handlers
// whose signature is not the table's are reached through SC(), which hands
// the argument registers on as the handler's parameter types. Slots whose
// handler has not landed yet answer -ENOSYS, as do the unassigned ones.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/sysctl.h>
#include <orvane/time.h>
#include <orvane/itimer.h>
#include <orvane/posix-timers.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/module.h>
#include <orvane/pipe.h>
#include <orvane/poll.h>
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/fs_struct.h>
#include <orvane/fcntl.h>
#include <orvane/filelock.h>
#include <orvane/ioctl.h>
#include <orvane/dirent.h>
#include <orvane/eventpoll.h>
#include <orvane/eventfd.h>
#include <orvane/timerfd.h>
#include <orvane/signalfd.h>
#include <orvane/inotify.h>
#include <orvane/xattr.h>
#include <orvane/dcookies.h>
#include <orvane/nfsctl.h>
#include <orvane/splice.h>
#include <orvane/aio_abi.h>
#include <orvane/readahead.h>
#include <orvane/mm.h>
#include <orvane/sched.h>
#include <orvane/personality.h>
#include <orvane/ioprio.h>
#include <orvane/signal.h>
#include <asm/signal.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/ptrace.h>
#include <orvane/resource.h>
#include <orvane/futex.h>
#include <orvane/utsname.h>
#include <orvane/reboot.h>
#include <orvane/binfmts.h>
#include <orvane/sysinfo.h>
#include <orvane/writeback.h>
#include <orvane/buffer_head.h>
#include <orvane/printk.h>
#include <orvane/fork.h>
#include <orvane/nsproxy.h>
#include <asm/syscall.h>

extern "C" long sys_ni_syscall(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			       unsigned long, struct trap_frame *)
{
	return -ENOSYS;
}

namespace {
using ul = unsigned long;
using tf = struct trap_frame;

template <typename R> long sc_call(R (*f)(), const ul *, tf *) { return (long)f(); }
template <typename R, typename A0> long sc_call(R (*f)(A0), const ul *a, tf *) { return (long)f((A0)a[0]); }
template <typename R, typename A0, typename A1> long sc_call(R (*f)(A0, A1), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1]);
}
template <typename R, typename A0, typename A1, typename A2>
long sc_call(R (*f)(A0, A1, A2), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2]);
}
template <typename R, typename A0, typename A1, typename A2, typename A3>
long sc_call(R (*f)(A0, A1, A2, A3), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2], (A3)a[3]);
}
template <typename R, typename A0, typename A1, typename A2, typename A3, typename A4>
long sc_call(R (*f)(A0, A1, A2, A3, A4), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2], (A3)a[3], (A4)a[4]);
}
template <typename R, typename A0, typename A1, typename A2, typename A3, typename A4, typename A5>
long sc_call(R (*f)(A0, A1, A2, A3, A4, A5), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2], (A3)a[3], (A4)a[4], (A5)a[5]);
}

// The table's calling convention in front of a handler with its own.
template <auto F> long syscall_entry(ul a0, ul a1, ul a2, ul a3, ul a4, ul a5, tf *regs)
{
	const ul a[6] = {a0, a1, a2, a3, a4, a5};
	return sc_call(F, a, regs);
}
} // namespace

// The bodies behind the full-register wrappers of exit, ptrace and
// exit_group (entry.S): a live dump clones the threads that wait in them,
// and their copies need every register.
extern "C" long full_frame_exit(ul a0, ul a1, ul a2, ul a3, ul a4, ul a5, tf *regs)
{
	return syscall_entry<syscall_exit>(a0, a1, a2, a3, a4, a5, regs);
}
extern "C" long full_frame_ptrace(ul a0, ul a1, ul a2, ul a3, ul a4, ul a5, tf *regs)
{
	return syscall_entry<syscall_ptrace>(a0, a1, a2, a3, a4, a5, regs);
}
extern "C" long full_frame_exit_group(ul a0, ul a1, ul a2, ul a3, ul a4, ul a5, tf *regs)
{
	return syscall_entry<syscall_exit_group>(a0, a1, a2, a3, a4, a5, regs);
}

#define NI sys_ni_syscall
#define SC(fn) syscall_entry<fn>

extern "C" constinit const syscall_handler_t syscall_table[] = {
	/*   0 */ SC(syscall_restart_syscall), // restart_syscall
	/*   1 */ full_syscall_exit, // exit
	/*   2 */ full_sys_fork, // fork
	/*   3 */ SC(read_syscall), // read
	/*   4 */ SC(write_syscall), // write
	/*   5 */ SC(open_syscall), // open
	/*   6 */ SC(sys_close), // close
	/*   7 */ SC(syscall_waitpid), // waitpid
	/*   8 */ SC(creat_syscall), // creat
	/*   9 */ SC(link_syscall), // link
	/*  10 */ SC(unlink_syscall), // unlink
	/*  11 */ execve_syscall, // execve
	/*  12 */ SC(chdir_syscall), // chdir
	/*  13 */ SC(syscall_time), // time
	/*  14 */ SC(mknod_syscall), // mknod
	/*  15 */ SC(chmod_syscall), // chmod
	/*  16 */ SC(lchown_syscall), // lchown
	/*  17 */ NI, // break
	/*  18 */ SC(oldstat_syscall), // oldstat
	/*  19 */ SC(lseek_syscall), // lseek
	/*  20 */ SC(syscall_getpid), // getpid
	/*  21 */ SC(mount_syscall), // mount
	/*  22 */ SC(umount_syscall), // umount
	/*  23 */ SC(syscall_setuid), // setuid
	/*  24 */ SC(syscall_getuid), // getuid
	/*  25 */ SC(syscall_stime), // stime
	/*  26 */ full_syscall_ptrace, // ptrace
	/*  27 */ SC(syscall_alarm), // alarm
	/*  28 */ SC(oldfstat_syscall), // oldfstat
	/*  29 */ SC(syscall_pause), // pause
	/*  30 */ SC(utime_syscall), // utime
	/*  31 */ NI, // stty
	/*  32 */ NI, // gtty
	/*  33 */ SC(access_syscall), // access
	/*  34 */ SC(syscall_nice), // nice
	/*  35 */ NI, // ftime
	/*  36 */ SC(sync_syscall), // sync
	/*  37 */ SC(syscall_kill), // kill
	/*  38 */ SC(rename_syscall), // rename
	/*  39 */ SC(mkdir_syscall), // mkdir
	/*  40 */ SC(rmdir_syscall), // rmdir
	/*  41 */ SC(dup_syscall), // dup
	/*  42 */ SC(pipe_syscall), // pipe
	/*  43 */ SC(syscall_times), // times
	/*  44 */ NI, // prof
	/*  45 */ SC(brk_syscall), // brk
	/*  46 */ SC(syscall_setgid), // setgid
	/*  47 */ SC(syscall_getgid), // getgid
	/*  48 */ SC(syscall_signal), // signal
	/*  49 */ SC(syscall_geteuid), // geteuid
	/*  50 */ SC(syscall_getegid), // getegid
	/*  51 */ NI, // acct
	/*  52 */ SC(umount2_syscall), // umount2
	/*  53 */ NI, // lock
	/*  54 */ SC(ioctl_syscall), // ioctl
	/*  55 */ SC(fcntl_syscall), // fcntl
	/*  56 */ NI, // mpx
	/*  57 */ SC(syscall_setpgid), // setpgid
	/*  58 */ NI, // ulimit
	/*  59 */ SC(oldold_uname_syscall), // oldolduname
	/*  60 */ SC(syscall_umask), // umask
	/*  61 */ SC(chroot_syscall), // chroot
	/*  62 */ SC(ustat_syscall), // ustat
	/*  63 */ SC(dup2_syscall), // dup2
	/*  64 */ SC(syscall_getppid), // getppid
	/*  65 */ SC(syscall_getpgrp), // getpgrp
	/*  66 */ SC(syscall_setsid), // setsid
	/*  67 */ old_sigaction_syscall, // sigaction
	/*  68 */ SC(syscall_sgetmask), // sgetmask
	/*  69 */ SC(syscall_ssetmask), // ssetmask
	/*  70 */ SC(syscall_setreuid), // setreuid
	/*  71 */ SC(syscall_setregid), // setregid
	/*  72 */ sigsuspend_syscall, // sigsuspend
	/*  73 */ SC(syscall_sigpending), // sigpending
	/*  74 */ SC(syscall_sethostname), // sethostname
	/*  75 */ SC(syscall_setrlimit), // setrlimit
	/*  76 */ SC(syscall_old_getrlimit), // getrlimit
	/*  77 */ SC(syscall_getrusage), // getrusage
	/*  78 */ SC(syscall_gettimeofday), // gettimeofday
	/*  79 */ SC(syscall_settimeofday), // settimeofday
	/*  80 */ SC(syscall_getgroups), // getgroups
	/*  81 */ SC(syscall_setgroups), // setgroups
	/*  82 */ SC(arch_select_syscall), // select
	/*  83 */ SC(symlink_syscall), // symlink
	/*  84 */ SC(oldlstat_syscall), // oldlstat
	/*  85 */ SC(readlink_syscall), // readlink
	/*  86 */ SC(uselib_syscall), // uselib
	/*  87 */ NI, // swapon
	/*  88 */ SC(syscall_reboot), // reboot
	/*  89 */ SC(old_readdir_syscall), // readdir
	/*  90 */ SC(sys_mmap), // mmap
	/*  91 */ SC(munmap_syscall), // munmap
	/*  92 */ SC(truncate_syscall), // truncate
	/*  93 */ SC(ftruncate_syscall), // ftruncate
	/*  94 */ SC(fchmod_syscall), // fchmod
	/*  95 */ SC(fchown_syscall), // fchown
	/*  96 */ SC(syscall_getpriority), // getpriority
	/*  97 */ SC(syscall_setpriority), // setpriority
	/*  98 */ NI, // profil
	/*  99 */ SC(statfs_syscall), // statfs
	/* 100 */ SC(fstatfs_syscall), // fstatfs
	/* 101 */ NI, // ioperm
	/* 102 */ NI, // socketcall
	/* 103 */ SC(syslog_command), // syslog
	/* 104 */ SC(syscall_setitimer), // setitimer
	/* 105 */ SC(syscall_getitimer), // getitimer
	/* 106 */ SC(stat_syscall), // stat
	/* 107 */ SC(lstat_syscall), // lstat
	/* 108 */ SC(fstat_syscall), // fstat
	/* 109 */ SC(old_uname_syscall), // olduname
	/* 110 */ NI, // iopl
	/* 111 */ SC(vhangup_syscall), // vhangup
	/* 112 */ NI, // idle
	/* 113 */ NI, // vm86
	/* 114 */ SC(syscall_wait4), // wait4
	/* 115 */ NI, // swapoff
	/* 116 */ SC(syscall_sysinfo), // sysinfo
	/* 117 */ SC(ipc_multiplex_syscall), // ipc
	/* 118 */ SC(fsync_syscall), // fsync
	/* 119 */ sys_sigreturn, // sigreturn
	/* 120 */ full_sys_clone, // clone
	/* 121 */ SC(syscall_setdomainname), // setdomainname
	/* 122 */ SC(uname_syscall), // uname
	/* 123 */ NI, // modify_ldt
	/* 124 */ SC(syscall_adjtimex), // adjtimex
	/* 125 */ SC(mprotect_syscall), // mprotect
	/* 126 */ SC(syscall_sigprocmask), // sigprocmask
	/* 127 */ NI, // create_module
	/* 128 */ SC(sys_init_module), // init_module
	/* 129 */ SC(syscall_delete_module), // delete_module
	/* 130 */ NI, // get_kernel_syms
	/* 131 */ NI, // quotactl
	/* 132 */ SC(syscall_getpgid), // getpgid
	/* 133 */ SC(fchdir_syscall), // fchdir
	/* 134 */ SC(bdflush_syscall), // bdflush
	/* 135 */ SC(sysfs_syscall), // sysfs
	/* 136 */ SC(syscall_personality), // personality
	/* 137 */ NI, // afs_syscall
	/* 138 */ SC(syscall_setfsuid), // setfsuid
	/* 139 */ SC(syscall_setfsgid), // setfsgid
	/* 140 */ SC(llseek_syscall), // _llseek
	/* 141 */ SC(getdents_syscall), // getdents
	/* 142 */ SC(arch_select_syscall), // _newselect
	/* 143 */ SC(flock_syscall), // flock
	/* 144 */ SC(msync_syscall), // msync
	/* 145 */ SC(readv_syscall), // readv
	/* 146 */ SC(writev_syscall), // writev
	/* 147 */ SC(syscall_getsid), // getsid
	/* 148 */ SC(fdatasync_syscall), // fdatasync
	/* 149 */ SC(syscall_sysctl), // _sysctl
	/* 150 */ SC(mlock_syscall), // mlock
	/* 151 */ SC(munlock_syscall), // munlock
	/* 152 */ SC(mlockall_syscall), // mlockall
	/* 153 */ SC(munlockall_syscall), // munlockall
	/* 154 */ SC(syscall_sched_setparam), // sched_setparam
	/* 155 */ SC(syscall_sched_getparam), // sched_getparam
	/* 156 */ SC(syscall_sched_setscheduler), // sched_setscheduler
	/* 157 */ SC(syscall_sched_getscheduler), // sched_getscheduler
	/* 158 */ SC(syscall_sched_yield), // sched_yield
	/* 159 */ SC(syscall_sched_get_priority_max), // sched_get_priority_max
	/* 160 */ SC(syscall_sched_get_priority_min), // sched_get_priority_min
	/* 161 */ SC(syscall_sched_rr_get_interval), // sched_rr_get_interval
	/* 162 */ SC(syscall_nanosleep), // nanosleep
	/* 163 */ SC(mremap_syscall), // mremap
	/* 164 */ SC(syscall_setresuid), // setresuid
	/* 165 */ SC(syscall_getresuid), // getresuid
	/* 166 */ NI, // query_module
	/* 167 */ SC(syscall_poll), // poll
	/* 168 */ SC(nfsservctl_syscall), // nfsservctl
	/* 169 */ SC(syscall_setresgid), // setresgid
	/* 170 */ SC(syscall_getresgid), // getresgid
	/* 171 */ SC(syscall_prctl), // prctl
	/* 172 */ sys_rt_sigreturn, // rt_sigreturn
	/* 173 */ SC(syscall_rt_sigaction), // rt_sigaction
	/* 174 */ SC(syscall_rt_sigprocmask), // rt_sigprocmask
	/* 175 */ SC(syscall_rt_sigpending), // rt_sigpending
	/* 176 */ SC(syscall_rt_sigtimedwait), // rt_sigtimedwait
	/* 177 */ SC(syscall_rt_sigqueueinfo), // rt_sigqueueinfo
	/* 178 */ SC(syscall_rt_sigsuspend), // rt_sigsuspend
	/* 179 */ SC(pread64_syscall), // pread64
	/* 180 */ SC(pwrite64_syscall), // pwrite64
	/* 181 */ SC(chown_syscall), // chown
	/* 182 */ SC(getcwd_syscall), // getcwd
	/* 183 */ SC(syscall_capget), // capget
	/* 184 */ SC(syscall_capset), // capset
	/* 185 */ sigaltstack_syscall, // sigaltstack
	/* 186 */ SC(sendfile_syscall), // sendfile
	/* 187 */ NI, // getpmsg
	/* 188 */ NI, // putpmsg
	/* 189 */ full_sys_vfork, // vfork
	/* 190 */ SC(syscall_getrlimit), // ugetrlimit
	/* 191 */ SC(readahead_syscall), // readahead
	/* 192 */ SC(mmap2_syscall), // mmap2
	/* 193 */ SC(truncate64_syscall), // truncate64
	/* 194 */ SC(ftruncate64_syscall), // ftruncate64
	/* 195 */ SC(stat64_syscall), // stat64
	/* 196 */ SC(lstat64_syscall), // lstat64
	/* 197 */ SC(fstat64_syscall), // fstat64
	/* 198 */ NI, // pciconfig_read
	/* 199 */ NI, // pciconfig_write
	/* 200 */ NI, // pciconfig_iobase
	/* 201 */ NI, // multiplexer
	/* 202 */ SC(getdents64_syscall), // getdents64
	/* 203 */ SC(pivot_root_syscall), // pivot_root
	/* 204 */ SC(fcntl64_syscall), // fcntl64
	/* 205 */ SC(madvise_syscall), // madvise
	/* 206 */ SC(mincore_syscall), // mincore
	/* 207 */ SC(syscall_gettid), // gettid
	/* 208 */ SC(syscall_tkill), // tkill
	/* 209 */ SC(setxattr_syscall), // setxattr
	/* 210 */ SC(lsetxattr_syscall), // lsetxattr
	/* 211 */ SC(fsetxattr_syscall), // fsetxattr
	/* 212 */ SC(getxattr_syscall), // getxattr
	/* 213 */ SC(lgetxattr_syscall), // lgetxattr
	/* 214 */ SC(fgetxattr_syscall), // fgetxattr
	/* 215 */ SC(listxattr_syscall), // listxattr
	/* 216 */ SC(llistxattr_syscall), // llistxattr
	/* 217 */ SC(flistxattr_syscall), // flistxattr
	/* 218 */ SC(removexattr_syscall), // removexattr
	/* 219 */ SC(lremovexattr_syscall), // lremovexattr
	/* 220 */ SC(fremovexattr_syscall), // fremovexattr
	/* 221 */ SC(syscall_futex), // futex
	/* 222 */ SC(syscall_sched_setaffinity), // sched_setaffinity
	/* 223 */ SC(syscall_sched_getaffinity), // sched_getaffinity
	/* 224 */ NI, // none
	/* 225 */ NI, // none
	/* 226 */ SC(sendfile64_syscall), // sendfile64
	/* 227 */ SC(io_setup_syscall), // io_setup
	/* 228 */ SC(io_destroy_syscall), // io_destroy
	/* 229 */ SC(io_getevents_syscall), // io_getevents
	/* 230 */ SC(io_submit_syscall), // io_submit
	/* 231 */ SC(io_cancel_syscall), // io_cancel
	/* 232 */ SC(syscall_set_tid_address), // set_tid_address
	/* 233 */ SC(fadvise64_syscall), // fadvise64
	/* 234 */ full_syscall_exit_group, // exit_group
	/* 235 */ SC(lookup_dcookie_syscall), // lookup_dcookie
	/* 236 */ SC(syscall_epoll_create), // epoll_create
	/* 237 */ SC(syscall_epoll_ctl), // epoll_ctl
	/* 238 */ SC(syscall_epoll_wait), // epoll_wait
	/* 239 */ SC(remap_file_pages_syscall), // remap_file_pages
	/* 240 */ SC(syscall_timer_create), // timer_create
	/* 241 */ SC(syscall_timer_settime), // timer_settime
	/* 242 */ SC(syscall_timer_gettime), // timer_gettime
	/* 243 */ SC(syscall_timer_getoverrun), // timer_getoverrun
	/* 244 */ SC(syscall_timer_delete), // timer_delete
	/* 245 */ SC(syscall_clock_settime), // clock_settime
	/* 246 */ SC(syscall_clock_gettime), // clock_gettime
	/* 247 */ SC(syscall_clock_getres), // clock_getres
	/* 248 */ SC(syscall_clock_nanosleep), // clock_nanosleep
	/* 249 */ full_swapcontext_syscall, // swapcontext
	/* 250 */ SC(syscall_tgkill), // tgkill
	/* 251 */ SC(utimes_syscall), // utimes
	/* 252 */ SC(statfs64_syscall), // statfs64
	/* 253 */ SC(fstatfs64_syscall), // fstatfs64
	/* 254 */ SC(fadvise_syscall), // fadvise64_64
	/* 255 */ NI, // rtas
	/* 256 */ sys_debug_setcontext, // debug_setcontext
	/* 257 */ NI, // none
	/* 258 */ NI, // migrate_pages
	/* 259 */ NI, // mbind
	/* 260 */ NI, // get_mempolicy
	/* 261 */ NI, // set_mempolicy
	/* 262 */ NI, // mq_open
	/* 263 */ NI, // mq_unlink
	/* 264 */ NI, // mq_timedsend
	/* 265 */ NI, // mq_timedreceive
	/* 266 */ NI, // mq_notify
	/* 267 */ NI, // mq_getsetattr
	/* 268 */ NI, // kexec_load
	/* 269 */ NI, // add_key
	/* 270 */ NI, // request_key
	/* 271 */ NI, // keyctl
	/* 272 */ SC(syscall_waitid), // waitid
	/* 273 */ SC(syscall_ioprio_set), // ioprio_set
	/* 274 */ SC(syscall_ioprio_get), // ioprio_get
	/* 275 */ SC(inotify_init_syscall), // inotify_init
	/* 276 */ SC(inotify_add_watch_syscall), // inotify_add_watch
	/* 277 */ SC(inotify_rm_watch_syscall), // inotify_rm_watch
	/* 278 */ NI, // spu_run
	/* 279 */ NI, // spu_create
	/* 280 */ SC(syscall_pselect6), // pselect6
	/* 281 */ SC(syscall_ppoll), // ppoll
	/* 282 */ SC(syscall_unshare), // unshare
	/* 283 */ SC(splice_syscall), // splice
	/* 284 */ SC(tee_syscall), // tee
	/* 285 */ SC(vmsplice_syscall), // vmsplice
	/* 286 */ SC(openat_syscall), // openat
	/* 287 */ SC(mkdirat_syscall), // mkdirat
	/* 288 */ SC(mknodat_syscall), // mknodat
	/* 289 */ SC(fchownat_syscall), // fchownat
	/* 290 */ SC(futimesat_syscall), // futimesat
	/* 291 */ SC(fstatat64_syscall), // fstatat64
	/* 292 */ SC(unlinkat_syscall), // unlinkat
	/* 293 */ SC(renameat_syscall), // renameat
	/* 294 */ SC(linkat_syscall), // linkat
	/* 295 */ SC(symlinkat_syscall), // symlinkat
	/* 296 */ SC(readlinkat_syscall), // readlinkat
	/* 297 */ SC(fchmodat_syscall), // fchmodat
	/* 298 */ SC(faccessat_syscall), // faccessat
	/* 299 */ SC(syscall_get_robust_list), // get_robust_list
	/* 300 */ SC(syscall_set_robust_list), // set_robust_list
	/* 301 */ NI, // move_pages
	/* 302 */ SC(syscall_getcpu), // getcpu
	/* 303 */ SC(syscall_epoll_pwait), // epoll_pwait
	/* 304 */ SC(utimensat_syscall), // utimensat
	/* 305 */ SC(syscall_signalfd), // signalfd
	/* 306 */ SC(syscall_timerfd_create), // timerfd_create
	/* 307 */ SC(syscall_eventfd), // eventfd
	/* 308 */ SC(sync_file_range2_syscall), // sync_file_range2
	/* 309 */ SC(fallocate_syscall), // fallocate
	/* 310 */ NI, // subpage_prot
	/* 311 */ SC(syscall_timerfd_settime), // timerfd_settime
	/* 312 */ SC(syscall_timerfd_gettime), // timerfd_gettime
	/* 313 */ SC(syscall_signalfd4), // signalfd4
	/* 314 */ SC(syscall_eventfd2), // eventfd2
	/* 315 */ SC(syscall_epoll_create1), // epoll_create1
	/* 316 */ SC(dup3_syscall), // dup3
	/* 317 */ SC(pipe2_syscall), // pipe2
	/* 318 */ SC(inotify_init1_syscall), // inotify_init1
	/* 319 */ NI, // perf_event_open
	/* 320 */ SC(preadv_syscall), // preadv
	/* 321 */ SC(pwritev_syscall), // pwritev
	/* 322 */ SC(syscall_rt_tgsigqueueinfo), // rt_tgsigqueueinfo
	/* 323 */ NI, // receive several messages
	/* 324 */ SC(sys_join_namespace), // join a namespace by descriptor
	/* 325 */ NI, // reserved
	/* 326 */ NI, // reserved
};

// Every slot is written out: a missing one would leave a null handler.
static_assert(sizeof(syscall_table) / sizeof(syscall_table[0]) == NR_syscalls);
