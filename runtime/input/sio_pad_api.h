// The pad record and the serial port's pad setters and getters, as host
// input uses them.
#pragma once
#include "runtime/input/sio.h"
