#pragma once
// An engine may not reach the controller that drives it.
#include "sidecars/tovrin/controller/controller.h"
