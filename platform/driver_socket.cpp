#include "platform/driver_socket.h"
