// The records and codes shared with the controller's web server, and the run time
// the programs are built with.
#pragma once

#include "qx9/os/cgi_records.h"
#include "qx9/runtime/dos.h"
