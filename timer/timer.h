// tivantime: the driver read-speed timer.
#pragma once
#include <cstdint>

int tivantime_main();

// Reads per test.
constexpr int32_t kTestReads = 5001;

// The measurement of the current test and the totals so far.
extern int32_t test_count;
extern int32_t samples;
extern int32_t count;
extern int32_t start_time;
extern int32_t end_time;
extern float elapsed_time;
extern float rtime;
extern float itime;
extern float atime;
extern float ettime;
extern uint8_t bar_val;
extern uint8_t adc_val;
// Whether any call of the current test failed, and whether its last read did.
extern bool test_failed;
extern bool read_failed;

// Works out the statistics of a test from start_time and end_time.
void compute_statistics();
// Writes the bar and the result lines of the current test into TIMSCREEN.
void show_results();
