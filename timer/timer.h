// tivantime: the driver read-speed timer.
#pragma once

int tivantime_main();
