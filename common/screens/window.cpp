#include "common/screens/window.h"
