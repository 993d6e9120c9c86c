/* The code tables as a C program sees them (code_tables_c.c). */
#ifndef CODE_TABLES_C_H
#define CODE_TABLES_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* The words of code in the table named ("aperture", "spotter", ...); null
 * for a table it does not know. */
const char* code_table_text_in_c(const char* table, int code);

#ifdef __cplusplus
}
#endif

#endif
