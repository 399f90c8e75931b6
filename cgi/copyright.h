// The maker's notice at the foot of every page the programs serve.
#pragma once

#define KORRIN_COPYRIGHT "Copyright (c) 2026 Korrin. All rights reserved."
