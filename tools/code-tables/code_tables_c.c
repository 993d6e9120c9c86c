/* The code tables an integrator's C program includes, compiled as C: each
 * table's words for one code, for the C++ test to compare with its own
 * view of the same tables. */
#include "code_tables_c.h"

#include <string.h>

#include "aperture/aperture_codes.h"
#include "bedrock/vq_log_codes.h"
#include "facematch/facematch_codes.h"
#include "gesture/gesture_codes.h"
#include "prism/prism_codes.h"
#include "spotter/spotter_codes.h"
#include "veneer/veneer_codes.h"
#include "vigil/vigil_codes.h"

const char* code_table_text_in_c(const char* table, int code) {
    if (strcmp(table, "aperture") == 0) return aperture_code_text(code);
    if (strcmp(table, "vq_log") == 0) return vq_log_code_text(code);
    if (strcmp(table, "facematch") == 0) return facematch_code_text(code);
    if (strcmp(table, "gesture") == 0) return gesture_load_code_text(code);
    if (strcmp(table, "prism") == 0) return prism_code_text(code);
    if (strcmp(table, "spotter") == 0) return spotter_code_text(code);
    if (strcmp(table, "veneer") == 0) return veneer_code_text(code);
    if (strcmp(table, "vigil") == 0) return vigil_code_text(code);
    return NULL;
}
