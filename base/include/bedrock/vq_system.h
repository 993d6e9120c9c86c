#pragma once
// Working directory, folders, local time, text comparison and code pages.
//
// The system's ANSI code page is GBK (code page 936); wide strings are
// wchar_t (32 bits here), and every wide count is in wchar_t elements.
// Conversions go through iconv and never touch the process-wide locale.

#include <string>

#include "bedrock/bedrock_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Folder of the loaded libBedrock.so, without a trailing separator. sep '/'
// gives '/' separators, any other sep turns them into '\'. False when the
// folder and its terminator do not fit in size - 1 bytes (out unchanged).
BEDROCK_API bool vqGetWorkingDir(char* out, int size, char sep);

// Creates the folder and every missing parent, like mkdir -p. Turns every '\'
// of path into '/' in the caller's buffer; relative paths start at the
// current directory. True when the folder exists after the call: false when a
// component cannot be created or is a file (the path itself included).
BEDROCK_API bool vqCreateFolder(char* path);

BEDROCK_API void vqGetCurrentTime(int* year, int* month, int* day, int* hour, int* minute,
                                  int* second, int* millisecond);

BEDROCK_API bool vqStrSameNoCase(const char* a, const char* b);

// Caller-buffer conversions of a terminated text, terminator included. The
// result is the number of elements written; when dst is too small it holds
// the converted part cut to fit and terminated, and the result is count.
// A null dst with count 0 returns the number of elements needed. A cut never
// splits a character. Null src or other unusable arguments return 0.
BEDROCK_API int vqStrToUnicode(const char* src, wchar_t* dst, int count);  // GBK -> wide
BEDROCK_API int vqStrToAscii(const wchar_t* src, char* dst, int size);    // wide -> GBK
BEDROCK_API int vqStrToUtf8(const wchar_t* src, char* dst, int size);     // wide -> UTF-8

// String-object conversions (GBK <-> wide, GBK <-> UTF-8). Into GBK, a
// character without a GBK form becomes '?' (as the system's own conversion
// writes it); bytes that are no character (malformed UTF-8, a broken GBK
// pair) are dropped. The caller-buffer conversions above do the same.
BEDROCK_API std::wstring vq_s2ws(const std::string& s);
BEDROCK_API std::string vq_ws2s(const std::wstring& ws);
BEDROCK_API std::string vq_ansi_to_utf8(const std::string& s);
BEDROCK_API std::string vq_utf8_to_ansi(const std::string& s);

#ifdef __cplusplus
}
#endif
