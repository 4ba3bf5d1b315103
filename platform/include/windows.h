// The platform layer's Win32 surface: everything the system's code includes.
#pragma once

#include "win/types.h"
#include "win/errors.h"
#include "win/kernel.h"
#include "win/file.h"
#include "win/profile.h"
#include "win/module.h"
#include "win/sysinfo.h"
#include "win/registry.h"
#include "win/user.h"
#include "win/dialog.h"
#include "win/gdi.h"
#include "win/token.h"
