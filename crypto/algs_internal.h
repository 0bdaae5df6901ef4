// crypto/algs_internal.h: start-up and exit calls of the built-in
// algorithms and templates, run in order by crypto_builtin_init.
#pragma once

int crypto_wq_init(void);
void crypto_wq_exit(void);
int chainiv_module_init(void);
void chainiv_module_exit(void);
int eseqiv_module_init(void);
void eseqiv_module_exit(void);
int hmac_module_init(void);
void hmac_module_exit(void);
int md5_mod_init(void);
void md5_mod_fini(void);
int cbc_module_init(void);
void cbc_module_exit(void);
int des_mod_init(void);
void des_mod_fini(void);
int krng_mod_init(void);
void krng_mod_fini(void);
void crypto_rng_setup(void);
