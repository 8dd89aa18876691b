#pragma once
// A lower layer that reaches up: the layering check must refuse this.
#include "desktop/app.h"
