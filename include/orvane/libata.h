// include/orvane/libata.h: the ATA library's records (hosts, ports, links,
// devices, queued commands, taskfiles), the port operations table with its
// inheritance, the error-handling vocabulary and the calls host drivers and
// the library's own files make of each other.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/completion.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/scatterlist.h>
#include <orvane/device.h>
#include <orvane/irqreturn.h>
#include <orvane/ata.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {

struct scsi_cmd;
struct scsi_device;
struct scsi_host;
struct scsi_host_methods;
struct scsi_transport;
struct pci_dev;
struct bdev;
struct ata_host;
struct ata_port;
struct ata_link;
struct ata_dev;
struct ata_qc;

// Tags.
#define ATA_QUEUE_SLOTS 32
// Slot 31, the last one. It is still an ordinary index into ata_port.qc_slots, so ata_tag_valid
// accepts it as well.
#define ATA_INTERNAL_TAG (ATA_QUEUE_SLOTS - 1)
// Far above 31, so ata_tag_valid refuses it and ata_qc_from_tag answers null instead of indexing
// past the slot array.
#define ATA_POISONED_TAG 0xfafbfcfdu
// The comparison is unsigned, so a tag made from -1 fails it too.
static inline bool ata_tag_valid(unsigned int tag) { return tag < ATA_QUEUE_SLOTS; }
static inline bool ata_tag_internal(unsigned int tag) { return tag == ATA_INTERNAL_TAG; }

// Port flags (ata_port.flags, ata_port_info.flags).
#define ATA_PCAP_SLAVE_POSS 0x1u
#define ATA_PCAP_SATA 0x2u
#define ATA_PCAP_SRST 0x10u
#define ATA_PCAP_SATA_RESET 0x20u
#define ATA_PCAP_NO_ATAPI 0x40u
#define ATA_PCAP_PIO_DMA 0x80u
#define ATA_PCAP_PIO_LBA48 0x100u
#define ATA_PCAP_PIO_POLLING 0x200u
#define ATA_PCAP_NCQ 0x400u
#define ATA_PCAP_NO_POWEROFF_SPINDOWN 0x800u
#define ATA_PCAP_FPDMA_AA 0x4000u
#define ATA_PCAP_IGN_SIMPLEX 0x8000u
#define ATA_PCAP_NO_IORDY 0x10000u
#define ATA_PCAP_AN 0x40000u
#define ATA_PCAP_PMP 0x80000u
#define ATA_PCAP_IPM 0x100000u
#define ATA_PCAP_EM 0x200000u
#define ATA_PCAP_SW_ACTIVITY 0x400000u
#define ATA_PCAP_DISABLED 0x800000u

// Dynamic port flags (ata_port.pstate), changed under the port lock.
#define ATA_PSTATE_EH_PENDING 0x1u
#define ATA_PSTATE_EH_IN_PROGRESS 0x2u
#define ATA_PSTATE_FROZEN 0x4u
#define ATA_PSTATE_RECOVERED 0x8u
#define ATA_PSTATE_LOADING 0x10u
#define ATA_PSTATE_SCSI_HOTPLUG 0x40u
#define ATA_PSTATE_INITIALIZING 0x80u
#define ATA_PSTATE_RESETTING 0x100u
#define ATA_PSTATE_UNLOADING 0x200u
#define ATA_PSTATE_UNLOADED 0x400u
#define ATA_PSTATE_SUSPENDED 0x20000u
#define ATA_PSTATE_PIO32 0x100000u
#define ATA_PSTATE_PIO32CHANGE 0x200000u

// Host flags.
#define ATA_HOSTF_SIMPLEX 0x1u
#define ATA_HOSTF_STARTED 0x2u
#define ATA_HOSTF_PARALLEL_SCAN 0x4u
#define ATA_HOSTF_IGNORE_ATA 0x8u

// Link flags.
#define ATA_LINKF_NO_HRST 0x2u
#define ATA_LINKF_NO_SRST 0x4u
#define ATA_LINKF_ASSUME_ATA 0x8u
#define ATA_LINKF_ASSUME_SEMB 0x10u
// The union of the two flags above (0x8 | 0x10): a test against it is true when either class is to
// be assumed.
#define ATA_LINKF_ASSUME_CLASS 0x18u
#define ATA_LINKF_NO_RETRY 0x20u
#define ATA_LINKF_DISABLED 0x40u

// Device flags. The low twelve bits are configuration results; bits 0-23
// are cleared by ata_dev_reset_record, 24-31 survive it.
#define ATA_DEVF_LBA 0x1u
#define ATA_DEVF_LBA48 0x2u
#define ATA_DEVF_CDB_INTR 0x4u
#define ATA_DEVF_NCQ 0x8u
#define ATA_DEVF_FLUSH_EXT 0x10u
#define ATA_DEVF_AN 0x80u
#define ATA_DEVF_HIPM 0x100u
#define ATA_DEVF_DIPM 0x200u
#define ATA_DEVF_DMADIR 0x400u
// Covers bits 0 to 11. ATA_DEVF_PIO (bit 12) and the flags after it lie outside, so clearing the
// configuration results through this mask leaves them as they are.
#define ATA_DEVF_CFG_MASK 0xFFFu
#define ATA_DEVF_PIO 0x1000u
#define ATA_DEVF_NCQ_OFF 0x2000u
#define ATA_DEVF_SLEEPING 0x8000u
#define ATA_DEVF_DUBIOUS_XFER 0x10000u
#define ATA_DEVF_NO_UNLOAD 0x20000u
// Bits 0 to 23. ATA_DEVF_DETACH and ATA_DEVF_DETACHED sit at bits 24 and 25 and so outlive a reset
// of the record; where a new flag is placed decides whether it does too.
#define ATA_DEVF_INIT_MASK 0x00FFFFFFu
#define ATA_DEVF_DETACH 0x1000000u
#define ATA_DEVF_DETACHED 0x2000000u

// Device quirks (ata_dev.horkage).
#define ATA_DEVQUIRK_DIAGNOSTIC 0x1u
#define ATA_DEVQUIRK_NODMA 0x2u
#define ATA_DEVQUIRK_NONCQ 0x4u
#define ATA_DEVQUIRK_MAX_SEC_128 0x8u
#define ATA_DEVQUIRK_BROKEN_HPA 0x10u
#define ATA_DEVQUIRK_DISABLE 0x20u
#define ATA_DEVQUIRK_HPA_SIZE 0x40u
#define ATA_DEVQUIRK_IPM 0x80u
#define ATA_DEVQUIRK_IVB 0x100u
#define ATA_DEVQUIRK_STUCK_ERR 0x200u
#define ATA_DEVQUIRK_BRIDGE_OK 0x400u
#define ATA_DEVQUIRK_ATAPI_MOD16_DMA 0x800u
#define ATA_DEVQUIRK_FIRMWARE_WARN 0x1000u
#define ATA_DEVQUIRK_1_5_GBPS 0x2000u
#define ATA_DEVQUIRK_NOSETXFER 0x4000u
#define ATA_DEVQUIRK_BROKEN_FPDMA_AA 0x8000u

// Queued-command flags.
#define ATA_QCF_ACTIVE 0x1u
#define ATA_QCF_DMAMAP 0x2u
#define ATA_QCF_IO 0x8u
#define ATA_QCF_RESULT_TF 0x10u
#define ATA_QCF_CLEAR_EXCL 0x20u
#define ATA_QCF_QUIET 0x40u
#define ATA_QCF_RETRY 0x80u
// Together with ATA_QCF_ACTIVE this hides the command from ata_qc_from_tag, so a normal completion
// path looking it up by tag no longer finds it.
#define ATA_QCF_FAILED 0x10000u
#define ATA_QCF_SENSE_VALID 0x20000u
#define ATA_QCF_EH_SCHEDULED 0x40000u

// Error mask bits (ata_qc.err_mask, ata_eh_request.err_mask).
#define ATA_EMASK_DEV 0x001u
#define ATA_EMASK_HSM 0x002u
#define ATA_EMASK_TIMEOUT 0x004u
#define ATA_EMASK_MEDIA 0x008u
#define ATA_EMASK_ATA_BUS 0x010u
#define ATA_EMASK_HOST_BUS 0x020u
#define ATA_EMASK_SYSTEM 0x040u
#define ATA_EMASK_INVALID 0x080u
#define ATA_EMASK_OTHER 0x100u
#define ATA_EMASK_NODEV_HINT 0x200u
#define ATA_EMASK_NCQ 0x400u

// Error-handling actions.
#define ATA_EHACT_REVALIDATE 0x01u
#define ATA_EHACT_SOFTRESET 0x02u
#define ATA_EHACT_HARDRESET 0x04u
// Tested with &, it matches a request for either kind of reset; compare for equality only when
// both are meant.
#define ATA_EHACT_RESET (ATA_EHACT_SOFTRESET | ATA_EHACT_HARDRESET)
#define ATA_EHACT_ENABLE_LINK 0x08u
#define ATA_EHACT_LPM 0x10u
#define ATA_EHACT_PARK 0x20u
// The actions that can be asked of one device alone, through ata_eh_request.dev_action; the others
// concern the whole link.
#define ATA_EHACT_PERDEV_MASK (ATA_EHACT_REVALIDATE | ATA_EHACT_PARK)
// Bits 0 to 4, revalidation up to link power management. ATA_EHACT_PARK (0x20) is outside, so
// asking for all actions does not ask for the heads to be parked.
#define ATA_EHACT_ALL_MASK 0x1Fu

// Error-handling request flags.
#define ATA_EHIF_HOTPLUGGED 0x01u
#define ATA_EHIF_NO_AUTOPSY 0x04u
#define ATA_EHIF_QUIET 0x08u
#define ATA_EHIF_NO_RECOVERY 0x10u
#define ATA_EHIF_DID_SOFTRESET 0x10000u
#define ATA_EHIF_DID_HARDRESET 0x20000u
#define ATA_EHIF_DID_RESET (ATA_EHIF_DID_SOFTRESET | ATA_EHIF_DID_HARDRESET)
#define ATA_EHIF_PRINTINFO 0x40000u
#define ATA_EHIF_SETMODE 0x80000u
#define ATA_EHIF_SLAVE_COPY_MASK (ATA_EHIF_NO_AUTOPSY | ATA_EHIF_QUIET)

// Error history event flags.
#define ATA_EFLAG_IS_IO 0x01u
#define ATA_EFLAG_DUBIOUS_XFER 0x02u

// Device classes; a class is enabled when it is 1, 3, 5 or 7.
enum {
	// Each supported class is odd and its unsupported twin is the next number, so adding one to an
	// enabled class disables it: ATA 1 becomes ATA_UNSUP 2. UNKNOWN and NONE belong to no pair and
	// count as absent.
	ATA_CLASS_UNKNOWN = 0,
	ATA_CLASS_ATA = 1,
	ATA_CLASS_ATA_UNSUP = 2,
	ATA_CLASS_ATAPI = 3,
	ATA_CLASS_ATAPI_UNSUP = 4,
	ATA_CLASS_PMP = 5,
	ATA_CLASS_PMP_UNSUP = 6,
	ATA_CLASS_SEMB = 7,
	ATA_CLASS_SEMB_UNSUP = 8,
	ATA_CLASS_NONE = 9,
};

// Cable types.
enum {
	ATA_CABLE_NONE = 0,
	ATA_CABLE_PATA40 = 1,
	ATA_CABLE_PATA80 = 2,
	ATA_CABLE_PATA40_SHORT = 3,
	ATA_CABLE_PATA_UNK = 4,
	ATA_CABLE_PATA_IGN = 5,
	ATA_CABLE_SATA = 6,
};

// Taskfile protocols.
enum {
	// These numbers pick the entry in the table of ata_prot_flags, so a value added or moved here
	// must be matched there.
	ATA_PROTO_UNKNOWN = 0,
	ATA_PROTO_NODATA = 1,
	ATA_PROTO_PIO = 2,
	ATA_PROTO_DMA = 3,
	ATA_PROTO_NCQ = 4,
	ATAPI_PROTO_NODATA = 5,
	ATAPI_PROTO_PIO = 6,
	ATAPI_PROTO_DMA = 7,
};
// Protocol properties.
#define ATA_PROTF_PIO 0x1u
#define ATA_PROTF_DMA 0x2u
#define ATA_PROTF_NCQ 0x4u
#define ATA_PROTF_ATAPI 0x8u
#define ATA_PROTF_DATA (ATA_PROTF_PIO | ATA_PROTF_DMA)

// Turns a protocol number into its ATA_PROTF_* properties. The ata_is_* tests below all go through
// it, so they cannot disagree about a protocol.
static inline unsigned int ata_prot_flags(unsigned int prot)
{
	// Indexed by protocol minus one. ATA_PROTO_NCQ (4) reads props[3], which is DMA | NCQ, so a
	// queued command counts as a DMA command too.
	static constexpr u8 props[7] = {0, ATA_PROTF_PIO, ATA_PROTF_DMA, ATA_PROTF_DMA | ATA_PROTF_NCQ,
					ATA_PROTF_ATAPI, ATA_PROTF_ATAPI | ATA_PROTF_PIO,
					ATA_PROTF_ATAPI | ATA_PROTF_DMA};
	// The range check comes before the subtraction: 0 would otherwise wrap to a huge index.
	// ATA_PROTO_UNKNOWN and numbers above 7 have no properties.
	return prot >= 1 && prot <= 7 ? props[prot - 1] : 0;
}
static inline bool ata_is_atapi(unsigned int prot) { return ata_prot_flags(prot) & ATA_PROTF_ATAPI; }
// Defined as the absence of the data bits, so it is also true for ATA_PROTO_UNKNOWN and for
// numbers outside the list.
static inline bool ata_is_nodata(unsigned int prot) { return !(ata_prot_flags(prot) & ATA_PROTF_DATA); }
static inline bool ata_is_pio(unsigned int prot) { return ata_prot_flags(prot) & ATA_PROTF_PIO; }
// True for plain DMA, NCQ and ATAPI DMA alike. Code that treats NCQ differently has to ask
// ata_is_ncq as well.
static inline bool ata_is_dma(unsigned int prot) { return ata_prot_flags(prot) & ATA_PROTF_DMA; }
static inline bool ata_is_ncq(unsigned int prot) { return ata_prot_flags(prot) & ATA_PROTF_NCQ; }
static inline bool ata_is_data(unsigned int prot) { return ata_prot_flags(prot) & ATA_PROTF_DATA; }

// Message classes (ata_port.msg_classes).
#define ATA_MSGCLASS_DRV 0x1u
#define ATA_MSGCLASS_INFO 0x2u
#define ATA_MSGCLASS_PROBE 0x4u
#define ATA_MSGCLASS_WARN 0x8u
#define ATA_MSGCLASS_CTL 0x20u
#define ATA_MSGCLASS_ERR 0x80u
#define ATA_MSGCLASS_DEFAULT (ATA_MSGCLASS_DRV | ATA_MSGCLASS_WARN | ATA_MSGCLASS_ERR)

// Taskfile flags.
#define ATA_TFF_LBA48 0x1u
#define ATA_TFF_ISADDR 0x2u
#define ATA_TFF_DEVICE 0x4u
#define ATA_TFF_WRITE 0x8u
#define ATA_TFF_LBA 0x10u
#define ATA_TFF_FUA 0x20u
#define ATA_TFF_POLLING 0x40u

// Data directions of a queued command (as the SCSI layer numbers them).
enum {
	// Zero means bidirectional, not "no data": a command that moves nothing needs ATA_DMA_NONE
	// stored explicitly, as clearing the record does not give it.
	ATA_DMA_BIDIRECTIONAL = 0,
	ATA_DMA_TO_DEVICE = 1,
	ATA_DMA_FROM_DEVICE = 2,
	ATA_DMA_NONE = 3,
};

// Link and device walks.
enum { ATA_LINKWALK_EDGE = 0, ATA_LINKWALK_HOST_FIRST = 1, ATA_LINKWALK_PMP_FIRST = 2 };
// ata_for_each_dev pastes its mode argument onto the ATA_DEVWALK_ prefix, so these names are part
// of how the macro is used: ENABLED selects ATA_DEVWALK_ENABLED.
enum {
	ATA_DEVWALK_ENABLED = 0,
	ATA_DEVWALK_ENABLED_REVERSE = 1,
	ATA_DEVWALK_ALL = 2,
	ATA_DEVWALK_ALL_REVERSE = 3,
};

// Defer codes of qc_may_defer.
#define ATA_QDEFER_LINK 1

// Link power policies (ata_port.pm_policy).
enum { ATA_LPM_NOT_AVAILABLE = 0, ATA_LPM_MIN_POWER = 1, ATA_LPM_MAX_PERFORMANCE = 2, ATA_LPM_MEDIUM_POWER = 3 };

// Internal IDENTIFY reads (ata_dev_read_id flags).
#define ATA_IDREAD_AFTER_RESET 0x1u

// Transfer-mode lowering selectors (ata_xfermask_lower).
#define ATA_XFERDOWN_PIO 0u
#define ATA_XFERDOWN_DMA 1u
#define ATA_XFERDOWN_40C 2u
#define ATA_XFERDOWN_FORCE_PIO 3u
#define ATA_XFERDOWN_FORCE_PIO0 4u
// A modifier in the top bit, or-ed onto one of the selectors 0 to 4. Those are plain numbers, not
// bits, so they cannot be combined with each other.
#define ATA_XFERDOWN_QUIET 0x80000000u

// Timing merge fields.
#define ATA_TIMEF_SETUP 0x1u
#define ATA_TIMEF_ACT8B 0x2u
#define ATA_TIMEF_REC8B 0x4u
#define ATA_TIMEF_CYC8B 0x8u
// The three 8-bit fields together: active 0x2, recover 0x4 and cycle 0x8. Setup is not among them.
#define ATA_TIMEF_8BIT 0xEu
#define ATA_TIMEF_ACTIVE 0x10u
#define ATA_TIMEF_RECOVER 0x20u
#define ATA_TIMEF_DMACK_HOLD 0x40u
#define ATA_TIMEF_CYCLE 0x80u
#define ATA_TIMEF_UDMA 0x100u
#define ATA_TIMEF_ALL 0x1FFu

// Device kinds allowed DMA ("zevuzo.dma").
#define ATA_DMAUSE_ATA 0x1u
#define ATA_DMAUSE_ATAPI 0x2u
#define ATA_DMAUSE_CFA 0x4u

// ATAPI command kinds (atapi_cmd_type).
enum {
	ATAPI_KIND_READ = 0,
	ATAPI_KIND_WRITE = 1,
	ATAPI_KIND_READ_CD = 2,
	ATAPI_KIND_PASSTHRU = 3,
	ATAPI_KIND_OTHER = 4,
};

// SFF host-state-machine states (ata_port.hsm_state); scoped, as the tape
// driver has an ST_IDLE of its own.
enum class ata_hsm : unsigned int { ST_IDLE = 0, ST_FIRST = 1, ST_DATA = 2, ST_LAST = 3, ST_ERR = 4 };

// BMDMA: the PRD table and the 8-byte register block.
#define ATA_PRD_SZ 8
#define ATA_MAX_PRD 256
// 256 entries of 8 bytes, 2048 bytes for one port's table.
#define ATA_PRD_TBL_SZ (ATA_MAX_PRD * ATA_PRD_SZ)
// Bit 31 of flags_len. The controller walks the table until it meets this bit, so the last entry
// must carry it or the transfer runs on into whatever follows.
#define ATA_PRD_EOT 0x80000000u
// A mask: one PRD entry must not cross a 64 KB address boundary, so a segment starting at 0x1F000
// may run to 0x1FFFF at most.
#define ATA_DMA_BOUNDARY 0xFFFFu
#define ATA_BMDMA_CMD 0
#define ATA_BMDMA_STATUS 2
#define ATA_BMDMA_TABLE 4
#define ATA_BMDMA_CMD_START 0x01
#define ATA_BMDMA_CMD_WRITE_MEM 0x08 // device-to-host read
#define ATA_BMDMA_ST_ACTIVE 0x01
#define ATA_BMDMA_ST_ERR 0x02
#define ATA_BMDMA_ST_INTR 0x04
#define ATA_BMDMA_ST_DEV0_DMA 0x20
#define ATA_BMDMA_ST_DEV1_DMA 0x40
#define ATA_BMDMA_ST_SIMPLEX 0x80

// The controller reads these entries from memory itself and expects little-endian words whatever
// the processor's byte order. A final entry of a full 64 KB has a count of 0 and therefore
// flags_len 0x80000000.
struct ata_prd_entry {
	le32 addr;
	le32 flags_len; // count in the low 16 bits (0 = 64 KB), ATA_PRD_EOT on the last
};
static_assert(sizeof(struct ata_prd_entry) == ATA_PRD_SZ);

// Debounce timing sets {interval, duration, timeout} in ms.
extern const unsigned long sata_deb_timing_normal[3];
extern const unsigned long sata_deb_timing_hotplug[3];
extern const unsigned long sata_deb_timing_long[3];

// The register set of an SFF port.
struct ata_regs {
	void __iomem *cmd_base;
	void __iomem *data_reg;
	// Error and feature are the two faces of one ATA register, the first when read and the second
	// when written. Status and command pair up in the same way, as do altstatus and ctl.
	void __iomem *error_reg;
	void __iomem *feature_reg;
	void __iomem *sector_count_reg;
	void __iomem *lba_low_reg;
	void __iomem *lba_mid_reg;
	void __iomem *lba_high_reg;
	void __iomem *device_reg;
	void __iomem *status_reg;
	void __iomem *command_reg;
	// Gives the same bits as status_reg, but reading it does not acknowledge the device's pending
	// interrupt; reading status_reg does.
	void __iomem *altstatus_reg;
	void __iomem *ctl_reg;
	void __iomem *bmdma_base;
	void __iomem *scr_base;
};

// One image of the ATA registers, used in both directions: filled in to send a command, and read
// back to learn how it ended. The flags tell which of its parts are meant to be used.
struct ata_taskfile {
	u32 flags;
	u8 protocol;
	u8 ctl;
	u8 feature_hi; // the hob bytes: earlier contents of the 48-bit registers
	u8 count_hi;
	// A 48-bit address is spread low bytes first: block 0x010203040506 puts 06, 05, 04 into
	// lba_low, lba_mid, lba_high and 03, 02, 01 into the matching _hi fields.
	u8 lba_low_hi;
	u8 lba_mid_hi;
	u8 lba_high_hi;
	u8 feature;
	// In read and write commands a count of 0 stands for the maximum, not for nothing: 256 sectors
	// with 28-bit addresses, 65536 when count_hi is 0 as well in a 48-bit command.
	u8 count;
	u8 lba_low;
	u8 lba_mid;
	u8 lba_high;
	// Selects device 0 or 1 and, for 28-bit commands, also carries address bits 24 to 27 in its
	// low four bits.
	u8 device;
	u8 command; // status in a result taskfile (and feature the error)
};

// Error-handling records.
#define ATA_EH_DESC_LEN 80
#define ATA_EH_CMD_TIMEOUT_ROWS 5
#define ATA_ERR_HISTORY_LEN 32

// Collects what is known about a failure until error handling takes it over. Several reports can
// land in one record before that, so masks are or-ed in rather than overwritten.
struct ata_eh_request {
	struct ata_dev *dev; // offending device
	u32 serror;
	unsigned int err_mask;
	unsigned int action;
	// Indexed by device number; for actions in ATA_EHACT_PERDEV_MASK that concern just one device
	// of the link.
	unsigned int dev_action[2];
	unsigned int flags;
	unsigned int probe_mask; // bit per device number
	char desc[ATA_EH_DESC_LEN];
	// Bytes of desc in use. Text is appended at this position, so it has to be reset together with
	// the text, which is the job of ata_ehi_clear_desc.
	int desc_len;
};

// The working state of error handling for one link. The arrays of two are indexed by device
// number, and the masks hold one bit per device in the same numbering.
struct ata_eh_state {
	struct ata_eh_request i; // taken over at the start of each run
	int tries[2];
	// For each device, how far each of the five groups of commands has moved along its list of
	// timeouts, so that a repeated timeout can be answered with a longer wait.
	int cmd_timeout_idx[2][ATA_EH_CMD_TIMEOUT_ROWS];
	unsigned int classes[2];
	unsigned int did_probe_mask;
	unsigned int unloaded_mask;
	unsigned int saved_ncq_enabled;
	u8 saved_xfer_mode[2];
	unsigned long last_reset; // ticks
};

struct ata_err_entry {
	u32 eflags;
	u32 err_mask;
	u64 timestamp; // ticks
};

// A ring of the last 32 errors of a device; once it is full, a new entry takes the place of the
// oldest. The timestamps let a reader ignore entries that are too old to matter.
struct ata_err_history {
	int cursor;
	struct ata_err_entry ring[ATA_ERR_HISTORY_LEN];
};

// Field order matters here. What stands above n_sectors keeps its value when ata_dev_reset_record
// clears the block below, apart from the low 24 bits of flags, so a new field must be placed by
// whether it should survive.
struct ata_dev {
	struct ata_link *link;
	unsigned int devno;
	// ATA_DEVQUIRK_* bits, kept apart from flags and above the cleared block, so that known
	// peculiarities still apply when the device is identified again.
	unsigned int horkage;
	unsigned int flags;
	struct scsi_device *sdev;
	// From here up to err_ring: cleared by ata_dev_reset_record.
	u64 n_sectors;
	u64 native_sectors;
	unsigned int class_;
	unsigned long park_until; // ticks
	u8 pio_mode;
	u8 dma_mode;
	u8 xfer_mode;
	unsigned int xfer_shift;
	unsigned int multi_count;
	unsigned int max_sectors;
	unsigned int cdb_len;
	unsigned int pio_mask;
	unsigned int mwdma_mask;
	unsigned int udma_mask;
	// The cylinder, head and sector geometry, needed to address a drive that does not take block
	// addresses (ATA_DEVF_LBA clear).
	u16 cylinders;
	u16 heads;
	u16 sectors;
	u16 id[ATA_ID_WORDS];
	int slowdown_count;
	struct ata_err_history err_ring;
};

// One cable's worth of devices: the port's own link, its second link or one behind a port
// multiplier. Devices are embedded in it, and it points back to its port, so it must stay in place
// while in use.
struct ata_link {
	struct ata_port *ap;
	int pmp;
	// The tag of the one non-queued command in flight, or ATA_POISONED_TAG when there is none; 0
	// cannot mean "none", as it is a valid tag.
	unsigned int active_tag;
	// One bit for each NCQ command in flight on this link: tag 5 is 0x20. Queued commands are
	// tracked here rather than in active_tag, since several can run at once.
	u32 sactive;
	unsigned int flags;
	u32 scontrol_saved;
	unsigned int hw_speed_limit;
	unsigned int speed_limit;
	unsigned int link_speed;
	// New failures are gathered here while a recovery run works on its own copy in eh_state.i, so
	// an error that arrives during the run is not lost and can start another.
	struct ata_eh_request eh_request;
	struct ata_eh_state eh_state;
	// Everything above is cleared when the link is set up.
	struct ata_dev device[2];
};

typedef void (*ata_qc_done_fn)(struct ata_qc *qc);

// A command and all its bookkeeping. These records live in ata_port.qc_slots and are reused, so a
// pointer to one means something only until the command is released.
struct ata_qc {
	struct ata_port *ap;
	struct ata_dev *dev;
	struct scsi_cmd *scsicmd;
	// Ends the SCSI command, whereas done_fn below ends the ATA command. They are separate because
	// internal commands have no SCSI command behind them.
	void (*scsi_done_cb)(struct scsi_cmd *cmd);
	struct ata_taskfile tf;
	u8 cdb[ATAPI_CDB_LEN];
	unsigned int flags;
	// The index of this record in qc_slots and the bit number that stands for it in the port's and
	// link's masks.
	unsigned int tag;
	unsigned int sg_count;
	// DMA mapping may merge neighbouring entries, leaving sg_count smaller. The original number is
	// kept because unmapping must be given the count that was mapped.
	unsigned int sg_count_orig;
	int dma_dir;
	unsigned int sect_size;
	unsigned int total_bytes;
	unsigned int pad_bytes;
	unsigned int done_bytes;
	// Where a PIO transfer has got to: the current entry and, in cur_sg_off, the bytes of it
	// already moved. Both must persist, as the data goes out in blocks across separate interrupts.
	struct sg_entry *cur_sg;
	unsigned int cur_sg_off;
	// Serves as a one-entry list for a command with a single flat buffer, so that sg can always
	// point to a list.
	struct sg_entry sg_single;
	struct sg_entry *sg;
	unsigned int err_mask;
	// The registers as they stood at the end, apart from tf so that the command as sent is still
	// there for a retry or an error report.
	struct ata_taskfile result_taskfile;
	ata_qc_done_fn done_fn;
	void *private_data;
	void *sas_task;
};

// Method types of the reset steps.
typedef int (*ata_prereset_fn_t)(struct ata_link *link, unsigned long deadline);
// Reports what it found through classes, one ATA_CLASS_* per device number. The deadline is an
// absolute time in ticks, not a duration.
typedef int (*ata_reset_fn_t)(struct ata_link *link, unsigned int *classes, unsigned long deadline);
typedef void (*ata_postreset_fn_t)(struct ata_link *link, unsigned int *classes);

// Port operations: 56 operation slots then the parent. A table inherits
// every slot it leaves empty (ata_port_ops_resolve); a slot holding an
// error-pointer value blocks the inheritance and ends up empty.
struct ata_port_ops {
	// Zero lets the command go now; a nonzero code such as ATA_QDEFER_LINK makes the SCSI layer
	// offer it again later.
	int (*qc_may_defer)(struct ata_qc *qc);
	// Nonzero means this ATAPI command must not use DMA and is to be sent by PIO.
	int (*atapi_dma_check)(struct ata_qc *qc);
	void (*qc_prepare)(struct ata_qc *qc);
	// Returns ATA_EMASK_* bits, not a negative errno: 0 when the controller has taken the command.
	unsigned int (*qc_send)(struct ata_qc *qc);
	bool (*qc_read_result)(struct ata_qc *qc);
	int (*cable_probe)(struct ata_port *ap);
	// Gets the modes considered so far and returns those the controller can also do; it may clear
	// bits but is not meant to add any.
	unsigned int (*mode_limit)(struct ata_dev *dev, unsigned int xfer_mask);
	void (*pio_mode_set)(struct ata_port *ap, struct ata_dev *dev);
	void (*dma_mode_set)(struct ata_port *ap, struct ata_dev *dev);
	// On failure, stores the device that caused it in *r_failed_dev, so that recovery can slow
	// down or drop that device and not its neighbour.
	int (*set_mode)(struct ata_link *link, struct ata_dev **r_failed_dev);
	unsigned int (*id_read)(struct ata_dev *dev, struct ata_taskfile *tf, u16 *id);
	void (*dev_tune)(struct ata_dev *dev);
	// Stops the port from raising interrupts until thaw, so that a misbehaving controller cannot
	// flood the processor while error handling prepares a reset.
	void (*freeze)(struct ata_port *ap);
	void (*thaw)(struct ata_port *ap);
	ata_prereset_fn_t prereset;
	ata_reset_fn_t softreset;
	ata_reset_fn_t hardreset;
	ata_postreset_fn_t postreset;
	// The pmp_ set takes the place of the four steps above for links behind a port multiplier.
	ata_prereset_fn_t pmp_prereset;
	ata_reset_fn_t pmp_softreset;
	ata_reset_fn_t pmp_hardreset;
	ata_postreset_fn_t pmp_postreset;
	// ata_port_has_eh tests this slot: a table that ends up without it marks its ports as having
	// no error handling of this kind.
	void (*eh_run)(struct ata_port *ap);
	void (*irq_lost)(struct ata_port *ap);
	void (*internal_cmd_after)(struct ata_qc *qc);
	// Returns 0 or a negative errno; the register's value comes back through val, so val is to be
	// used only after a 0.
	int (*scr_read)(struct ata_link *link, unsigned int reg, u32 *val);
	int (*scr_write)(struct ata_link *link, unsigned int reg, u32 val);
	void (*pmp_attach)(struct ata_port *ap);
	void (*pmp_detach)(struct ata_port *ap);
	int (*lpm_on)(struct ata_port *ap, unsigned int policy);
	void (*lpm_off)(struct ata_port *ap);
	int (*port_suspend)(struct ata_port *ap, unsigned int message);
	int (*port_resume)(struct ata_port *ap);
	int (*port_start)(struct ata_port *ap);
	void (*port_stop)(struct ata_port *ap);
	// Takes the host, unlike port_stop before it, because it winds down what the ports share.
	void (*host_stop)(struct ata_host *host);
	void (*sff_select)(struct ata_port *ap, unsigned int device);
	u8 (*sff_status)(struct ata_port *ap);
	u8 (*sff_altstatus)(struct ata_port *ap);
	void (*sff_taskfile_write)(struct ata_port *ap, const struct ata_taskfile *tf);
	void (*sff_taskfile_read)(struct ata_port *ap, struct ata_taskfile *tf);
	void (*sff_command)(struct ata_port *ap, const struct ata_taskfile *tf);
	unsigned int (*sff_data_move)(struct ata_dev *dev, unsigned char *buf, unsigned int buflen, int write);
	u8 (*sff_irq_enable)(struct ata_port *ap);
	void (*sff_irq_ack)(struct ata_port *ap);
	void (*bmdma_setup)(struct ata_qc *qc);
	void (*bmdma_start)(struct ata_qc *qc);
	void (*bmdma_stop)(struct ata_qc *qc);
	u8 (*bmdma_status)(struct ata_port *ap);
	void (*fifo_drain)(struct ata_qc *qc);
	ssize_t (*enclosure_show)(struct ata_port *ap, char *buf);
	ssize_t (*enclosure_store)(struct ata_port *ap, const char *buf, size_t size);
	ssize_t (*activity_led_show)(struct ata_dev *dev, char *buf);
	ssize_t (*activity_led_store)(struct ata_dev *dev, const char *buf, size_t size);
	void (*phy_reset)(struct ata_port *ap);
	void (*legacy_timeout)(struct ata_port *ap);
	// Must remain the last member: it comes after the 56 slots and is the link to the parent, not
	// something to be inherited.
	const struct ata_port_ops *parent_ops;
};
#define ATA_PORT_OPS_SLOTS 56
// Fails the build when a slot is added or removed without adjusting the count. Being pointers
// throughout, the table can be walked as an array of 56 entries, and a wrong count would make the
// walk miss a slot or run into parent_ops.
static_assert(sizeof(struct ata_port_ops) == (ATA_PORT_OPS_SLOTS + 1) * sizeof(void *));

struct ata_port_info {
	unsigned int flags;
	unsigned int link_flags;
	unsigned int pio_mask;
	unsigned int mwdma_mask;
	unsigned int udma_mask;
	struct ata_port_ops *port_ops;
	void *private_data;
};

struct ata_port_stats {
	unsigned int unhandled_irq;
	unsigned int idle_irq;
	unsigned int rw_reqbuf;
};

#define ATA_SECTOR_BUF_ALIGN 32 // a cache line of the e500

// One channel of a controller: its commands, its links and the state of its error handling. It
// also stands behind a SCSI host, through which requests arrive.
struct ata_port {
	struct scsi_host *scsi_host;
	struct ata_port_ops *ops;
	// A pointer and not a lock of its own, so that the ports of one host can share ata_host.lock
	// and one interrupt handler can serve them all under it.
	spinlock_t *lock;
	unsigned int flags;
	unsigned int pstate;
	unsigned int log_id;
	unsigned int port_no;
	void *prd;
	u64 prd_dma;
	struct ata_regs io_regs;
	u8 ctl;
	// The control value last written to the hardware. Comparing it with the wanted value saves a
	// slow register write when nothing has changed.
	u8 ctl_shadow;
	unsigned int pio_mask;
	unsigned int mwdma_mask;
	unsigned int udma_mask;
	unsigned int cable;
	struct ata_qc qc_slots[ATA_QUEUE_SLOTS];
	// One bit per slot handed out, while qc_active has one per command actually issued. Between
	// preparing and submitting, tag 3 has 0x8 set here but not yet there.
	unsigned long qc_taken;
	unsigned int qc_active;
	int active_links;
	struct ata_link link;
	// Null unless ata_slave_link_init gave the port a second link, for controllers that show two
	// separate SATA links as the master and slave of one port.
	struct ata_link *second_link;
	int pmp_link_count;
	// An array of pmp_link_count links behind a port multiplier, null when there is none.
	struct ata_link *pmp_link;
	struct ata_link *exclusive_link;
	struct ata_port_stats stats;
	struct ata_host *host;
	struct device *dev;
	void *port_work_data;
	struct delayed_work port_work;
	struct delayed_work hotplug_work;
	struct work rescan_work;
	ata_hsm hsm_state;
	unsigned int msg_classes;
	struct list_head eh_finished;
	struct waitqueue_head eh_waiters;
	int eh_attempts;
	struct completion park_requests;
	// Set while a power transition is being carried out by the error handler, which is why the
	// result goes back through a pointer.
	unsigned int pm_message;
	int *pm_status;
	unsigned int pm_policy;
	struct timer drain_timer; // deferrable
	unsigned int drain_count;
	int em_message_type;
	void *private_data;
	// The target of small internal transfers. On a processor without coherent DMA, cache upkeep
	// works on whole lines; starting on a line and filling 512 / 32 = 16 of them keeps
	// neighbouring fields out of it. Anything added after it must not spoil that.
	alignas(ATA_SECTOR_BUF_ALIGN) u8 sector_buf[ATA_SECT_SIZE];
};

struct ata_host {
	spinlock_t lock;
	struct device *dev;
	void __iomem *const *iomap;
	unsigned int n_ports;
	void *private_data;
	struct ata_port_ops *ops;
	unsigned int flags;
	// On a simplex controller just one port can do DMA at a time; this is the port holding that
	// right, or null.
	struct ata_port *simplex_owner;
	struct ata_port *ports[]; // n_ports + 1, the last null
};

// Finds the command an interrupt or completion refers to. Null comes back for a bad tag, for a
// slot not in use and for a command that error handling has claimed, so callers have to check.
static inline struct ata_qc *ata_qc_from_tag(struct ata_port *ap, unsigned int tag)
{
	if (!ata_tag_valid(tag))
		return nullptr;
	struct ata_qc *qc = &ap->qc_slots[tag];
	// Both bits are masked out and compared at once: 0x1 gives the command, 0x10001 (active and
	// failed) gives null, and so does 0.
	return (qc->flags & (ATA_QCF_ACTIVE | ATA_QCF_FAILED)) == ATA_QCF_ACTIVE ? qc : nullptr;
}

// Classes and devices.
static inline bool ata_class_enabled(unsigned int c)
{
	return c == ATA_CLASS_ATA || c == ATA_CLASS_ATAPI || c == ATA_CLASS_PMP || c == ATA_CLASS_SEMB;
}
static inline bool ata_class_disabled(unsigned int c)
{
	return c == ATA_CLASS_ATA_UNSUP || c == ATA_CLASS_ATAPI_UNSUP || c == ATA_CLASS_PMP_UNSUP ||
	       c == ATA_CLASS_SEMB_UNSUP;
}
// Whatever is neither enabled nor disabled: UNKNOWN (0), NONE (9) and numbers outside the list.
static inline bool ata_class_absent(unsigned int c) { return !ata_class_enabled(c) && !ata_class_disabled(c); }
static inline bool ata_dev_enabled(const struct ata_dev *dev) { return ata_class_enabled(dev->class_); }
// Not the opposite of ata_dev_enabled: for an absent device (class 9) both are false. Use
// !ata_dev_enabled to ask whether a device is unusable.
static inline bool ata_dev_disabled(const struct ata_dev *dev) { return ata_class_disabled(dev->class_); }
static inline bool ata_dev_absent(const struct ata_dev *dev) { return ata_class_absent(dev->class_); }
// Compares addresses, as the host link is embedded in the port; a copy of the link would not be
// recognised.
static inline bool ata_is_host_link(const struct ata_link *link) { return link == &link->ap->link; }
// Without a second link the pointer is null and equals no real link, so no separate check is
// needed.
static inline bool ata_is_slave_link(const struct ata_link *link) { return link == link->ap->second_link; }
static inline bool ata_port_has_eh(const struct ata_port *ap) { return ap->ops && ap->ops->eh_run; }

// Walks.
struct ata_link *ata_link_next(struct ata_link *link, struct ata_port *ap, int mode);
struct ata_dev *ata_dev_next(struct ata_dev *dev, struct ata_link *link, int mode);
// The mode is given without its prefix: ata_for_each_link(link, ap, EDGE) passes
// ATA_LINKWALK_EDGE. A null start asks for the first link, and the cursor is null after a walk
// that ran to its end.
#define ata_for_each_link(link, ap, mode) \
	for ((link) = ata_link_next(nullptr, (ap), ATA_LINKWALK_##mode); (link); \
	     (link) = ata_link_next((link), (ap), ATA_LINKWALK_##mode))
// The next device is found from the current one, so the body must leave the cursor alone. With an
// ENABLED mode, the test is made as the walk advances, and the body may disable the current
// device.
#define ata_for_each_dev(dev, link, mode) \
	for ((dev) = ata_dev_next(nullptr, (link), ATA_DEVWALK_##mode); (dev); \
	     (dev) = ata_dev_next((dev), (link), ATA_DEVWALK_##mode))

// Messages: "ata%u: ", "ata%u.%02u: " with the kernel level first.
void ata_port_printk(const struct ata_port *ap, const char *level, const char *fmt, ...) __printf(3, 4);
void ata_link_printk(const struct ata_link *link, const char *level, const char *fmt, ...) __printf(3, 4);
void ata_dev_printk(const struct ata_dev *dev, const char *level, const char *fmt, ...) __printf(3, 4);
static inline bool ata_msg_enabled(const struct ata_port *ap, unsigned int cls) { return ap->msg_classes & cls; }

// Objects and port operations.
extern const struct ata_port_ops ata_base_port_ops;
extern const struct ata_port_ops sata_port_ops;
extern struct ata_port_ops ata_dummy_port_ops;
extern const struct ata_port_info ata_dummy_port_info;
// Tells dummy ports by the table's address, so such a port must point at ata_dummy_port_ops
// itself; a copied table would not count.
static inline bool ata_port_is_dummy(const struct ata_port *ap) { return ap->ops == &ata_dummy_port_ops; }
// Fills the empty slots in the table it is given, which is why that table cannot be const. It has
// to run before the operations are called.
void ata_port_ops_resolve(struct ata_port_ops *ops);
struct ata_link *ata_dev_phys_link(struct ata_dev *dev);
struct ata_dev *ata_dev_pair(struct ata_dev *dev);
void ata_port_probe(struct ata_port *ap);
void ata_port_disable(struct ata_port *ap);
int ata_std_qc_defer(struct ata_qc *qc);
void ata_noop_qc_prep(struct ata_qc *qc);
int ata_port_start(struct ata_port *ap);

// Taskfiles and queued commands.
void ata_taskfile_init(struct ata_dev *dev, struct ata_taskfile *tf);
void ata_tf_to_fis(const struct ata_taskfile *tf, u8 pmp, int is_cmd, u8 *fis);
void ata_tf_from_fis(const u8 *fis, struct ata_taskfile *tf);
int ata_rw_taskfile_build(struct ata_taskfile *tf, struct ata_dev *dev, u64 block, u32 n_block, unsigned int tf_flags,
			  unsigned int tag);
int ata_rwcmd_protocol(struct ata_taskfile *tf, struct ata_dev *dev);
u64 ata_taskfile_block(const struct ata_taskfile *tf, struct ata_dev *dev);
u64 ata_taskfile_lba48(const struct ata_taskfile *tf);
u64 ata_taskfile_lba28(const struct ata_taskfile *tf);
int atapi_cmd_type(u8 opcode);
// The start of a command's life: take a free slot here, attach data with ata_sg_init, hand it over
// with ata_qc_submit, and have it ended by ata_qc_complete. ata_qc_release gives the slot back.
// Null means that no slot could be had.
struct ata_qc *ata_qc_prepare_new(struct ata_dev *dev);
void ata_qc_release(struct ata_qc *qc);
void ata_sg_init(struct ata_qc *qc, struct sg_entry *sg, unsigned int n_elem);
// Needs the port lock held. A failure to issue is reported through the command's err_mask and
// completion, not through a return value.
void ata_qc_submit(struct ata_qc *qc);
void ata_qc_complete(struct ata_qc *qc);
// qc_active is the set of tags still running; those the port has recorded but which are missing
// from it are completed. With 0xB recorded and 0x2 passed in, tags 0 and 3 are done. A tag the
// port never issued makes the call fail.
int ata_qc_complete_multiple(struct ata_port *ap, u32 qc_active);
int ata_atapi_dma_allowed(struct ata_qc *qc);
// Sends a command and sleeps until it ends, so it cannot be called from an interrupt. The result
// is a mask of ATA_EMASK_* bits, 0 for success, and must not be tested as a negative errno.
unsigned int ata_internal_cmd_sg(struct ata_dev *dev, struct ata_taskfile *tf, const u8 *cdb, int dma_dir,
				 struct sg_entry *sgl, unsigned int n_elem, unsigned long timeout_ms);
// The same for one flat buffer, wrapped in a one-entry list.
unsigned int ata_internal_cmd(struct ata_dev *dev, struct ata_taskfile *tf, const u8 *cdb, int dma_dir, void *buf,
			      unsigned int buflen, unsigned long timeout_ms);
unsigned int ata_dev_setfeature(struct ata_dev *dev, u8 subcmd, u8 count);
unsigned int ata_simple_cmd(struct ata_dev *dev, u8 cmd);
void ata_pio_queue_task(struct ata_port *ap, void *data, unsigned long delay_ms);
void ata_port_flush_task(struct ata_port *ap);

// Identification and configuration.
unsigned int ata_dev_classify(const struct ata_taskfile *tf);
int ata_dev_read_id(struct ata_dev *dev, unsigned int *p_class, unsigned int flags, u16 *id);
unsigned int ata_do_dev_read_id(struct ata_dev *dev, struct ata_taskfile *tf, u16 *id);
int ata_dev_id_reread(struct ata_dev *dev, unsigned int readid_flags);
int ata_dev_is_same(struct ata_dev *dev, unsigned int new_class, const u16 *new_id);
int ata_dev_recheck(struct ata_dev *dev, unsigned int new_class, unsigned int readid_flags);
int ata_dev_configure(struct ata_dev *dev);
unsigned int ata_dev_quirk_lookup(const struct ata_dev *dev);
// IDENTIFY words arrive little-endian. They are swapped on a big-endian processor and left alone
// on a little-endian one, so the conversion must be applied once only.
void ata_id_words_to_cpu(u16 *id, unsigned int n_words);
u64 ata_id_n_sectors(const u16 *id);
// ofs counts words and len counts bytes. Each word holds two characters with the first in its high
// byte, so the text cannot simply be copied out as bytes on a little-endian machine.
void ata_id_string(const u16 *id, unsigned char *s, unsigned int ofs, unsigned int len);
// Also trims trailing blanks and ends the text with a NUL, which len has to include: 41 for a
// 40-character model name.
void ata_id_c_string(const u16 *id, unsigned char *s, unsigned int ofs, unsigned int len);

// Transfer modes and timing.
struct ata_timing {
	u16 mode;
	u16 setup; // ns
	u16 active_8bit;
	u16 recover_8bit;
	u16 cycle_8bit;
	u16 active;
	u16 recover;
	u16 dmack_hold;
	u16 cycle;
	u16 udma;
};
// Ties a run of bits in a combined transfer mask to a run of mode numbers: mode = base + (bit -
// shift). With shift 12 and base 0x40, bit 14 stands for mode 0x42.
struct ata_xfer_ent {
	int shift;
	int bits;
	u8 base;
};
unsigned int ata_pack_xfermask(unsigned int pio_mask, unsigned int mwdma_mask, unsigned int udma_mask);
void ata_unpack_xfermask(unsigned int xfer_mask, unsigned int *pio_mask, unsigned int *mwdma_mask,
			 unsigned int *udma_mask);
// Goes by the highest bit set. The combined mask puts PIO lowest, then multiword DMA, then UDMA,
// so the highest bit is the preferred mode.
u8 ata_xfer_mask2mode(unsigned int xfer_mask);
unsigned int ata_xfer_mode2mask(u8 xfer_mode);
int ata_xfer_mode2shift(unsigned int xfer_mode);
const char *ata_mode_string(unsigned int xfer_mask);
unsigned int ata_id_xfermask(const u16 *id);
unsigned int ata_pio_need_iordy(const struct ata_dev *dev);
const struct ata_timing *ata_timing_find_mode(u8 xfer_mode);
// For each field selected in what, m gets the larger of the two times, so that the result suits
// both devices; the other fields of m are left alone.
void ata_timing_merge(const struct ata_timing *a, const struct ata_timing *b, struct ata_timing *m, unsigned int what);
// Leaves clock counts in t rather than nanoseconds, rounding up so that no phase is too short: 70
// ns on a 30 ns clock becomes 3. T is the bus clock period and UT the one for UDMA.
int ata_timing_compute(struct ata_dev *dev, unsigned short speed, struct ata_timing *t, int T, int UT);
u8 ata_timing_cycle2mode(unsigned int xfer_shift, int cycle);
int ata_xfermask_lower(struct ata_dev *dev, unsigned int sel);
int ata_do_set_mode(struct ata_link *link, struct ata_dev **r_failed_dev);
int ata_cable_40wire(struct ata_port *ap);
int ata_cable_80wire(struct ata_port *ap);
int ata_cable_unknown(struct ata_port *ap);
int ata_cable_ignore(struct ata_port *ap);
int ata_cable_sata(struct ata_port *ap);

// SATA link control.
typedef int (*ata_ready_fn_t)(struct ata_link *link);
bool sata_scr_valid(struct ata_link *link);
int sata_scr_read(struct ata_link *link, int reg, u32 *val);
int sata_scr_write(struct ata_link *link, int reg, u32 val);
// Reads the register back after writing, so that the write has reached the hardware before the
// caller starts to time a delay.
int sata_scr_write_flush(struct ata_link *link, int reg, u32 val);
bool ata_link_phys_online(struct ata_link *link);
// Not the negation of ata_link_phys_online: when the status register cannot be read, both answer
// false, since neither state is known.
bool ata_link_phys_offline(struct ata_link *link);
bool ata_link_online(struct ata_link *link);
bool ata_link_offline(struct ata_link *link);
int sata_set_spd(struct ata_link *link);
int sata_link_speed_init(struct ata_link *link);
int sata_link_speed_down(struct ata_link *link, u32 spd_cap);
// params is one of the {interval, duration, timeout} sets above: the link status is polled at each
// interval and must hold still for the duration before the timeout or the deadline passes.
int sata_link_debounce(struct ata_link *link, const unsigned long *params, unsigned long deadline);
int sata_link_resume(struct ata_link *link, const unsigned long *params, unsigned long deadline);
int sata_link_hardreset(struct ata_link *link, const unsigned long *timing, unsigned long deadline, bool *online,
			ata_ready_fn_t check_ready);
int sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline);
int ata_std_prereset(struct ata_link *link, unsigned long deadline);
void ata_std_postreset(struct ata_link *link, unsigned int *classes);
int ata_link_wait_ready(struct ata_link *link, unsigned long deadline, ata_ready_fn_t check_ready);
int ata_wait_after_reset(struct ata_link *link, unsigned long deadline, ata_ready_fn_t check_ready);
// Polls while the masked bits still equal val, and returns the last value read. A timeout is not
// reported separately, so the caller must examine that value itself.
u32 ata_wait_register(void __iomem *reg, u32 mask, u32 val, unsigned long interval_ms, unsigned long timeout_ms);
int ata_ratelimit(void);
void ata_lpm_request(struct ata_port *ap, unsigned int policy);
int ata_dev_lpm_enable(struct ata_dev *dev, unsigned int policy);

// Hosts.
struct pci_bits {
	// Describes a PCI configuration test, typically whether a channel is enabled. With width 1,
	// mask 0x80 and val 0x80, it passes when bit 7 of the byte at reg is set.
	u32 reg;
	u32 width; // bytes: 1, 2 or 4
	u32 mask;
	u32 val;
};
struct ata_host *ata_host_alloc(struct device *dev, int max_ports);
struct ata_host *ata_host_alloc_pinfo(struct device *dev, const struct ata_port_info *const *ppi, int n_ports);
void ata_host_init(struct ata_host *host, struct device *dev, unsigned int flags, struct ata_port_ops *ops);
int ata_slave_link_init(struct ata_port *ap);
// Comes after allocation and before ata_host_register: ports must be started and frozen before
// their devices are probed.
int ata_host_start(struct ata_host *host);
int ata_host_register(struct ata_host *host, struct scsi_host_methods *sht);
// Starts the host, requests the interrupt and registers it, in that order, so the handler is in
// place by the time probing sends its first command.
int ata_host_activate(struct ata_host *host, int irq, irqreturn_t (*handler)(int irq, void *dev_cookie),
		      unsigned long irq_flags, struct scsi_host_methods *sht);
void ata_host_detach(struct ata_host *host);
void ata_pci_remove_one(struct pci_dev *pdev);
int pci_test_config_bits(struct pci_dev *pdev, const struct pci_bits *bits);

// ATA ports as SCSI hosts, translation and simulation.
typedef void (*ata_scsi_done_fn)(struct scsi_cmd *cmd);
typedef unsigned int (*ata_xlat_fn_t)(struct ata_qc *qc);
extern struct scsi_transport ata_scsi_transport;
extern struct device_attribute *ata_common_sdev_attrs[];
extern struct device_attribute dev_attr_link_power_management_policy;
extern struct device_attribute dev_attr_unload_heads;
extern struct device_attribute dev_attr_em_message;
extern struct device_attribute dev_attr_em_message_type;
extern struct device_attribute dev_attr_sw_activity;
int ata_scsi_queuecmd(struct scsi_cmd *cmd, ata_scsi_done_fn done);
// Takes the port explicitly, because under a SAS controller the SCSI host is not one port's own
// and the port cannot be derived from it.
int ata_sas_queuecmd(struct scsi_cmd *cmd, ata_scsi_done_fn done, struct ata_port *ap);
int ata_scsi_ioctl(struct scsi_device *sdev, int cmd, void __user *arg);
int ata_sas_scsi_ioctl(struct ata_port *ap, struct scsi_device *sdev, int cmd, void __user *arg);
int ata_scsi_slave_config(struct scsi_device *sdev);
void ata_scsi_slave_destroy(struct scsi_device *sdev);
int ata_scsi_change_queue_depth(struct scsi_device *sdev, int queue_depth);
int ata_std_bios_param(struct scsi_device *sdev, struct bdev *bdev, u64 capacity, int geom[3]);
int sata_async_notification(struct ata_port *ap);
void ata_scsi_media_changed(struct ata_dev *dev);
struct ata_port *ata_sas_port_alloc(struct ata_host *host, const struct ata_port_info *port_info,
				    struct scsi_host *shost);
int ata_sas_port_start(struct ata_port *ap);
void ata_sas_port_stop(struct ata_port *ap);
int ata_sas_port_init(struct ata_port *ap);
void ata_sas_port_destroy(struct ata_port *ap);
int ata_sas_slave_configure(struct scsi_device *sdev, struct ata_port *ap);

// The SCSI host template of an SFF ATA host under the driver's name (name
// and proc_name); every host keeps its own copy, which the SCSI layer
// writes into.
constexpr struct scsi_host_methods ata_sff_host_template(const char *drv_name)
{
	// Designated initialisers in C++ must follow the declaration order of scsi_host_methods. One
	// command at a time matches hardware without queueing. 128 segments, each split in two at
	// worst, still fit the 256 entries of a PRD table, and the boundary equals ATA_DMA_BOUNDARY.
	return {
		.name = drv_name,
		.ioctl = ata_scsi_ioctl,
		.queuecommand = ata_scsi_queuecmd,
		.lun_configure = ata_scsi_slave_config,
		.lun_destroy = ata_scsi_slave_destroy,
		.bios_geometry = ata_std_bios_param,
		.proc_name = drv_name,
		.can_queue = 1,
		.own_id = -1,
		.sg_tablesize = 128,
		.max_sectors = 0, // the mid-layer's default
		.segment_boundary = 0xFFFF,
		.cmd_per_lun = 1,
		.clustering = 1,
		.emulated = 1,
		.device_attributes = ata_common_sdev_attrs,
	};
}

// Error handling.
void ata_ehi_clear_desc(struct ata_eh_request *ehi);
// Appends the text as it is, whereas ata_ehi_push_desc puts a separator before it when there is
// already some text.
void __ata_ehi_push_desc(struct ata_eh_request *ehi, const char *fmt, ...) __printf(2, 3);
void ata_ehi_push_desc(struct ata_eh_request *ehi, const char *fmt, ...) __printf(2, 3);
void ata_port_desc(struct ata_port *ap, const char *fmt, ...) __printf(2, 3);
void ata_port_pbar_desc(struct ata_port *ap, int bar, long offset, const char *name);
void ata_eh_freeze_port(struct ata_port *ap);
void ata_eh_thaw_port(struct ata_port *ap);
// Freezes the port and also aborts its commands and calls in error handling; ata_eh_freeze_port
// does only the freezing and is for use inside error handling.
int ata_port_freeze(struct ata_port *ap);
int ata_port_abort(struct ata_port *ap);
// Like ata_port_abort but limited to the commands of one link, so the other links of a port
// multiplier are not disturbed. It returns how many commands were aborted.
int ata_link_abort(struct ata_link *link);
void ata_port_schedule_eh(struct ata_port *ap);
void ata_qc_fail_to_eh(struct ata_qc *qc);
int ata_scsi_cmd_timed_out(struct scsi_cmd *cmd);
void ata_port_eh_wait(struct ata_port *ap);
// Finishes a command from within error handling for good; ata_eh_qc_retry gives it back to be
// tried again instead.
void ata_eh_qc_complete(struct ata_qc *qc);
void ata_eh_qc_retry(struct ata_qc *qc);
void ata_eh_analyze_ncq_error(struct ata_link *link);
void ata_do_eh(struct ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset, ata_reset_fn_t hardreset,
	       ata_postreset_fn_t postreset);
void ata_std_error_handler(struct ata_port *ap);
void ata_dev_disable(struct ata_dev *dev);

// SFF taskfile access and the PIO state machine.
void ata_sff_std_ports(struct ata_regs *ioaddr);
// Reading the status register also acknowledges a pending interrupt, so a stray call can make the
// handler miss one.
u8 ata_sff_check_status(struct ata_port *ap);
void ata_sff_dev_select(struct ata_port *ap, unsigned int device);
void ata_sff_pause(struct ata_port *ap);
void ata_sff_exec_command(struct ata_port *ap, const struct ata_taskfile *tf);
void ata_sff_tf_load(struct ata_port *ap, const struct ata_taskfile *tf);
void ata_sff_tf_read(struct ata_port *ap, struct ata_taskfile *tf);
bool ata_sff_qc_fill_rtf(struct ata_qc *qc);
u8 ata_sff_irq_on(struct ata_port *ap);
void ata_sff_irq_clear(struct ata_port *ap);
void ata_sff_freeze(struct ata_port *ap);
void ata_sff_thaw(struct ata_port *ap);
// Moves 16-bit words and returns the bytes transferred on the wire. An odd last byte goes through
// a padded word, so a buflen of 5 returns 6.
unsigned int ata_sff_data_xfer(struct ata_dev *dev, unsigned char *buf, unsigned int buflen, int write);
// The same with local interrupts off for the whole transfer, for controllers that lose data when
// the loop is interrupted.
unsigned int ata_sff_data_xfer_noirq(struct ata_dev *dev, unsigned char *buf, unsigned int buflen, int write);
unsigned int ata_sff_data_xfer32(struct ata_dev *dev, unsigned char *buf, unsigned int buflen, int write);
int ata_sff_wait_ready(struct ata_link *link, unsigned long deadline);
void ata_dev_select(struct ata_port *ap, unsigned int device, unsigned int wait, unsigned int may_sleep);
unsigned int ata_sff_qc_issue(struct ata_qc *qc);
// One step of the PIO state machine. from_work tells whether the caller is the polling work or the
// interrupt handler, as the two arrive with different locking.
int ata_sff_hsm_move(struct ata_port *ap, struct ata_qc *qc, u8 status, int from_work);
unsigned int ata_sff_host_intr(struct ata_port *ap, struct ata_qc *qc);
irqreturn_t ata_sff_interrupt(int irq, void *dev_instance);
void ata_sff_lost_interrupt(struct ata_port *ap);
int ata_sff_port_start(struct ata_port *ap);
int ata_sff_port_start32(struct ata_port *ap);
int ata_sff_ready_test(struct ata_link *link);

// BMDMA, SFF resets and error handling, PCI SFF hosts.
extern struct ata_port_ops ata_sff_port_ops;
extern struct ata_port_ops ata_bmdma_port_ops;
extern struct ata_port_ops ata_bmdma32_port_ops;
void ata_sff_qc_prep(struct ata_qc *qc);
// For controllers that do not take a count of 0 as 64 KB: such an entry is split into two of 32 KB
// (0x8000 each), which is why the table must have room to spare.
void ata_sff_dumb_qc_prep(struct ata_qc *qc);
// Loads the table address and direction and sends the command to the device. ata_bmdma_start must
// come after it, since the engine would otherwise run with the previous table.
void ata_bmdma_setup(struct ata_qc *qc);
void ata_bmdma_start(struct ata_qc *qc);
// Clears the start bit. The device must not be given its next command before this.
void ata_bmdma_stop(struct ata_qc *qc);
u8 ata_bmdma_status(struct ata_port *ap);
void ata_sff_dma_pause(struct ata_port *ap);
unsigned int ata_bmdma_mode_filter(struct ata_dev *dev, unsigned int xfer_mask);
int ata_pci_bmdma_clear_simplex(struct pci_dev *pdev);
int ata_sff_softreset(struct ata_link *link, unsigned int *classes, unsigned long deadline);
int sata_sff_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline);
int ata_sff_prereset(struct ata_link *link, unsigned long deadline);
void ata_sff_postreset(struct ata_link *link, unsigned int *classes);
// devmask has one bit per device expected to answer, bit 0 for device 0; those not in it are not
// waited for.
int ata_sff_wait_after_reset(struct ata_link *link, unsigned int devmask, unsigned long deadline);
unsigned int ata_sff_dev_classify(struct ata_dev *dev, int present, u8 *r_err);
int ata_sff_busy_sleep(struct ata_port *ap, unsigned long tmout_pat_ms, unsigned long tmout_ms);
void ata_bus_reset(struct ata_port *ap);
void ata_sff_error_handler(struct ata_port *ap);
void ata_sff_post_internal_cmd(struct ata_qc *qc);
void ata_sff_drain_fifo(struct ata_qc *qc);
int ata_pci_sff_init_host(struct ata_host *host);
int ata_pci_bmdma_init(struct ata_host *host);
// Allocates and sets up the host but leaves interrupts and registration to
// ata_pci_sff_activate_host, so a driver can adjust the host in between. *r_host is to be used
// only after a 0.
int ata_pci_sff_prepare_host(struct pci_dev *pdev, const struct ata_port_info *const *ppi, struct ata_host **r_host);
int ata_pci_sff_activate_host(struct ata_host *host, irqreturn_t (*handler)(int irq, void *dev_cookie),
			      struct scsi_host_methods *sht);
// Joins the prepare and activate steps for drivers with nothing to do between them.
int ata_pci_sff_init_one(struct pci_dev *pdev, const struct ata_port_info *const *ppi,
			 struct scsi_host_methods *sht, void *host_priv);

} // extern "C"
