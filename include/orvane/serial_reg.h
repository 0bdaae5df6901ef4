// include/orvane/serial_reg.h: the registers of the 8250/16450/16550 UART
// family, by index before the port's register shift, and their bits.
#pragma once

// Register indexes. Several share an index: the meaning depends on the
// direction of the access and on the line-control value in force.
#define UART_RX 0  // read
#define UART_TX 0  // write
#define UART_DLL 0 // divisor low, under LCR_DLAB
#define UART_IER 1
#define UART_DLM 1 // divisor high, under LCR_DLAB
#define UART_IIR 2 // read
#define UART_FCR 2 // write
#define UART_EFR 2 // under LCR 0xBF
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_MSR 6
#define UART_SCR 7
// 16C950 indexed control registers: index through the scratch register,
// value through ICR.
#define UART_ICR 5
// RSA registers, below the UART's own base.
#define UART_RSA_MSR (-8)
#define UART_RSA_FRR (-6)

// Interrupt enable.
#define UART_IER_RDI 0x01
#define UART_IER_THRI 0x02
#define UART_IER_RLSI 0x04
#define UART_IER_MSI 0x08
#define UART_IER_SLEEP 0x10 // also receive time-out on some parts
#define UART_IER_UUE 0x40   // XScale unit enable

// Interrupt identification.
#define UART_IIR_NO_INT 0x01
#define UART_IIR_ID 0x06
#define UART_IIR_RDI 0x04
#define UART_IIR_BUSY 0x07 // DesignWare busy detect

// FIFO control.
#define UART_FCR_ENABLE_FIFO 0x01
#define UART_FCR_CLEAR_RCVR 0x02
#define UART_FCR_CLEAR_XMIT 0x04
#define UART_FCR7_64BYTE 0x20

// Line control.
#define UART_LCR_WLEN5 0x00
#define UART_LCR_WLEN8 0x03
#define UART_LCR_STOP 0x04
#define UART_LCR_PARITY 0x08
#define UART_LCR_EPAR 0x10
#define UART_LCR_SPAR 0x20
#define UART_LCR_SBC 0x40
#define UART_LCR_DLAB 0x80
#define UART_LCR_EFR_ACCESS 0xBF // exposes the enhanced feature register
#define UART_LCR_NS_BANK 0xE0    // National Semiconductor bank switching

// Modem control.
#define UART_MCR_DTR 0x01
#define UART_MCR_RTS 0x02
#define UART_MCR_OUT1 0x04
#define UART_MCR_OUT2 0x08
#define UART_MCR_LOOP 0x10
#define UART_MCR_AFE 0x20 // automatic flow control

// Line status.
#define UART_LSR_DR 0x01
#define UART_LSR_OE 0x02
#define UART_LSR_PE 0x04
#define UART_LSR_FE 0x08
#define UART_LSR_BI 0x10
#define UART_LSR_THRE 0x20
#define UART_LSR_TEMT 0x40
#define UART_LSR_BRK_ERROR_BITS 0x1E
#define UART_LSR_BOTH_EMPTY (UART_LSR_THRE | UART_LSR_TEMT)

// Modem status.
#define UART_MSR_DCTS 0x01
#define UART_MSR_DDSR 0x02
#define UART_MSR_TERI 0x04
#define UART_MSR_DDCD 0x08
#define UART_MSR_ANY_DELTA 0x0F
#define UART_MSR_CTS 0x10
#define UART_MSR_DSR 0x20
#define UART_MSR_RI 0x40
#define UART_MSR_DCD 0x80

// Enhanced feature register.
#define UART_EFR_ECB 0x10  // enhanced control bit
#define UART_EFR_CTS 0x80  // automatic CTS

// 16C950 additional control register and indexed registers.
#define UART_ACR_TXDIS 0x02
#define UART_ACR_ICRRD 0x40
#define UART_ACR 0x00
#define UART_CSR 0x0C
#define UART_ID1 0x08
#define UART_ID2 0x09
#define UART_ID3 0x0A
#define UART_REV 0x0B

// RSA mode register.
#define UART_RSA_MSR_FIFO 0x04
