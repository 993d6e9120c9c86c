#pragma once

// Symbols of libBedrock.so are hidden unless marked with BEDROCK_API.
#if defined(BEDROCK_BUILD)
#define BEDROCK_API __attribute__((visibility("default")))
#else
#define BEDROCK_API
#endif
