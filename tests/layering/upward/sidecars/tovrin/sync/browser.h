#pragma once
// Sync and the control runs stand side by side on the controller.
#include "sidecars/tovrin/control/worker.h"
