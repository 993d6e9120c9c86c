#pragma once

// Where a message of the package code comes from: every report of the TLV and
// package units ends with ", line %d, file %s" naming the reporting statement.
// Only the file's own name is printed, never the folder it was built in.
#define TLV_AT __LINE__, __FILE_NAME__
