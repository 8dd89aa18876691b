#pragma once
// The page layer may not know the locators built over it.
#include "sidecars/tovrin/cdp/locator.h"
