/* A plain C client of libtavipm: it sees only the C header and the one export. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tavipm/pmlib.h"

static int failures = 0;
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stdout, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

/* The record embedded first in a client object, as a client does. */
typedef struct client {
  pmLibCallback cb;
  unsigned verboseAnswer;
  unsigned infos, verboses;
  char last[1024];
} client;

static void render(client* self, const taviOVUREUSE_Msg* msg) {
  self->last[0] = '\0';
  msg->getMessageAPI(msg, "eng", self->last, sizeof self->last);
}

static uint32_t onInfo(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
  client* self = (client*)cb;
  render(self, msg);
  ++self->infos;
  return 99; /* never read */
}

static uint32_t onVerbose(pmLibCallback* cb, const taviOVUREUSE_Msg* msg) {
  client* self = (client*)cb;
  render(self, msg);
  ++self->verboses;
  return self->verboseAnswer;
}

int main(void) {
  void* first = NULL;
  void* second = NULL;
  CHECK(PMLIBDLL_QueryInterface(&first, 0) == 0);
  CHECK(PMLIBDLL_QueryInterface(&second, 0) == 0);
  CHECK(first != NULL && first == second);
  const pmLibInterface* lib = (const pmLibInterface*)first;
  CHECK(lib->selfInit != NULL && lib->createCertByCAReq != NULL);

  char dir[] = "/tmp/pmlib-cclient-XXXXXX";
  CHECK(mkdtemp(dir) != NULL);
  client c;
  memset(&c, 0, sizeof c);
  c.cb.info = onInfo;
  c.cb.verbose = onVerbose;

  /* A nonzero verbose answer stops the operation with that value, before
   * anything is written. */
  c.verboseAnswer = 5;
  CHECK(lib->createCACert(dir, "DE", "", "", "ACME", "", "", 86400, &c.cb) == 5);
  CHECK(c.verboses == 1 && c.infos == 0);
  CHECK(strstr(c.last, "not available") == NULL && c.last[0] != '\0');

  /* A database folder made by selfInit; info's answer changes nothing. */
  char db[512];
  snprintf(db, sizeof db, "%s/db", dir);
  CHECK(lib->selfInit(db, &c.cb) == 0);
  CHECK(access(db, F_OK) == 0);

  char cmd[600];
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  if (system(cmd) != 0) ++failures;
  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
