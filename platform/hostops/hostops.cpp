// libhostops: linked by the endpoints and the library as on the NAS; nothing of it is used yet.
#include "hostops.h"

int Hostops_Version(void) { return 1; }
