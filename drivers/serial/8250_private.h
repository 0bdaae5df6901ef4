// What the files of the 8250 driver share among themselves.
#pragma once
#include <orvane/serial_8250.h>
#include <orvane/kernel.h>

#define SERIAL8250_PROBE_RSA_MAX 8

extern "C" {
extern int serial8250_probe_rsa[SERIAL8250_PROBE_RSA_MAX];
extern unsigned int serial8250_probe_rsa_count;
}

static inline struct serial8250_port *to_8250(struct uart_port *p) { return container_of(p, struct serial8250_port, port); }
static inline unsigned int serial_in(struct serial8250_port *up, int offset) { return up->port.serial_in(&up->port, offset); }
static inline void serial_out(struct serial8250_port *up, int offset, int value) { up->port.serial_out(&up->port, offset, value); }

// 8250_port.cpp
void serial_icr_write(struct serial8250_port *up, int offset, int value);
unsigned int serial_icr_read(struct serial8250_port *up, int offset);
void serial8250_clear_fifos(struct serial8250_port *up);
bool serial8250_enable_rsa(struct serial8250_port *up);
void serial8250_disable_rsa(struct serial8250_port *up);
const char *serial8250_type_name(struct uart_port *port);
int serial8250_request_resources(struct uart_port *port);
void serial8250_release_resources(struct uart_port *port);
void serial8250_configure(struct uart_port *port, int what);
int serial8250_verify_config(struct uart_port *port, struct uart_serial_info *ser);
void (*serial8250_isa_configurator(void))(int, struct uart_port *, unsigned short *);
