#pragma once
// The page layer may not know the locators built over it.
#include "cdp/locator.h"
