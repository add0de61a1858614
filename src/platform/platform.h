#pragma once
// Every operating-system call the program makes goes through these headers.
// One implementation per system lives in posix/ and windows/.
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/trust.h"
#include "platform/zone.h"
