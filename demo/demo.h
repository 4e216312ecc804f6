// tivandemo: live view of channel 0 and the trigger input.
#pragma once

int tivandemo_main();
