#include "browser_fixture.h"
