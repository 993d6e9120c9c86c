#pragma once
// The logger's reading of the local time, replaceable inside the library so
// that day changes can be exercised without waiting for midnight. Not
// exported from libBedrock.so.

struct VqLocalTime {
    int year;
    int month;  // 1-12
    int day;    // 1-31
    int hour;
    int minute;
    int second;
    int millisecond;
};

typedef void (*VqLogClock)(VqLocalTime* now);

// Every logger reads its time through this clock; null restores the system's
// local time.
void vqLogSetClock(VqLogClock clock);
