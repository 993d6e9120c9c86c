#pragma once
// What the results of LivingDetecDll::LoadModelFromFile (LivingDetecDll.h)
// mean, in words, for messages beside the number.

static inline const char* gesture_load_code_text(int code) {
    switch (code) {
        case 0: return "success";
        case -1: return "the model package file cannot be opened";
        case -2: return "not a usable model package for these flags";
        default: return "unknown code";
    }
}
