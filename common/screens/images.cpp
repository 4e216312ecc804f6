#include "common/screens/images.h"
