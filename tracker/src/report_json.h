#pragma once

// cJSON objects owned by unique_ptr, and their formatted print.

#include <cjson/cJSON.h>

#include <memory>
#include <new>
#include <string>

namespace tracer_report {

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The formatted print (tabs and line ends).
inline std::string Printed(const cJSON* j) {
    char* text = cJSON_Print(j);
    if (text == nullptr) throw std::bad_alloc();
    std::string s(text);
    cJSON_free(text);
    return s;
}

}  // namespace tracer_report
