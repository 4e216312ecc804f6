#include "common/screens/field.h"
