#pragma once

// Symbols of libSynapseCore.so are hidden unless marked with SYNAPSE_API.
#if defined(SYNAPSE_BUILD)
#define SYNAPSE_API __attribute__((visibility("default")))
#else
#define SYNAPSE_API
#endif
