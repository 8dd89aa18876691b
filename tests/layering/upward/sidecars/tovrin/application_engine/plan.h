#pragma once
// An engine may not reach the program that drives it.
#include "sidecars/tovrin/control/controller.h"
