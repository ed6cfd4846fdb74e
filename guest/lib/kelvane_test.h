/* Self-check helpers for our freestanding guest programs. A program records
   each case with kt_check(); crt0 marks the block done when main returns, so
   a host test that finds done == 1 knows the counts are final. The layout is
   shared with the host reader in guest/guest_result.h. */
#ifndef KELVANE_TEST_H
#define KELVANE_TEST_H

#define KT_RESULT_ADDR 0x80000F00u
#define KT_MAGIC 0x3152544Bu /* "KTR1" in memory order */

typedef struct {
  unsigned int magic;
  unsigned int pass;
  unsigned int fail;
  unsigned int first_fail; /* case id of the first failure, 0 = none */
  unsigned int done;       /* 1 once main has returned */
  unsigned int exit_code;  /* main's return value */
} kt_result;

#define KT_RESULT ((volatile kt_result*)KT_RESULT_ADDR)

static inline void kt_begin(void) {
  KT_RESULT->magic = KT_MAGIC;
  KT_RESULT->pass = 0;
  KT_RESULT->fail = 0;
  KT_RESULT->first_fail = 0;
  KT_RESULT->done = 0;
  KT_RESULT->exit_code = 0;
}

/* Case ids start at 1 so that first_fail == 0 means "no failure". */
static inline void kt_check(unsigned int id, int ok) {
  if (ok) {
    KT_RESULT->pass = KT_RESULT->pass + 1;
  } else {
    if (KT_RESULT->fail == 0) KT_RESULT->first_fail = id;
    KT_RESULT->fail = KT_RESULT->fail + 1;
  }
}

#endif
