// libhostops: host operations of the platform; the endpoints link it, none is called yet.
#pragma once

int Hostops_Version(void);
