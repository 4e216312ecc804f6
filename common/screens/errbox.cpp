#include "common/screens/errbox.h"
