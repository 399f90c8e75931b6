// A header of the operating system that reaches up into the programs' SDK: the
// layer check must refuse it.
#pragma once

#include "cgi/CGI.h"
